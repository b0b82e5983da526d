/*
 * Runs parseCommandLine on argument lists built in memory and compares its verdict, the options it
 * fills and the exact text it prints. Nearly every test goes through parse(), which builds an
 * argv, captures the output stream and hands back all three results together. Three tables cover
 * accepted lines, refused lines and refused values; the two refusal tables put the text from
 * usage() in front of the expected line, so the usage and the reason are checked as one output.
 * Separate tests cover flags placed around an action and compare the printed usage with what the
 * parser takes. Each call builds its own argv and options, so the tests share no changing state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <iterator>

#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace srx {
namespace {

// Holds everything one run of the parser leaves behind, so that a test can check the verdict, the
// options and the output of the same call.
struct Parsed {
    bool accepted;
    CommandLineOptions options;
    // The whole text written to the stream, including the usage if it was printed; it is empty
    // when the parser wrote nothing.
    std::string out;
};

// Takes the arguments as a user would type them, without the program's name, which is put in front
// here. For {"-g", "5"} the parser gets an argc of 3. An empty list still gives an argc of 1,
// which is how the run without arguments is tested.
Parsed parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"srx-cmd-line"};
    for (const std::string& a : args) {
        // The pointers are borrowed from the strings in args, so those must outlive the parser
        // call. They do, because args is a reference to the caller's vector, which lives until
        // parse() has returned.
        argv.push_back(a.c_str());
    }
    Parsed p;
    std::ostringstream out;
    // No null pointer is added after the last argument, unlike the argv that main receives. The
    // count is therefore the sole bound, and a parser that read argv[argc] would run past the end
    // of the vector here.
    p.accepted = parseCommandLine(static_cast<int>(argv.size()), argv.data(), p.options, out);
    p.out = out.str();
    return p;
}

// Gives the usage as the program prints it now. The refusal tests compare against this instead of
// a copy of the text, so rewording the usage does not break them, while output that lacks it or
// prints it twice does.
std::string usage() {
    std::ostringstream out;
    printUsage(out);
    return out.str();
}

// One command line with every option value it must produce. An action that takes fewer than three
// numbers, or no text, lists 0 or "" for the rest, so a value that lands in the wrong slot is
// caught too.
struct Accepted {
    std::vector<std::string> args;
    // The number the parser gives to the action, as found in options.action; 0 means that the line
    // asked for no action, as with -mock alone.
    int action;
    int32_t num1, num2, num3;
    std::string text;
};

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

// The verdict is asserted first because the option values mean little after a refusal. An accepted
// line must also print nothing at all.
TEST_P(AcceptedCommandLine, FillsTheOptions) {
    const Accepted& c = GetParam();
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.options.action, c.action);
    EXPECT_EQ(p.options.numArg1, c.num1);
    EXPECT_EQ(p.options.numArg2, c.num2);
    EXPECT_EQ(p.options.numArg3, c.num3);
    // The conversion to std::string makes this a comparison of the characters, whatever string
    // type the option is stored in.
    EXPECT_EQ(std::string(p.options.textArg), c.text);
}

// The longest password that is accepted. The table of refused values uses 33 characters for the
// other side of the same limit.
const std::string k32(32, 'p');

// Many rows sit on a limit or show how a number is read. The value of -s may be given signed or
// unsigned in 32 bits, so 4294967295 is stored as -1 (4294967295 - 4294967296), while -2147483648
// stays as it is. A plus sign is allowed, and "007" is decimal 7. The 63 of -bs is all six sensor
// bits, 1+2+4+8+16+32. With -d and -dc the file name is filled in without being typed. The cases
// are named by their position, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Switches, AcceptedCommandLine,
    ::testing::Values(
        Accepted{{"-s", "3", "-1"}, 1, 3, -1, 0, ""}, Accepted{{"-g", "5"}, 2, 5, 0, 0, ""},
        Accepted{{"-s", "255", "4294967295"}, 1, 255, -1, 0, ""},
        Accepted{{"-s", "0", "-2147483648"}, 1, 0, INT32_MIN, 0, ""},
        Accepted{{"-s", "7", "+12"}, 1, 7, 12, 0, ""}, Accepted{{"-g", "007"}, 2, 7, 0, 0, ""},
        Accepted{{"-c"}, 3, 0, 0, 0, ""}, Accepted{{"-n", "4"}, 4, 4, 0, 0, ""},
        Accepted{{"-rn"}, 5, 0, 0, 0, ""}, Accepted{{"-d"}, 6, 0, 0, 0, "eventLog.txt"},
        Accepted{{"-dc"}, 7, 0, 0, 0, "eventLogConfig.txt"}, Accepted{{"-f"}, 8, 0, 0, 0, ""},
        Accepted{{"-sd"}, 9, 0, 0, 0, ""},
        Accepted{{"-x", "3", "2000", "500"}, 10, 3, 2000, 500, ""},
        Accepted{{"-x", "2147483647", "65535", "0"}, 10, INT32_MAX, 65535, 0, ""},
        Accepted{{"-st", "5", "1"}, 11, 5, 1, 0, ""},
        Accepted{{"-ct", "127", "-1"}, 12, 127, -1, 0, ""},
        Accepted{{"-sn", "3", "AB123"}, 13, 3, 0, 0, "AB123"},
        Accepted{{"-sn", "10", "zz999"}, 13, 10, 0, 0, "zz999"},
        Accepted{{"-sn", "0", "A 007"}, 13, 0, 0, 0, "A 007"},
        Accepted{{"-gsn", "10"}, 14, 10, 0, 0, ""}, Accepted{{"-gsn", "0"}, 14, 0, 0, 0, ""},
        Accepted{{"-bs", "0", "fw.bin"}, 15, 0, 0, 0, "fw.bin"},
        Accepted{{"-bs", "63", "fw.bin"}, 15, 63, 0, 0, "fw.bin"},
        Accepted{{"-bg", "255", "x"}, 16, 255, 0, 0, "x"},
        Accepted{{"-spwd", "new"}, 19, 0, 0, 0, "new"}, Accepted{{"-vpwd", k32}, 20, 0, 0, 0, k32},
        Accepted{{"-spwd", k32}, 19, 0, 0, 0, k32},
        Accepted{{"-ss", "1", "2", "3"}, 21, 1, 2, 3, ""},
        Accepted{{"-gs", "6", "255"}, 22, 6, 255, 0, ""},
        Accepted{{"-grev", "0", "1"}, 23, 0, 1, 0, ""},
        Accepted{{"-grev", "6", "2"}, 23, 6, 2, 0, ""}, Accepted{{"-gstatus"}, 24, 0, 0, 0, ""},
        Accepted{{"-gprev"}, 25, 0, 0, 0, ""}, Accepted{{"-blink", "2"}, 26, 2, 0, 0, ""},
        Accepted{{"-astatus", "1"}, 27, 1, 0, 0, ""}, Accepted{{"-fa"}, 28, 0, 0, 0, ""},
        Accepted{{"-sds", "6"}, 29, 6, 0, 0, ""}, Accepted{{"-validation"}, 31, 0, 0, 0, ""},
        Accepted{{"-gkstatus"}, 32, 0, 0, 0, ""}, Accepted{{"-akstatus"}, 33, 0, 0, 0, ""},
        Accepted{{"-sdnc"}, 34, 0, 0, 0, ""}, Accepted{{"-gmuting", "7"}, 35, 7, 0, 0, ""},
        Accepted{{"-walktest", "1", "1"}, 42, 1, 1, 0, ""},
        Accepted{{"-walktest", "6", "300"}, 42, 6, 300, 0, ""},
        Accepted{{"-mock"}, 0, 0, 0, 0, ""}));

// A command line that is no command: the usage, then the one line that says what was refused.
struct RefusedLine {
    // The arguments without the program's name; an empty list stands for a run with none, which
    // gets the usage alone.
    std::vector<std::string> args;
    std::string line;  // empty: the usage alone
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedLine> {};

// Compares the complete output, so a second reason, a missing line break or any text before the
// usage fails the case. The line break is added only when a reason is expected; otherwise the
// output must end exactly where the usage does.
TEST_P(RefusedCommandLine, PrintsTheUsageAndWhatWasRefused) {
    const Parsed p = parse(GetParam().args);
    EXPECT_FALSE(p.accepted);
    EXPECT_EQ(p.out, usage() + (GetParam().line.empty() ? "" : GetParam().line + "\n"));
}

// Some byte strings are split into two adjacent literals. A hex escape takes in every hex digit
// that follows it, so "\xAE" written directly before "cba" or "7" would be read as one longer
// escape; closing the literal ends it. Keep the split when editing such a row. Rows that begin
// with -mock show that a flag in front does not count as an argument: "-mock -s 1" still reports 1
// given. The site name of 128 bytes is one more than the limit of 127.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCommandLine,
    ::testing::Values(
        RefusedLine{{}, ""}, RefusedLine{{"-g"}, "Refused: -g takes 1 argument (index); 0 given."},
        RefusedLine{{"-x", "1", "2"},
                    "Refused: -x takes 3 arguments (sensors length depth); 2 given."},
        RefusedLine{{"-mock", "-s", "1"}, "Refused: -s takes 2 arguments (index value); 1 given."},
        RefusedLine{{"-g", "5", "-c"}, "Refused: -g and -c are two actions; one run does one."},
        RefusedLine{{"-validate"}, "Refused: \"-validate\" is no switch of this program."},
        RefusedLine{{"-gsc"}, "Refused: \"-gsc\" is no switch of this program."},
        RefusedLine{{"-G", "5"}, "Refused: \"-G\" is no switch of this program."},
        RefusedLine{{"5"}, "Refused: an argument without its switch was given."},
        // A password glued to its switch is never shown, not even in the refusal; and a value
        // refused elsewhere that glues one is shown without it.
        RefusedLine{{"-password=Secr3tPW", "-g", "12"},
                    "Refused: \"-password=...\" is no switch of this program: give it as "
                    "-password PASSWORD."},
        RefusedLine{{"-spwd=Secr3tPW"},
                    "Refused: \"-spwd=...\" is no switch of this program: "
                    "give it as -spwd PASSWORD."},
        RefusedLine{{"-mock", "-vpwd="},
                    "Refused: \"-vpwd=...\" is no switch of this program: "
                    "give it as -vpwd PASSWORD."},
        RefusedLine{
            {"-g", "-vpwd=Secr3tPW"},
            "Refused: the variable index of -g is \"-vpwd=...\"; accepted is a whole number "
            "from 0 to 255."},
        RefusedLine{{"-wait", "-password=Secr3tPW"},
                    "Refused: -wait takes a time in milliseconds from 0 to 60000; "
                    "\"-password=...\" given."},
        RefusedLine{{"-passwordX=Secr3tPW"},
                    "Refused: \"-passwordX=Secr3tPW\" is no switch of this program."},
        RefusedLine{{""}, "Refused: an argument without its switch was given."},
        RefusedLine{{"-password"}, "Refused: -password takes a password; none given."},
        RefusedLine{{"-mock", "-password"}, "Refused: -password takes a password; none given."},
        RefusedLine{{"-g", "5", "-bridge"},
                    "Refused: -bridge takes a bridge's serial number or port path; none given."},
        RefusedLine{{"-bridge", "", "-g", "5"},
                    "Refused: -bridge takes a bridge's serial number or port path; none given."},
        RefusedLine{{"-bridges", "-g", "5"},
                    "Refused: -bridges is a run of its own and takes no action."},
        RefusedLine{{"-version", "-c"},
                    "Refused: -version is a run of its own and takes no action."},
        // A flag of one action never goes quietly unused with another.
        RefusedLine{{"-g", "5", "-commits"},
                    "Refused: -commits goes with -identify on the command line only."},
        RefusedLine{{"-cfg-diff", "a.json", "-from", "b.json"},
                    "Refused: -from goes with -cfg-report on the command line only."},
        RefusedLine{{"-cfg-save", "a.json", "-cfg-name", "PC"},
                    "Refused: -cfg-name goes with -cfg-load on the command line only."},
        RefusedLine{{"-cfg-load", "a.json", "-cfg-name", ""},
                    "Refused: -cfg-name takes a PC name; none given."},
        RefusedLine{{"-cfg-load", "a.json", "-cfg-name", "PC\n2031;forged"},
                    "Refused: the PC name after -cfg-name holds a control character; accepted "
                    "is a name without one."},
        RefusedLine{{"-cfg-load", "a.json", "-cfg-name",
                     "PC\xE2\x80\xAE"
                     "cba"},
                    "Refused: the PC name after -cfg-name holds a control character; accepted "
                    "is a name without one."},
        RefusedLine{{"-cfg-load", "a.json", "-cfg-name", "PC\xFF"},
                    "Refused: the PC name after -cfg-name is not UTF-8 text."},
        RefusedLine{{"-json-mode", "-all"},
                    "Refused: -all goes with -cfg-diff on the command line only."},
        RefusedLine{{"-cfg-save", "a.json", "-site", "Dock 7"},
                    "Refused: -site goes with -cfg-report on the command line only."},
        RefusedLine{{"-walktest", "2", "30", "-installer", "J. Smith"},
                    "Refused: -installer goes with -cfg-report on the command line only."},
        // Names that are printed on the page and signed under.
        RefusedLine{{"-cfg-report", "r.html", "-site"},
                    "Refused: -site takes the site's name; none given."},
        RefusedLine{{"-cfg-report", "r.html", "-installer", ""},
                    "Refused: -installer takes the installer's name; none given."},
        RefusedLine{{"-cfg-report", "r.html", "-site", "Dock\t7"},
                    "Refused: -site takes the site's name; it holds a control character."},
        // Bidirectional controls, line separators and C1 controls, though valid UTF-8, would
        // make the page show another name than was given.
        RefusedLine{{"-cfg-report", "r.html", "-site",
                     "Dock \xE2\x80\xAE"
                     "7"},
                    "Refused: -site takes the site's name; it holds a control character."},
        RefusedLine{{"-cfg-report", "r.html", "-installer",
                     "J. \xE2\x80\x8F"
                     "Martin"},
                    "Refused: -installer takes the installer's name; it holds a control "
                    "character."},
        RefusedLine{{"-cfg-report", "r.html", "-site",
                     "\xE2\x81\xA6"
                     "Dock"},
                    "Refused: -site takes the site's name; it holds a control character."},
        RefusedLine{{"-cfg-report", "r.html", "-site",
                     "Dock\xE2\x80\xA8"
                     "7"},
                    "Refused: -site takes the site's name; it holds a control character."},
        RefusedLine{{"-cfg-report", "r.html", "-installer", "J\xC2\x85M"},
                    "Refused: -installer takes the installer's name; it holds a control "
                    "character."},
        RefusedLine{{"-cfg-report", "r.html", "-installer",
                     "\xD8\x9C"
                     "J"},
                    "Refused: -installer takes the installer's name; it holds a control "
                    "character."},
        RefusedLine{{"-cfg-report", "r.html", "-installer", "J\xE9r\xF4me"},
                    "Refused: -installer takes the installer's name; it is not UTF-8 text."},
        RefusedLine{{"-cfg-report", "r.html", "-site", std::string(128, 's')},
                    "Refused: -site takes the site's name; it is longer than 127 bytes."}));

// The flags stand on both sides of the action they belong to, so the parser cannot judge them
// until it has seen the whole line: -site comes before -cfg-report has been read.
TEST(CommandLine, SiteAndInstallerGoWithTheReport) {
    const Parsed p = parse({"-site", "Dock 7, Hamburg", "-cfg-report", "r.html", "-installer",
                            "J\xC3\xA9r\xC3\xB4me Martin", "-from", "saved.json"});
    ASSERT_TRUE(p.accepted) << p.out;
    EXPECT_EQ(p.options.action, 41);
    EXPECT_EQ(p.options.siteName, "Dock 7, Hamburg");
    // The accented letters are two bytes each in UTF-8 and must come through unchanged. The table
    // above refuses the same kind of letter when it is given as a single byte, which is not UTF-8.
    EXPECT_EQ(p.options.installerName, "J\xC3\xA9r\xC3\xB4me Martin");
    EXPECT_EQ(p.options.fromFile, "saved.json");
}

// Giving -mock twice, before and after the action, is the same as giving it once. The flags that
// were not given must stay false; in particular -mock does not switch on mockSensors.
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

// A repeated -password replaces the earlier one instead of being refused, so "a" is dropped and
// "b" stays. The action stands between the two, which shows that its place does not matter.
TEST(CommandLine, LastPasswordWinsAndCompactStatusIsSet) {
    const Parsed p = parse({"-password", "a", "-gkstatus", "-mock-sensors", "-password", "b"});
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.options.password, "b");
    EXPECT_TRUE(p.options.compactStatus);
    EXPECT_TRUE(p.options.mockSensors);
}

// The bridge is kept as text, since a port path such as "1-3.2" is no number. Listing the bridges
// is reported through listBridges and leaves the action at 0, so a caller that looks at the action
// alone would take it for a run with nothing to do.
TEST(CommandLine, BridgeChoiceListingAndVerboseStandAnywhere) {
    const Parsed p = parse({"-g", "5", "-bridge", "1-3.2", "-verbose"});
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.options.bridge, "1-3.2");
    EXPECT_TRUE(p.options.verbose);
    EXPECT_EQ(p.options.action, 2);
    const Parsed list = parse({"-bridges"});
    ASSERT_TRUE(list.accepted);
    EXPECT_TRUE(list.options.listBridges);
    EXPECT_EQ(list.options.action, 0);
}

// The word after -password is taken as it stands, even when it is spelled like a switch. Here "-g"
// becomes the password, so no action is set and no missing index is reported.
TEST(CommandLine, PasswordArgumentMayLookLikeASwitch) {
    const Parsed p = parse({"-password", "-g"});
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.options.password, "-g");
    EXPECT_EQ(p.options.action, 0);
}

// The usage is printed from the table that parses: every switch the parser takes is there once,
// with as many argument names as it takes arguments, and nothing else is.
TEST(CommandLine, TheUsageListsExactlyTheAcceptedSwitches) {
    // Reads the printed usage back line by line, builds a call from each switch it lists and feeds
    // that to the parser. A switch that is listed but not accepted, or listed with the wrong
    // number of arguments, fails on its own line.
    const std::string text = usage();
    EXPECT_EQ(text.rfind("Please use the commands:\n", 0), 0u);
    std::istringstream lines(text);
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        // Entries for switches start with two spaces and a dash; headings and other lines are
        // passed over. A find from position 0 with rfind works as a "starts with" test.
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        // The call is read from the 26 columns after the indent, and the description starts at
        // column 28. These widths mirror the layout that printUsage writes, so a change to its
        // columns must be made here and at the two other places that use them.
        std::istringstream words(line.substr(2, 26));
        // The first word is the switch and the words after it are its argument names, so the size
        // of the vector minus one is the number of arguments.
        std::vector<std::string> call{std::istream_iterator<std::string>(words),
                                      std::istream_iterator<std::string>()};
        ASSERT_FALSE(call.empty()) << line;
        ++listed;
        std::vector<std::string> args = {call[0]};
        // Each argument name is replaced by a value the parser accepts there. "1" serves for most,
        // but -x needs at least 2 sensors and a length of 1800 or more, so it gets 2000 for all
        // three, and the second argument of -sn must look like a serial number. A new switch whose
        // arguments do not allow "1" needs its own case here.
        for (size_t i = 1; i < call.size(); ++i) {
            args.push_back(call[0] == "-sn" && i == 2 ? "AB123"
                           : call[0] == "-bridge"     ? "x"
                           : call[0] == "-x"          ? "2000"
                                                      : "1");
        }
        // A flag of one action ("-cfg-load: ...") is accepted with that action, and only with it.
        const std::string what = line.size() > 28 ? line.substr(28) : "";
        // A flag tied to one action is recognised by its description, which starts with that
        // action's switch and a colon. The dash is required as well, so that an ordinary
        // description with a colon in it is not mistaken for one.
        const size_t colon = what.find(": ");
        if (what.rfind("-", 0) == 0 && colon != std::string::npos) {
            // Tried alone before the action is added, to show that the flag is refused without it.
            EXPECT_FALSE(parse(args).accepted) << line;
            const std::string action = what.substr(0, colon);
            args.insert(args.begin(), action);
            // The action's own argument, if its usage line shows one.
            const size_t at = text.find("\n  " + action + " ");
            // Must stop the test when the action has no entry of its own: npos + 3 wraps round to
            // 2, and the next line would then read the wrong text. The space after the name in the
            // search keeps a longer switch with the same beginning from matching.
            ASSERT_NE(at, std::string::npos) << line;
            // The position found is that of the line break, so adding 3 skips it and the two
            // spaces of the indent and lands on the dash of the switch.
            std::istringstream actionWords(text.substr(at + 3, 26));
            std::string word;
            actionWords >> word;
            // A second word means that the action takes an argument, and a file name is put right
            // after the action. With -cfg-load and the flag -cfg-name the call becomes "-cfg-load
            // x.json -cfg-name 1". One argument is all this provides for; an action that takes two
            // would need more.
            if (actionWords >> word) {
                args.insert(args.begin() + 1, "x.json");
            }
        }
        const Parsed p = parse(args);
        EXPECT_TRUE(p.accepted) << line << p.out;
        // One argument fewer is refused.
        if (call.size() > 1 && call[0] != "-password" && call[0] != "-bridge") {
            // The action was inserted at the front, so the last element is still the switch's own
            // argument, and "-g 1" becomes "-g". For -password and -bridge the missing value is
            // covered by the table of refused lines.
            args.pop_back();
            EXPECT_FALSE(parse(args).accepted) << line;
        }
    }
    // Without this the test would pass with nothing checked if the layout changed and no line
    // matched the indent and dash any more.
    EXPECT_GT(listed, 0);
    // Those an older, hand-written usage left out.
    for (const char* name : {"-gkstatus", "-akstatus", "-blink", "-validation", "-gmuting", "-sdnc",
                             "-bridge", "-bridges", "-verbose", "-version"}) {
        // The line break and indent before the name and the space after it make this a match of
        // the whole switch; otherwise the entry for -bridges would also satisfy the search for
        // -bridge.
        EXPECT_NE(text.find("\n  " + std::string(name) + " "), std::string::npos) << name;
    }
    for (const char* typo : {"faulIdx", "witht", "-gsc", "-validate "}) {
        EXPECT_EQ(text.find(typo), std::string::npos) << typo;
    }
}

// A value that names nothing is refused before anything is sent: usage, then one line that says
// which value and what is accepted.
struct RefusedValue {
    std::vector<std::string> args;
    std::string line;
};

class RefusedCommandLineValue : public ::testing::TestWithParam<RefusedValue> {};

// Unlike the table of refused lines, a reason is expected in every case here, so the line break is
// always added.
TEST_P(RefusedCommandLineValue, SaysWhichValueAndWhatIsAccepted) {
    const RefusedValue& c = GetParam();
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.accepted);
    EXPECT_EQ(p.out, usage() + c.line + "\n");
}

const std::string kIndex = "accepted is a whole number from 0 to 255.";
// The range joins the signed and the unsigned 32-bit ranges. The rows with -2147483649 and
// 4294967296 lie one step outside at either end.
const std::string kValue = "accepted is a whole number from -2147483648 to 4294967295.";
const std::string kSensor = "accepted is a whole number from 1 to 6.";
// The accepted numbers have a gap: 7, 9 and 11 are refused although 10 is valid, so a simple check
// from 0 to 10 would not do.
const std::string kSerialNode =
    "accepted is 0 (controller), 10 (customer code) or 1 to 6 (sensor).";
// The two leading characters need not be letters: "A 007" is accepted above, with a space as its
// second character. The three last must be digits, so "AB12C" is refused, as is a first letter
// outside 7 bits.
const std::string kSerial = "accepted is two 7-bit characters followed by three digits (AB123).";

// Each row spoils one value and keeps the others valid, so the reason can come from that value
// alone. Many lie just past a limit, such as 256 for an index, 128 for a fault index or 301
// seconds for -walktest. Numbers too large for 32 bits, such as 99999999999, must be refused and
// not cut down to something that fits. The refused text is quoted as typed, even when it is empty,
// except for passwords and for the overlong text of -bs.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedCommandLineValue,
    ::testing::Values(
        RefusedValue{{"-s", "256", "100"},
                     "Refused: the variable index of -s is \"256\"; " + kIndex},
        RefusedValue{{"-s", "5", "abc"}, "Refused: the value of -s is \"abc\"; " + kValue},
        RefusedValue{{"-s", "5", "12x"}, "Refused: the value of -s is \"12x\"; " + kValue},
        RefusedValue{{"-s", "5", "0x10"}, "Refused: the value of -s is \"0x10\"; " + kValue},
        RefusedValue{{"-s", "5", "1e3"}, "Refused: the value of -s is \"1e3\"; " + kValue},
        RefusedValue{{"-s", "5", " 7"}, "Refused: the value of -s is \" 7\"; " + kValue},
        RefusedValue{{"-s", "5", ""}, "Refused: the value of -s is \"\"; " + kValue},
        RefusedValue{{"-s", "5", "-"}, "Refused: the value of -s is \"-\"; " + kValue},
        RefusedValue{{"-s", "5", "4294967296"},
                     "Refused: the value of -s is \"4294967296\"; " + kValue},
        RefusedValue{{"-s", "5", "-2147483649"},
                     "Refused: the value of -s is \"-2147483649\"; " + kValue},
        RefusedValue{{"-g", "99999999999"},
                     "Refused: the variable index of -g is \"99999999999\"; " + kIndex},
        RefusedValue{{"-g", "-1"}, "Refused: the variable index of -g is \"-1\"; " + kIndex},
        RefusedValue{{"-gmuting", "256"},
                     "Refused: the variable index of -gmuting is \"256\"; " + kIndex},
        RefusedValue{{"-bg", "-1", "x"}, "Refused: the variable index of -bg is \"-1\"; " + kIndex},
        RefusedValue{{"-ss", "1", "256", "3"},
                     "Refused: the variable index of -ss is \"256\"; " + kIndex},
        RefusedValue{{"-gs", "0", "5"}, "Refused: the sensor node ID of -gs is \"0\"; " + kSensor},
        RefusedValue{{"-ss", "7", "5", "1"},
                     "Refused: the sensor node ID of -ss is \"7\"; " + kSensor},
        RefusedValue{{"-sds", "0"}, "Refused: the sensor node ID of -sds is \"0\"; " + kSensor},
        RefusedValue{{"-blink", "7"}, "Refused: the sensor node ID of -blink is \"7\"; " + kSensor},
        RefusedValue{{"-n", "0"}, "Refused: the sensor node ID of -n is \"0\"; " + kSensor},
        RefusedValue{{"-sn", "256", "ZZ999"},
                     "Refused: the node ID of -sn is \"256\"; " + kSerialNode},
        RefusedValue{{"-sn", "7", "ZZ999"}, "Refused: the node ID of -sn is \"7\"; " + kSerialNode},
        RefusedValue{{"-gsn", "9"}, "Refused: the node ID of -gsn is \"9\"; " + kSerialNode},
        RefusedValue{{"-gsn", "11"}, "Refused: the node ID of -gsn is \"11\"; " + kSerialNode},
        RefusedValue{{"-sn", "3", "AB123XYZ"},
                     "Refused: the serial number of -sn is \"AB123XYZ\"; " + kSerial},
        RefusedValue{{"-sn", "3", "AB12"},
                     "Refused: the serial number of -sn is \"AB12\"; " + kSerial},
        RefusedValue{{"-sn", "3", ""}, "Refused: the serial number of -sn is \"\"; " + kSerial},
        // One limit for every password, what the controller can verify; the password itself is
        // never repeated.
        RefusedValue{{"-spwd", std::string(33, 'p')},
                     "Refused: the new password of -spwd is longer than 32 bytes, the most the "
                     "controller can verify."},
        RefusedValue{{"-spwd", ""},
                     "Refused: the new password of -spwd is empty; a password needs at least one "
                     "character."},
        RefusedValue{{"-vpwd", std::string(128, 'p')},
                     "Refused: the password of -vpwd is longer than 32 bytes, the most the "
                     "controller can verify."},
        RefusedValue{{"-g", "5", "-password", std::string(33, 'p')},
                     "Refused: the password of -password is longer than 32 bytes, the most the "
                     "controller can verify."},
        RefusedValue{{"-bs", "1", std::string(5000, '/')},
                     "Refused: the text after -bs is longer than 127 characters."},
        RefusedValue{{"-sn", "3", "AB12C"},
                     "Refused: the serial number of -sn is \"AB12C\"; " + kSerial},
        RefusedValue{{"-sn", "3",
                      "\xC3\xA9"
                      "B123"},
                     "Refused: the serial number of -sn is \"\xC3\xA9"
                     "B123\"; " +
                         kSerial},
        RefusedValue{
            {"-ct", "133", "7"},
            "Refused: the fault index of -ct is \"133\"; accepted is a whole number from 0 "
            "to 127."},
        RefusedValue{
            {"-st", "128", "7"},
            "Refused: the fault index of -st is \"128\"; accepted is a whole number from 0 "
            "to 127."},
        RefusedValue{{"-grev", "7", "1"},
                     "Refused: the node ID of -grev is \"7\"; accepted is 0 (controller) or 1 to 6 "
                     "(sensor)."},
        RefusedValue{{"-grev", "0", "3"},
                     "Refused: the revision kind of -grev is \"3\"; accepted is 1 (firmware) or 2 "
                     "(hardware)."},
        RefusedValue{
            {"-astatus", "7"},
            "Refused: the node ID of -astatus is \"7\"; accepted is 0 (controller) or 1 to "
            "6 (sensor)."},
        RefusedValue{{"-bs", "256", "image"},
                     "Refused: the node mask of -bs is \"256\"; accepted is 0 (controller) or a "
                     "mask of sensor bits 0 to 5 (1 to 63)."},
        RefusedValue{
            {"-bs", "64", "image"},
            "Refused: the node mask of -bs is \"64\"; accepted is 0 (controller) or a mask "
            "of sensor bits 0 to 5 (1 to 63)."},
        RefusedValue{{"-x", "1", "4000", "500"},
                     "Refused: the number of sensors of -x is \"1\"; accepted is a whole number "
                     "from 2 to 2147483647 (a barrier has two sensors or more)."},
        RefusedValue{{"-x", "4", "1000", "500"},
                     "Refused: the length of -x is \"1000\"; accepted is a whole number from "
                     "1800 to 65535 (two sensors at least 1000 apart, give or take 200)."},
        RefusedValue{{"-x", "4", "4000", "65536"},
                     "Refused: the depth of -x is \"65536\"; accepted is a whole number from 0 "
                     "to 65535."},
        RefusedValue{{"-walktest", "0", "30"},
                     "Refused: the sensor node ID of -walktest is \"0\"; " + kSensor},
        RefusedValue{{"-walktest", "7", "30"},
                     "Refused: the sensor node ID of -walktest is \"7\"; " + kSensor},
        RefusedValue{{"-walktest", "2", "0"},
                     "Refused: the time of -walktest is \"0\"; accepted is a whole number of "
                     "seconds from 1 to 300."},
        RefusedValue{{"-walktest", "2", "301"},
                     "Refused: the time of -walktest is \"301\"; accepted is a whole number of "
                     "seconds from 1 to 300."}));

}  // namespace
}  // namespace srx
