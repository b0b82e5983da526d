// The process arguments' memory rewritten with their secrets masked, on a made-up argument area
// laid out as the kernel lays it out: each argument after the other, each ended by a zero byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/ArgumentMasking.h"

namespace srx {
namespace {

// An argument area and its argv, as a process gets them.
struct ArgumentArea {
    explicit ArgumentArea(const std::vector<std::string>& args) {
        for (const std::string& a : args) {
            bytes += a;
            bytes.push_back('\0');
        }
        for (size_t at = 0; at < bytes.size(); at += std::strlen(&bytes[at]) + 1) {
            argv.push_back(&bytes[at]);
        }
    }
    int argc() const { return static_cast<int>(argv.size()); }
    // What argv names now, each argument with its zero byte.
    std::string named() const {
        std::string text;
        for (const char* a : argv) {
            text += std::string(a) + '\0';
        }
        return text;
    }
    std::string bytes;
    std::vector<char*> argv;
};

// shown, each followed by a zero byte.
std::string joined(const std::vector<std::string>& shown) {
    std::string text;
    for (const std::string& a : shown) {
        text += a;
        text.push_back('\0');
    }
    return text;
}

// ...then zeros to the area's size.
std::string expectedArea(const std::vector<std::string>& shown, size_t size) {
    std::string text = joined(shown);
    text.resize(size, '\0');
    return text;
}

TEST(ArgumentMasking, OneAreaIsWrittenAnewWithEverySecretAlike) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<bool> secret;
        std::vector<std::string> shown;
    } cases[] = {
        {"two secrets, the later arguments moved up",
         {"prog", "-a", "first-secret", "-b", "second-secret-1", "-c", "5"},
         {false, false, true, false, true, false, false},
         {"prog", "-a", "********", "-b", "********", "-c", "5"}},
        {"the last argument",
         {"prog", "-a", "a-longer-secret"},
         {false, false, true},
         {"prog", "-a", "********"}},
        // The mask would make the area grow: every secret is one '*', the long one too.
        {"one too short for the mask",
         {"prog", "-a", "abc", "-b", "secret12"},
         {false, false, true, false, true},
         {"prog", "-a", "*", "-b", "*"}},
        {"exactly the mask's length", {"prog", "12345678"}, {false, true}, {"prog", "********"}},
        // Fewer marks than arguments: the unmarked rest is not secret.
        {"marks short of the arguments", {"prog", "x", "-y"}, {false, true}, {"prog", "*", "-y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArgumentArea area(c.args);
        const size_t size = area.bytes.size();
        maskArguments(area.argc(), area.argv.data(), c.secret);
        EXPECT_EQ(area.bytes, expectedArea(c.shown, size));
        // argv points at the arguments where they now lie.
        EXPECT_EQ(area.named(), joined(c.shown));
        EXPECT_EQ(area.argv[0], &area.bytes[0]);
    }
}

TEST(ArgumentMasking, NothingSecretOrEmptyLeavesTheAreaAsItWas) {
    for (const std::vector<bool>& secret :
         {std::vector<bool>{}, std::vector<bool>{false, false, false},
          std::vector<bool>{false, false, true}}) {
        ArgumentArea area({"prog", "-a", ""});
        const std::string before = area.bytes;
        const std::vector<char*> pointers = area.argv;
        maskArguments(area.argc(), area.argv.data(), secret);
        EXPECT_EQ(area.bytes, before);
        EXPECT_EQ(area.argv, pointers);
    }
    maskArguments(0, nullptr, {true});  // no arguments at all
}

// Arguments a caller moved elsewhere (not one area) are masked where they are, each keeping its
// pointer: at most eight '*', zeros after.
TEST(ArgumentMasking, ArgumentsApartAreMaskedInPlace) {
    std::string program = "prog";
    std::string shortSecret = "abc";
    std::string longSecret = "a-much-longer-secret";
    std::string plain = "-g";
    std::vector<char*> argv = {&program[0], &shortSecret[0], &plain[0], &longSecret[0]};
    const std::vector<char*> pointers = argv;
    maskArguments(4, argv.data(), {false, true, false, true});
    EXPECT_EQ(argv, pointers);
    EXPECT_EQ(shortSecret, "***");
    EXPECT_EQ(longSecret, std::string("********") + std::string(12, '\0'));
    EXPECT_EQ(plain, "-g");
    EXPECT_EQ(program, "prog");
}

}  // namespace
}  // namespace srx
