#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace srx {
namespace {

struct Parsed {
    bool accepted;
    CommandLineOptions options;
    std::string out;
};

Parsed parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"srx-cmd-line"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    Parsed p;
    std::ostringstream out;
    p.accepted = parseCommandLine(static_cast<int>(argv.size()), argv.data(), p.options, out);
    p.out = out.str();
    return p;
}

std::string usage() {
    std::ostringstream out;
    printUsage(out);
    return out.str();
}

struct Accepted {
    std::vector<std::string> args;
    int action;
    int32_t num1, num2, num3;
    std::string text;
};

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, FillsTheOptions) {
    const Accepted& c = GetParam();
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.options.action, c.action);
    EXPECT_EQ(p.options.numArg1, c.num1);
    EXPECT_EQ(p.options.numArg2, c.num2);
    EXPECT_EQ(p.options.numArg3, c.num3);
    EXPECT_EQ(std::string(p.options.textArg), c.text);
}

const std::string k127(127, 'p');

INSTANTIATE_TEST_SUITE_P(
    Switches, AcceptedCommandLine,
    ::testing::Values(
        Accepted{{"-s", "3", "-1"}, 1, 3, -1, 0, ""}, Accepted{{"-g", "5"}, 2, 5, 0, 0, ""},
        Accepted{{"-g", "abc"}, 2, 0, 0, 0, ""}, Accepted{{"-g", "  +12xyz"}, 2, 12, 0, 0, ""},
        Accepted{{"-g", "4294967297"}, 2, 1, 0, 0, ""}, Accepted{{"-c"}, 3, 0, 0, 0, ""},
        Accepted{{"-n", "4"}, 4, 4, 0, 0, ""}, Accepted{{"-rn"}, 5, 0, 0, 0, ""},
        Accepted{{"-d"}, 6, 0, 0, 0, "eventLog.txt"},
        Accepted{{"-dc"}, 7, 0, 0, 0, "eventLogConfig.txt"}, Accepted{{"-f"}, 8, 0, 0, 0, ""},
        Accepted{{"-sd"}, 9, 0, 0, 0, ""},
        Accepted{{"-x", "3", "1000", "500"}, 10, 3, 1000, 500, ""},
        Accepted{{"-st", "5", "1"}, 11, 5, 1, 0, ""}, Accepted{{"-ct", "5", "1"}, 12, 5, 1, 0, ""},
        Accepted{{"-sn", "3", "AB123XYZ"}, 13, 3, 0, 0, "AB123"},
        Accepted{{"-gsn", "10"}, 14, 10, 0, 0, ""},
        Accepted{{"-bs", "257", "fw.bin"}, 15, 1, 0, 0, "fw.bin"},
        Accepted{{"-bg", "-1", "x"}, 16, 255, 0, 0, "x"},
        Accepted{{"-spwd", "new"}, 19, 0, 0, 0, "new"},
        Accepted{{"-vpwd", k127}, 20, 0, 0, 0, k127},
        Accepted{{"-ss", "1", "2", "3"}, 21, 1, 2, 3, ""},
        Accepted{{"-gs", "1", "2"}, 22, 1, 2, 0, ""},
        Accepted{{"-grev", "0", "1"}, 23, 0, 1, 0, ""}, Accepted{{"-gstatus"}, 24, 0, 0, 0, ""},
        Accepted{{"-gprev"}, 25, 0, 0, 0, ""}, Accepted{{"-blink", "2"}, 26, 2, 0, 0, ""},
        Accepted{{"-astatus", "1"}, 27, 1, 0, 0, ""}, Accepted{{"-fa"}, 28, 0, 0, 0, ""},
        Accepted{{"-sds", "6"}, 29, 6, 0, 0, ""}, Accepted{{"-validation"}, 31, 0, 0, 0, ""},
        Accepted{{"-gkstatus"}, 32, 0, 0, 0, ""}, Accepted{{"-akstatus"}, 33, 0, 0, 0, ""},
        Accepted{{"-sdnc"}, 34, 0, 0, 0, ""}, Accepted{{"-gmuting", "7"}, 35, 7, 0, 0, ""},
        Accepted{{"-mock"}, 0, 0, 0, 0, ""}));

class RefusedCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedCommandLine, PrintsTheWholeUsage) {
    const Parsed p = parse(GetParam());
    EXPECT_FALSE(p.accepted);
    EXPECT_EQ(p.out, usage());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCommandLine,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-g"},
                      std::vector<std::string>{"-g", "5", "-c"},
                      std::vector<std::string>{"-validate"}, std::vector<std::string>{"-gsc"},
                      std::vector<std::string>{"-password"},
                      std::vector<std::string>{"-mock", "-password"},
                      std::vector<std::string>{"-G", "5"}, std::vector<std::string>{"5"},
                      std::vector<std::string>{""}, std::vector<std::string>{"-x", "1", "2"},
                      std::vector<std::string>{"-sn", "3", "AB12"},
                      std::vector<std::string>{"-sn", "3", ""},
                      std::vector<std::string>{"-spwd", std::string(128, 'p')},
                      std::vector<std::string>{"-bs", "1", std::string(5000, '/')},
                      std::vector<std::string>{"-vpwd", std::string(128, 'p')}));

TEST(CommandLine, FlagsAnywhereAndRepeatable) {
    const Parsed p = parse({"-mock", "-g", "5", "-json-mode", "-mock"});
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.options.action, 2);
    EXPECT_EQ(p.options.numArg1, 5);
    EXPECT_TRUE(p.options.mockMode);
    EXPECT_TRUE(p.options.jsonMode);
    EXPECT_FALSE(p.options.mockSensors);
    EXPECT_FALSE(p.options.compactStatus);
}

TEST(CommandLine, LastPasswordWinsAndCompactStatusIsSet) {
    const Parsed p = parse({"-password", "a", "-gkstatus", "-mock-sensors", "-password", "b"});
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.options.password, "b");
    EXPECT_TRUE(p.options.compactStatus);
    EXPECT_TRUE(p.options.mockSensors);
}

TEST(CommandLine, PasswordArgumentMayLookLikeASwitch) {
    const Parsed p = parse({"-password", "-g"});
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.options.password, "-g");
    EXPECT_EQ(p.options.action, 0);
}

TEST(CommandLine, UsageTextIsExact) {
    const std::string text = usage();
    EXPECT_EQ(text.rfind("Please use the commands:\nsrx-cmd-line -s|-g varIdx [varValue]\n", 0),
              0u);
    EXPECT_NE(text.find("\nsrx-cmd-line -validate (start validation procedure)\nFlags:\n"),
              std::string::npos);
    EXPECT_NE(text.find("-mock-sensors (work witht a controller attached but simulate sensors)\n"
                        "-password (password to be used)\n"),
              std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
}

TEST(CommandLine, AtoiSemantics) {
    EXPECT_EQ(atoiValue(" -42z"), -42);
    EXPECT_EQ(atoiValue("z"), 0);
    EXPECT_EQ(atoiValue(""), 0);
    EXPECT_EQ(atoiValue("2147483648"), INT32_MIN);  // low 32 bits, as glibc's atoi gives
    EXPECT_EQ(atoiValue("99999999999999999999999"), -1);
}

}  // namespace
}  // namespace srx
