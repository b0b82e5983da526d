// The variables' documentation is the key table's, and the command line names what a variable
// holds in the table's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "config/ConfigurationKeys.h"
#include "config/VariableDescriptions.h"
#include "harness/GeneratedFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

// Checks that the generated variables document and the text describing a variable's value both
// follow the key table. The file on disk is compared whole with variablesDocument(), and selected
// rows are then looked up in that generated text. describeVariable() is called directly with
// chosen words, and the same wording is then expected in the log of -g and -s runs against a
// simulated controller. One case needs an index without a field, which is computed from the
// table's own locate functions.
const std::string kDocument = std::string(SRX_SOURCE_DIR) + "/docs/variables.md";

// docs/variables.md is generated: equal to what the table gives (scripts/regenerate.sh writes it).
TEST(VariablesDocument, IsWhatTheKeyTableGives) {
    // Stops the test when the file is missing, so that this is not reported as stale content.
    ASSERT_TRUE(testing_files::fileExists(kDocument));
    EXPECT_EQ(testing_files::readText(kDocument), variablesDocument())
        << "docs/variables.md is stale: run " << sim::kRegenerateCommand;
}

// Searches the generated text, not the file, so a stale file cannot make this fail. Several rows
// are given only up to the column that matters, which leaves their later columns free to change.
TEST(VariablesDocument, ListsEveryFieldOfThePackedWords) {
    const std::string md = variablesDocument();
    for (const char* row : {
             "| 18 | all | `restart_timeout` | value × 1000 | s, field in ms | 0 to 4294967 | 0 |",
             "| 36 | 31..21 | `x` of sensor 1 | value / 10 | mm, field in 10 mm | 0 to 20470 in "
             "steps of 10 | 0 |",
             "| 36 | 20..10 | `y` of sensor 1 |",
             "| 36 | 9..0 | `rotation` of sensor 1 | value | 1/1024 turn | 0 to 1023 | 0 |",
             "| 45 | 29..28 | `barrier_sensitivity` of sensor 1 (the sensor's copy) | its code - "
             "100 "
             "(100 very-high, 101 high, 102 normal) |",
             "| 16 | all | `barrier_sensitivity` | its code (100 very-high, 101 high, 102 normal) "
             "|",
             "| 47 | 9..0 | `tilt` of sensor 3 | value + 180 |",
             "| 33 | all | `password_set` | 1 while a password is set (read only) |",
         }) {
        EXPECT_NE(md.find(row), std::string::npos) << row;
    }
}

// The first variable no key of the table keeps a field in: the index a new key would take, so a
// test of "no field" does not pick one that a key added later takes.
int firstUnusedVariable() {
    std::set<int> used;
    // A key without such a function passes null, and field.index is read only after the function
    // returns true. Fields packed into one word insert the same index once.
    const auto mark = [&used](bool (*where)(uint32_t, VariableField&), uint32_t id) {
        VariableField field;
        if (where != nullptr && where(id, field)) {
            used.insert(field.index);
        }
    };
    for (const ConfigurationKey& key : controllerKeys()) {
        // Controller keys are located with id 0 and sensor keys with 1 to 6. A controller key may
        // also have copies per sensor, as barrier_sensitivity has in variable 45, and those
        // indexes count as used too.
        mark(key.locate, 0);
        for (uint32_t id = 1; id <= 6; ++id) {
            mark(key.sensorCopy, id);
        }
    }
    for (const ConfigurationKey& key : sensorKeys()) {
        for (uint32_t id = 1; id <= 6; ++id) {
            mark(key.locate, id);
        }
    }
    // Takes the lowest gap: with 0, 1 and 3 used, the result is 2. Nothing here bounds it to 255,
    // so the caller checks that.
    int index = 0;
    while (used.count(index) != 0) {
        ++index;
    }
    return index;
}

struct Described {
    int index;
    uint32_t value;
    std::string text;
};

TEST(VariableDescriptions, NameEachFieldWithItsUnit) {
    // The packed word for variable 36 is 200 × 2^21 + 100 × 2^10 = 419430400 + 102400 = 419532800,
    // with rotation 0 in the low ten bits. Variable 0 serves two keys, so its one value is
    // described twice.
    const std::vector<Described> cases = {
        {18, 8000, "restart time-out: 8000 ms (8 s)"},
        {18, 8999, "restart time-out: 8999 ms (8.999 s)"},
        {16, 102, "barrier sensitivity: 102 (\"normal\")"},
        {16, 7, "barrier sensitivity: 7 (no name)"},
        {23, 9, "output 1: 9 (no name)"},
        {44, 1, "acc: 1 (true)"},
        {36, 419532800,
         "x of sensor 1: 200 × 10 mm (2000 mm); y of sensor 1: 100 × 10 mm (1000 mm); rotation "
         "of sensor 1: 0 × 1/1024 turn"},
        {0, 1450,
         "scan depth (sensor 1's alarm distance): 1450 mm; alarm distance of sensor 1: "
         "1450 mm"},
        {firstUnusedVariable(), 5, ""},
    };
    // The index is narrowed to uint8_t below: 256 would become 0, a variable that does have a
    // description.
    ASSERT_LT(firstUnusedVariable(), 256);
    for (const Described& c : cases) {
        EXPECT_EQ(describeVariable(static_cast<uint8_t>(c.index), c.value), c.text) << c.index;
    }
}

// -g and -s keep their own line and add what the value means; -gmuting says what it read.
TEST(VariableDescriptions, TheCommandLineNamesWhatAVariableHolds) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    system.controller.variables[18] = 8000;
    const auto lines = [](const sim::RunResult& r) { return sim::logMessages(r.out); };
    // Matches a whole message exactly, wherever it stands among the others.
    const auto has = [](const std::vector<std::string>& all, const std::string& line) {
        return std::find(all.begin(), all.end(), line) != all.end();
    };
    const std::vector<std::string> read = lines(system.run({"-g", "18"}));
    EXPECT_TRUE(has(read, "Variable 18 is 8000"));
    EXPECT_TRUE(has(read, "restart time-out: 8000 ms (8 s)"));
    const std::vector<std::string> written = lines(system.run({"-s", "18", "9000"}));
    EXPECT_TRUE(has(written, "Variable 18 set with 9000"));
    EXPECT_TRUE(has(written, "restart time-out: 9000 ms (9 s)"));
    // Only the muting value is set to 250, so the expected line cannot come from reading
    // controller variable 3 instead.
    system.controller.muting[3] = 250;
    const std::vector<std::string> muting = lines(system.run({"-gmuting", "3"}));
    EXPECT_TRUE(has(muting,
                    "Muting value 3 is 250 (read with GetMuting; not the controller "
                    "variable 3)"));
}

}  // namespace
}  // namespace srx
