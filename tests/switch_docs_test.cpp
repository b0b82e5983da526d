// The usage, the manual page and the bash completion name the same switches, with the same
// number of arguments: none of the three can drift from what the parser takes.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "app/CommandLine.h"

namespace srx {
namespace {

using Switches = std::map<std::string, int>;  // switch -> its number of arguments

// "  -s index value            write ..." lines of the usage.
Switches fromUsage() {
    std::ostringstream out;
    printUsage(out);
    std::istringstream lines(out.str());
    Switches found;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(2, 26));
        std::string name;
        words >> name;
        int arguments = 0;
        for (std::string word; words >> word;) {
            ++arguments;
        }
        found[name] = arguments;
    }
    return found;
}

// ".BI \-s " index value"" and ".B \-c" items of the ACTIONS and FLAGS sections.
Switches fromManualPage() {
    const std::string text =
        testing_files::readText(std::string(SRX_SOURCE_DIR) + "/docs/srx-cmd-line.1");
    const size_t from = text.find(".SH ACTIONS");
    const size_t to = text.find(".SH JSON REQUESTS");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    std::istringstream lines(text.substr(from, to - from));
    const std::regex item(R"re(^\.BI? \\-([a-z\\-]+)(?: "([^"]*)")?)re");
    Switches found;
    std::string line;
    std::string previous;
    while (std::getline(lines, line)) {
        std::smatch m;
        // An item is the line after ".TP".
        if (previous == ".TP" && std::regex_search(line, m, item)) {
            std::string name = "-" + m[1].str();
            name = std::regex_replace(name, std::regex(R"(\\-)"), "-");
            std::istringstream words(m[2].str());
            int arguments = 0;
            for (std::string word; words >> word;) {
                ++arguments;
            }
            found[name] = arguments;
        }
        previous = line;
    }
    return found;
}

// "[-s]=2" entries of the completion's table.
Switches fromCompletion() {
    const std::string text = testing_files::readText(std::string(SRX_SOURCE_DIR) +
                                                     "/packaging/srx-cmd-line.bash-completion");
    const std::regex entry(R"(\[(-[a-z\-]+)\]=([0-9]+))");
    Switches found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        found[(*it)[1].str()] = std::stoi((*it)[2].str());
    }
    return found;
}

TEST(SwitchDocs, UsageManualPageAndCompletionNameTheSameSwitches) {
    const Switches usage = fromUsage();
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(fromManualPage(), usage);
    EXPECT_EQ(fromCompletion(), usage);
}

}  // namespace
}  // namespace srx
