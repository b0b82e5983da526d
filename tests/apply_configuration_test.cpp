/*
 * Checks how a system configuration given as JSON reaches a simulated controller, and when it is
 * refused instead. Most tests build a valid request, set what the controller holds, perhaps spoil
 * the request or plan a fault, then call applyConfiguration over the fixture's link and look at
 * the variables, received frames, commit log and log lines. Order matters: the controller is
 * installed before single variables or faults are set on it. The round-trip and read-back tests
 * run the whole program with a JSON command instead, since comparing what the controller holds
 * with what was sent belongs to that action. Both groups start from one request builder, so its
 * numbers recur in the expected words.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "commands/CommitName.h"
#include "config/ApplyConfiguration.h"
#include "config/ReadConfiguration.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using sim::Fault;
using sim::SimulatedController;
using Json = nlohmann::json;

// A configuration that differs from the simulated controller's in every value it can set.
Json requestConfiguration(uint32_t pv, int sensors) {
    // Each value here has to pass the checks made before writing, because the refusal tests spoil
    // one thing at a time and expect only the lines for that. The two area sizes belong together:
    // one without the other is refused.
    Json c = {{"num_sensors", sensors},        {"sensor_intra_distance", 1300},
              {"alarm_depth", 1700},           {"barrier_length", 3900},
              {"restart_timeout", 7},          {"output1", "diagnostic"},
              {"output2", "muting_fb"},        {"input1", "stop"},
              {"input2", "restart"},           {"input3", "muting2"},
              {"barrier_sensitivity", "high"}, {"restart_sensitivity", "very-high"},
              {"area_size_x", 9000},           {"area_size_y", 5000},
              {"cfg_pc_name", "bench-pc"}};
    // Version 0 is expressed by leaving the key out, which is the form a configuration for a
    // pre-production controller has.
    if (pv != 0) {
        c["param_vers"] = pv;
    }
    // From version 2 on a missing "country" is refused, and below it a value of 4 is refused
    // because nothing would write it. So the key has to appear exactly from this version on.
    if (pv >= 2) {
        c["country"] = 4;
        c["masking_enable"] = 1;
        // At version 2 the value false would be refused, as that version does not write the
        // setting and the controller reports true. From version 3 on false is sent, so a round
        // trip shows that the write took effect.
        c["acc_enable"] = pv >= 3 ? false : true;  // read back as true below 3
    }
    if (pv >= 5) {
        // Kept in steps of 10, one byte for each input in variable 50: 100, 250 and 30 become 10,
        // 25 and 3. The largest value a byte allows is 2550.
        const int low[] = {100, 250, 30};
        // Kept in steps of 1000: 150000 becomes 150, and 2047000 becomes 2047, the largest number
        // 11 bits can hold.
        const int high[] = {150000, 3000, 2047000};
        // Kept in steps of 10: 1310710 becomes 131071, which fills 17 bits completely. The 0 for
        // input 3 tests the other end, next to a high time at its maximum in the same word.
        const int diff[] = {10, 1310710, 0};
        for (int n = 1; n <= 3; ++n) {
            const std::string i = std::to_string(n);
            c["time_muting_input_low_" + i] = low[n - 1];
            c["time_muting_input_high_" + i] = high[n - 1];
            c["time_muting_input_diff_" + i] = diff[n - 1];
        }
    }
    Json list = Json::array();
    // The ids must run from 1 to "num_sensors" without a repeat, or the configuration is refused.
    // With 0 sensors the loop does not run and the list stays an empty array, which is accepted
    // where a missing list is not.
    for (int id = 1; id <= sensors; ++id) {
        // The distances, positions and rotation differ from sensor to sensor, so a value stored in
        // another sensor's place shows up on reading back. Both x and y must be multiples of 10:
        // sensor 2 gets x 2010 and y 400, kept as 201 and 40.
        Json s = {{"id", id},
                  {"group", id % 3},
                  {"x", 1000 * id + 10},
                  {"y", 200 * id},
                  {"rotation", 100 + id},
                  {"alarm_distance", 1600 + id},
                  {"pre_alarm_distance", 600 + id}};
        // Required from version 3 on and refused below it. The tilt runs from -13 for sensor 1 to
        // 22 for sensor 6, so that both signs are tried, and the height goes from 300 to 800 in
        // the steps of 100 that the controller keeps.
        if (pv >= 3) {
            s["fov"] = id % 2 == 0 ? 50 : 110;
            s["height"] = 100 * (id + 2);
            s["tilt"] = -20 + 7 * id;
        }
        // Version 3 refuses this key because it would not write it, and version 5 refuses a sensor
        // without it. The values 4 to 9 stay well inside the accepted 0..31.
        if (pv >= 5) {
            s["working_mode"] = id + 3;
        }
        list.push_back(s);
    }
    c["sensors"] = list;
    return c;
}

// Refusal tests send wrong types through here, such as a number in place of a sensor. Reading the
// JSON must therefore not throw on them; the judging is left to applyConfiguration, whose result
// and log lines the tests look at.
SystemConfiguration configurationOf(const Json& configuration) {
    SystemConfiguration c;
    c.fromJson(configuration);
    return c;
}

// Gives the tests a short way to apply a JSON configuration and to see what was written. The
// simulated controller and the log come from the base fixture, and its received list is still
// empty when a test starts, which is why the order test can look at element 0.
class ApplyConfigurationTest : public ConnectedLinkFixture {
  protected:
    // Clears the hash before the call, so an empty hash after a failed apply shows that this call
    // set none, even when an earlier apply in the same test succeeded. The first argument of
    // applyConfiguration, false here, is the mock switch.
    bool apply(const Json& configuration, bool simulatedSensors = false) {
        hash.clear();
        return applyConfiguration(false, simulatedSensors, configurationOf(configuration), link,
                                  hash);
    }
    // Works from the received requests rather than from the stored variables. This shows the order
    // and any repeats, and also a write of the value already held, which a comparison of variables
    // would miss. The first payload byte of a SetVariable request is the variable's index.
    std::vector<int> variablesWritten() const {
        std::vector<int> indices;
        for (const auto& r : controller.received()) {
            // Other requests, such as reads of shared words, the commit and the angle fixes, are
            // in the same list and must be passed over.
            if (r.frame.code == static_cast<uint8_t>(CommandCode::SetVariable)) {
                indices.push_back(r.frame.payload[0]);
            }
        }
        return indices;
    }
    std::string hash;
};

// Variable 45 holds a 5-bit slot for each of six sensors, with sensor 1 in the top slot at bit 25
// and sensor 6 at bit 0. Writing one sensor must merge into the word and not replace it.
TEST_F(ApplyConfigurationTest, FieldOfViewSlotCarriesTheSensitivities) {
    controller.installConfiguration(2, 3);
    controller.variables[45] = 0x3FFFFFFFu;  // every slot full: only sensor 1's may change
    Json c = requestConfiguration(3, 2);
    c["barrier_sensitivity"] = "normal";
    c["restart_sensitivity"] = "normal";
    c["sensors"][0]["fov"] = 50;
    ASSERT_TRUE(apply(c)) << log.text();
    // 21 is 16 for the normal barrier sensitivity, plus 4 for the normal restart sensitivity, plus
    // 1 for the 50 degree field of view. With 110 degrees the last bit would be 0 and the slot 20.
    EXPECT_EQ((controller.variables[45] >> 25) & 0x1F, 21u);
    // Sensor 2 (fov 50) gets the same sensitivities; sensors 3 to 6 keep their slots.
    EXPECT_EQ(controller.variables[45] & 0x01FFFFFFu, (21u << 20) | 0xFFFFFu);
}

// When the request leaves the sensitivities out, their bits have to come from the word the
// controller already holds; otherwise a change of the field of view alone would reset them.
TEST_F(ApplyConfigurationTest, AbsentSensitivitiesKeepTheBitsTheControllerHolds) {
    controller.installConfiguration(1, 3);
    controller.variables[45] = 10u << 25;  // high (8) and restart high (2), fov 110
    Json c = requestConfiguration(3, 1);
    c.erase("barrier_sensitivity");
    c.erase("restart_sensitivity");
    c["sensors"][0]["fov"] = 50;
    ASSERT_TRUE(apply(c)) << log.text();
    // The slot goes from 10 to 11: the bits 8 and 2 are kept, and the narrow field of view adds 1.
    EXPECT_EQ(controller.variables[45] >> 25, 11u);
    // Variables 16 and 17 are the separate settings for the two sensitivities. With the keys
    // absent they must keep the installed values 102 and 2, not receive a default.
    EXPECT_EQ(controller.variables[16], 102u);  // left as it was
    EXPECT_EQ(controller.variables[17], 2u);
}

TEST_F(ApplyConfigurationTest, WritesInTheDocumentedOrderThenCommitsAndFixesAngles) {
    controller.installConfiguration(1, 5);
    ASSERT_TRUE(apply(requestConfiguration(5, 1))) << log.text();
    // The controller's parameters version is asked before anything is written.
    ASSERT_FALSE(controller.received().empty());
    // The version decides which variables may be written at all, so a configuration above the
    // controller's version can be refused while nothing has changed yet.
    EXPECT_EQ(controller.received()[0].frame.code,
              static_cast<uint8_t>(CommandCode::GetParametersRevision));
    // The comparison is exact, so a moved, doubled or additional write fails the test. Variables
    // 42 to 44 and 50 to 53 depend on the version, and the sensor's own words follow from 25 on.
    // The half-way test further down relies on this order too: its twelfth write is variable 17.
    EXPECT_EQ(variablesWritten(),
              (std::vector<int>{12, 13, 15, 14, 18, 23, 24, 20, 21, 22, 16, 17, 42, 43,
                                44, 50, 51, 52, 53, 35, 25, 36, 0,  1,  45, 46, 47, 49}));
    // The request's restart timeout of 7 is stored multiplied by 1000. This is also why the
    // largest accepted timeout is 4294967: one more would overflow 32 bits.
    EXPECT_EQ(controller.variables[18], 7000u);
    EXPECT_EQ(controller.variables[25], 3u);  // group 1 stored as 3
    // Input 1 sits in the lowest byte and input 3 in the third: 10 + 6400 + 196608 gives 203018.
    EXPECT_EQ(controller.variables[50], 10u + 25u * 256 + 3u * 65536);
    // This is the word of input 3: its high time 2047000 becomes 2047 above bit 17, and its
    // difference 0 fills the 17 bits below.
    EXPECT_EQ(controller.variables[53], (2047u << 17) + 0u);
    ASSERT_EQ(controller.configurationLog.size(), 1u);
    EXPECT_EQ(controller.configurationLog[0].name, "bench-pc");
    EXPECT_EQ(controller.angleFixes, 2);
    EXPECT_FALSE(hash.empty());
    // The two angle fixes are 200 ms apart.
    std::vector<uint64_t> fixes;
    for (const auto& r : controller.received()) {
        if (r.frame.code == static_cast<uint8_t>(CommandCode::FixAngle)) {
            fixes.push_back(r.atMs);
        }
    }
    // The count has to be an assertion that stops the test, because the next check reads both
    // elements.
    ASSERT_EQ(fixes.size(), 2u);
    // The gap is 321 ms from one request to the next: the 200 ms pause plus 121 ms for the rest of
    // the exchange. The equality is exact, so changing one of these delays breaks the test.
    EXPECT_EQ(fixes[1] - fixes[0], 20u + 100 + 1 + 200);
}

// With no version, the writes stop at the settings that every controller has, and these all have
// an index below 42. A write to 42 or above would go to a variable that this controller does not
// know of.
TEST_F(ApplyConfigurationTest, WithoutParametersVersionOnlyTheCommonSettingsAreWritten) {
    controller.installConfiguration(1, 0);
    ASSERT_TRUE(apply(requestConfiguration(0, 1))) << log.text();
    for (int index : variablesWritten()) {
        EXPECT_TRUE(index < 42) << index;
    }
}

// With simulated sensors the settings that concern the real ones are skipped, yet the common
// settings are written, committed and followed by both angle fixes. The checks stay as strict as
// for real sensors.
TEST_F(ApplyConfigurationTest, SimulatedSensorsAreCheckedButNotWritten) {
    controller.installConfiguration(2, 5);
    Json c = requestConfiguration(5, 2);
    ASSERT_TRUE(apply(c, true)) << log.text();
    const std::vector<int> written = variablesWritten();
    EXPECT_EQ(std::count(written.begin(), written.end(), 15), 0);
    // The indices that sensor settings go to. For one sensor the order test shows 0, 1, 25, 36,
    // 45, 46, 47 and 49; with a second one its own distances and position are added, such as
    // variable 37.
    const std::set<int> perSensor = {0, 1, 2, 3, 25, 26, 36, 37, 45, 46, 47, 49};
    for (int index : written) {
        EXPECT_EQ(perSensor.count(index), 0u) << index;
    }
    EXPECT_EQ(controller.configurationLog.size(), 1u);
    EXPECT_EQ(controller.angleFixes, 2);

    // A rehearsal with simulated sensors refuses what the real sensors would.
    controller.clearReceived();
    c["sensors"][1]["x"] = 99999;
    EXPECT_FALSE(apply(c, true));
    EXPECT_TRUE(logged("Configuration refused: sensor 2 \"x\" is 99999, outside 0..20470"));
    // Puts x back in range, so that the missing rotation is the only reason left for the second
    // refusal.
    c["sensors"][1]["x"] = 2000;
    c["sensors"][1].erase("rotation");
    EXPECT_FALSE(apply(c, true));
    EXPECT_TRUE(logged("Sensor has invalid parameters or id"));
    EXPECT_TRUE(variablesWritten().empty());
}

// A list with no entries is a valid configuration and differs from a missing list, which is
// refused. The common settings are still committed once.
TEST_F(ApplyConfigurationTest, EmptySensorListGoesStraightToCommit) {
    controller.installConfiguration(0, 5);
    ASSERT_TRUE(apply(requestConfiguration(5, 0)));
    EXPECT_EQ(controller.configurationLog.size(), 1u);
}

TEST_F(ApplyConfigurationTest, MockChecksTheConfigurationAndSendsNothing) {
    // The first argument selects the mock. It succeeds with a fixed hash and without a single
    // request on the link, so these calls need no installed configuration.
    ASSERT_TRUE(
        applyConfiguration(true, false, configurationOf(requestConfiguration(5, 2)), link, hash));
    EXPECT_EQ(hash, "test-hash");
    // These calls do not go through the fixture's helper, so the hash must be cleared by hand;
    // otherwise "test-hash" would still be there and the check after the refusal would fail.
    hash.clear();
    // What the controller would refuse, a rehearsal on -mock refuses too.
    EXPECT_FALSE(applyConfiguration(true, false, configurationOf(Json::object()), link, hash));
    EXPECT_TRUE(logged("No sensors provided"));
    EXPECT_TRUE(hash.empty());
    EXPECT_TRUE(controller.received().empty());
}

// The link stops the apply half way: what was written stays uncommitted, and the user is told so.
struct LinkFailureCase {
    const char* name;
    // Run after the controller is installed, so that what it sets is still in place when the apply
    // starts.
    std::function<void(SimulatedController&)> arrange;
    std::string line;  // the apply's own level-0 line; "" for none
    // True only where at least one write succeeded and no commit did. It is false both when the
    // first write fails and when the failure comes after the commit.
    bool partLine;     // says how much was written and left uncommitted
    bool committed;
};

class ApplyLinkFailure : public ApplyConfigurationTest,
                         public ::testing::WithParamInterface<LinkFailureCase> {};

// Whatever step the link fails at, the apply returns false and gives no hash, even where the
// commit itself went through. The rows differ in the line that is logged and in whether the commit
// happened.
TEST_P(ApplyLinkFailure, EndsWithItsLineAndNothingCommitted) {
    const LinkFailureCase& c = GetParam();
    controller.installConfiguration(2, 5);
    c.arrange(controller);
    EXPECT_FALSE(apply(requestConfiguration(5, 2)));
    // Both lines are checked in every row: the expected one must be there and the other must not.
    // A row with an empty text expects neither of them.
    for (const char* line : {"Cannot commit variables", "Cannot fix angle"}) {
        EXPECT_EQ(logged(line), c.line == line) << line;
    }
    bool part = false;
    for (const std::string& line : lines()) {
        // Compares with 0 and not with npos, so the text must stand at the start of the line.
        part = part || line.find("The configuration was applied only in part") == 0;
    }
    EXPECT_EQ(part, c.partLine) << log.text();
    // Asks for both a commit request and an entry in the controller's log, because a request that
    // was lost has committed nothing.
    EXPECT_EQ(controller.count(CommandCode::Commit) > 0 && controller.configurationLog.size() == 1,
              c.committed);
    EXPECT_TRUE(hash.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ApplyLinkFailure,
    ::testing::Values(LinkFailureCase{"firstWriteFails",
                                      [](SimulatedController& s) {
                                          // Read back, the first variable tells it was not
                                          // written.
                                          s.variables[12] = 6;
                                          // The number 0 makes the fault outlast the link's three
                                          // attempts, while a number from 1 up picks a single
                                          // request. As nothing was written, the line about a
                                          // partly applied configuration must not appear.
                                          s.addFault(CommandCode::SetVariable, 0,
                                                     Fault::LostRequest);
                                      },
                                      "", false, false},
                      LinkFailureCase{"sharedFieldReadFails",
                                      [](SimulatedController& s) {
                                          // Several settings share a word, so the word is read
                                          // before one of its parts is changed. Settings with a
                                          // variable of their own have been written by the time
                                          // such a read fails, which makes this a partly applied
                                          // configuration.
                                          s.addFault(CommandCode::GetVariable, 0, Fault::NoReply);
                                      },
                                      "", true, false},
                      LinkFailureCase{"commitFails",
                                      [](SimulatedController& s) {
                                          // All variables are written at this point, but they stay
                                          // uncommitted, so both the commit line and the partly
                                          // applied line are expected.
                                          s.addFault(CommandCode::Commit, 0, Fault::LostRequest);
                                      },
                                      "Cannot commit variables", true, false},
                      // Unanswered, the fix is said as unknown, not as one the sensors refused.
                      LinkFailureCase{"angleFixUnanswered",
                                      [](SimulatedController& s) {
                                          // The angle fix comes after the commit, so the
                                          // configuration is kept and only the apply's result and
                                          // hash tell of the failure.
                                          s.addFault(CommandCode::FixAngle, 0, Fault::NoReply);
                                      },
                                      "", false, true},
                      LinkFailureCase{"angleFixRefused",
                                      [](SimulatedController& s) {
                                          // Here an answer does arrive, with a code that is not
                                          // the expected one. That counts as a refusal and gets
                                          // the angle line, unlike silence.
                                          s.addFault(CommandCode::FixAngle, 0,
                                                     Fault::WrongReplyCode);
                                      },
                                      "Cannot fix angle", false, true}),
    [](const ::testing::TestParamInfo<LinkFailureCase>& info) { return info.param.name; });

// A session that ended after the run checked it (the controller closes an idle one): the first
// write is refused, and the apply says that the controller wants a session, not the link.
TEST_F(ApplyConfigurationTest, AWriteRefusedForWantOfASessionSaysSo) {
    controller.installConfiguration(2, 5);
    controller.definePassword("pw");
    controller.variables[33] = 1;
    // Copied after the password and variable 33 are set, so the comparison at the end covers
    // exactly what the controller held when the apply began.
    const auto before = controller.variables;
    Json c = requestConfiguration(5, 2);
    // Carries what an earlier step already learned: the controller's version and the variables it
    // held. The apply starts from these, and so the lack of a session first shows at a write.
    ApplyBasis basis;
    basis.controllerPvKnown = true;
    basis.controllerPv = 5;
    basis.changesChecked = true;  // as the run found it, with its session then still open
    basis.held = before;
    ApplyOutcome outcome;
    EXPECT_FALSE(
        applyConfiguration(false, false, configurationOf(c), link, hash, &outcome, &basis));
    EXPECT_TRUE(outcome.sessionWanted);
    // With zero writes the message can promise that the controller holds what it held before; the
    // comparison of variables below backs that promise.
    EXPECT_EQ(outcome.written, 0);
    EXPECT_EQ(link.failureReason(), FailureReason::SessionRefused);
    EXPECT_TRUE(
        logged("The configuration was not applied (the controller refused command 2 "
               "(SetVariable) with reply code 1 in 3 attempts): nothing was written or "
               "committed, and the controller holds what it held before; the controller "
               "has a password and takes changes only in a session: give the password "
               "with -password, or in the request's \"password\", then run the same "
               "configuration again"))
        << log.text();
    EXPECT_EQ(controller.variables, before);
}

TEST_F(ApplyConfigurationTest, AnApplyStoppedHalfWaySaysHowManyVariablesItLeftUncommitted) {
    controller.installConfiguration(2, 5);
    // Requests are counted from 1, and a failed write is sent three times. Numbers 12, 13 and 14
    // are therefore the three attempts of the twelfth write, with 11 variables written before it.
    // In the apply's order the twelfth is variable 17, which still holds its installed 2.
    for (int attempt = 0; attempt < 3; ++attempt) {
        controller.addFault(CommandCode::SetVariable, 12 + attempt,
                            sim::FaultSpec{Fault::LostRequest, 1, 0});
    }
    EXPECT_FALSE(apply(requestConfiguration(5, 2)));
    EXPECT_TRUE(
        logged("The configuration was applied only in part (the controller did not "
               "answer command 2 (SetVariable) in 3 attempts; variable 17 holds 2: it was not "
               "carried out): 11 variable(s) were written and not committed, and the controller "
               "uses them until it restarts; check the bridge, its cable and the controller's "
               "power, then run the same configuration again"))
        << log.text();
}

// Everything that can be judged without the controller is judged before anything changes it:
// each of these is refused with its lines, and the controller's variables stay as they were.
struct RefusalCase {
    const char* name;
    // Used both for the installed controller and for the request, so the versions agree unless the
    // row's change alters "param_vers". Many rows depend on it: the same key can be required at
    // one version and refused at another.
    uint32_t pv;
    std::function<void(Json&)> change;
    // Lines logged besides these are ignored, but these must each appear once and in this order.
    std::vector<std::string> lines;  // level-0 lines, in order, among the apply's
};

class ApplyRefusal : public ApplyConfigurationTest,
                     public ::testing::WithParamInterface<RefusalCase> {};

// The variables, the write requests and the commits are checked separately: writing a value that
// is already held would leave the variables equal and show only among the requests.
TEST_P(ApplyRefusal, RefusedBeforeAnythingIsWritten) {
    const RefusalCase& c = GetParam();
    controller.installConfiguration(2, c.pv);
    Json configuration = requestConfiguration(c.pv, 2);
    c.change(configuration);
    const auto before = controller.variables;
    EXPECT_FALSE(apply(configuration));
    EXPECT_EQ(controller.variables, before);
    EXPECT_TRUE(variablesWritten().empty());
    EXPECT_EQ(controller.count(CommandCode::Commit), 0);
    std::vector<std::string> said;
    for (const std::string& line : lines()) {
        // Keeps just the lines that the row names. A line logged twice is kept twice, so the
        // comparison below notices repeats as well as a wrong order.
        if (std::find(c.lines.begin(), c.lines.end(), line) != c.lines.end()) {
            said.push_back(line);
        }
    }
    EXPECT_EQ(said, c.lines) << log.text();
    EXPECT_TRUE(hash.empty());
}

// Begins each detailed refusal line; the test that counts refusals recognises them by it.
const std::string kRefused = "Configuration refused: ";

// Many limits follow from how a value is stored: its step times the largest number its bits hold.
// Height has 5 bits and a step of 100, so 3100 is the last one, and 3200 would be 32 and spill
// into the next sensor's slot. Range is judged before the step: 1310711 is off the grid of 10 but
// is reported as outside 0..1310710. A new row needs a version at which its key is written, or it
// gets the line about an unwritten key instead.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApplyRefusal,
    ::testing::Values(
        // Presence and counts.
        RefusalCase{"noSensors",
                    5,
                    [](Json& c) { c.erase("sensors"); },
                    {"No sensors provided", kRefused + "\"sensors\" is required"}},
        RefusalCase{
            "sensorsNotAnArray",
            5,
            [](Json& c) { c["sensors"] = Json::object(); },
            {kRefused + "\"sensors\" is an object; accepted is an array of sensor objects"}},
        RefusalCase{"countMismatch",
                    5,
                    [](Json& c) { c["num_sensors"] = 3; },
                    {"Number of sensors mismatch",
                     kRefused + "\"num_sensors\" is 3, but \"sensors\" lists 2"}},
        RefusalCase{"countAbsent",
                    5,
                    [](Json& c) { c.erase("num_sensors"); },
                    {"Number of sensors mismatch", kRefused + "\"num_sensors\" is required"}},
        RefusalCase{"moreThanSix",
                    5,
                    [](Json& c) { c["num_sensors"] = 7; },
                    {kRefused + "\"num_sensors\" is 7, outside 0..6"}},
        RefusalCase{
            "countryMissing",
            2,
            [](Json& c) { c.erase("country"); },
            {kRefused + "\"country\" is required (required at parameters version 2 and above)"}},
        RefusalCase{
            "accMissing",
            3,
            [](Json& c) { c.erase("acc_enable"); },
            {kRefused + "\"acc_enable\" is required (required at parameters version 3 and above)"}},
        RefusalCase{"mutingMissing",
                    5,
                    [](Json& c) { c.erase("time_muting_input_diff_2"); },
                    {kRefused + "\"time_muting_input_diff_2\" is required (required at "
                                "parameters version 5 and above)"}},
        RefusalCase{"groupMissing",
                    5,
                    [](Json& c) { c["sensors"][0].erase("group"); },
                    {"Sensor has invalid group or id", kRefused + "sensor 1 has no \"group\""}},
        RefusalCase{"idMissing",
                    5,
                    [](Json& c) { c["sensors"][1].erase("id"); },
                    {"Sensor has invalid group or id",
                     kRefused + "the sensor at position 2 of \"sensors\" has no \"id\""}},
        RefusalCase{
            "secondSensorWithoutRotation",
            0,
            [](Json& c) { c["sensors"][1].erase("rotation"); },
            {"Sensor has invalid parameters or id", kRefused + "sensor 2 has no \"rotation\""}},
        RefusalCase{
            "tiltMissing",
            3,
            [](Json& c) { c["sensors"][0].erase("tilt"); },
            {"Sensor has invalid parameters or id",
             kRefused + "sensor 1 has no \"tilt\" (required at parameters version 3 and above)"}},
        RefusalCase{"workingModeMissing",
                    5,
                    [](Json& c) { c["sensors"][1].erase("working_mode"); },
                    {"Sensor has invalid parameters or id",
                     kRefused + "sensor 2 has no \"working_mode\" (required at parameters "
                                "version 5 and above)"}},
        RefusalCase{"sensorNotAnObject",
                    5,
                    [](Json& c) { c["sensors"][1] = 4; },
                    {kRefused + "the sensor at position 2 of \"sensors\" is 4; accepted is a "
                                "sensor object"}},
        RefusalCase{"idBeyondTheCount",
                    5,
                    [](Json& c) { c["sensors"][1]["id"] = 5; },
                    {kRefused + "sensor 5 is beyond \"num_sensors\" 2: the sensors' ids are 1 "
                                "to \"num_sensors\""}},
        RefusalCase{"twoEntriesForOneSensor",
                    5,
                    [](Json& c) { c["sensors"][1]["id"] = 1; },
                    {kRefused + "two sensors have \"id\" 1"}},
        RefusalCase{"halfAnArea",
                    5,
                    [](Json& c) { c.erase("area_size_y"); },
                    {kRefused + "\"area_size_x\" is given without \"area_size_y\"; give both "
                                "or neither"}},
        // Types.
        RefusalCase{"countAsText",
                    5,
                    [](Json& c) { c["num_sensors"] = "2"; },
                    {kRefused + "\"num_sensors\" is \"2\"; accepted is a whole number from 0..6"}},
        RefusalCase{"distanceAsBoolean",
                    5,
                    [](Json& c) { c["sensors"][0]["alarm_distance"] = true; },
                    {kRefused + "sensor 1 \"alarm_distance\" is true; accepted is a whole number "
                                "from 0..4294967295"}},
        RefusalCase{"accAsNumber",
                    5,
                    [](Json& c) { c["acc_enable"] = 1; },
                    {kRefused + "\"acc_enable\" is 1; accepted is true or false"}},
        RefusalCase{"pcNameAsNumber",
                    5,
                    [](Json& c) { c["cfg_pc_name"] = 7; },
                    {kRefused + "\"cfg_pc_name\" is 7; accepted is a text"}},
        RefusalCase{"pcNameWithZero",
                    5,
                    [](Json& c) { c["cfg_pc_name"] = std::string("a\0b", 3); },
                    {kRefused + "\"cfg_pc_name\" holds a control character (a line feed, an "
                                "escape, a zero byte, ...); accepted is a text without one"}},
        // A line feed would forge a record line where the configuration log is written.
        RefusalCase{"pcNameWithLineFeed",
                    5,
                    [](Json& c) { c["cfg_pc_name"] = "bench\n2031-01-01;forged;"; },
                    {kRefused + "\"cfg_pc_name\" holds a control character (a line feed, an "
                                "escape, a zero byte, ...); accepted is a text without one"}},
        // A right-to-left override would show the name reversed wherever it is shown.
        RefusalCase{"pcNameWithABidiOverride",
                    5,
                    [](Json& c) {
                        // The text is split into two literals on purpose. The letters c, b and a
                        // are also hexadecimal digits, so in a single literal they would be read
                        // as part of the last escape. The three escaped bytes are the UTF-8 form
                        // of U+202E.
                        c["cfg_pc_name"] =
                            "bench\xe2\x80\xae"
                            "cba";
                    },
                    {kRefused + "\"cfg_pc_name\" holds a control character (a line feed, an "
                                "escape, a zero byte, ...); accepted is a text without one"}},
        RefusalCase{"reportedKeyOfAnotherType",
                    5,
                    [](Json& c) { c["checksum"] = Json::array(); },
                    {kRefused + "\"checksum\" is an array of 0; accepted is a text"}},
        // Ranges, grids and fractions: nothing is rounded or cut.
        RefusalCase{"xOffItsGrid",
                    0,
                    [](Json& c) { c["sensors"][0]["x"] = 1111; },
                    {kRefused + "sensor 1 \"x\" is 1111, not a multiple of 10: the controller "
                                "keeps it in steps of 10"}},
        RefusalCase{"yOffItsGrid",
                    0,
                    [](Json& c) { c["sensors"][1]["y"] = 5; },
                    {kRefused + "sensor 2 \"y\" is 5, not a multiple of 10: the controller keeps "
                                "it in steps of 10"}},
        RefusalCase{"xFraction",
                    0,
                    [](Json& c) { c["sensors"][0]["x"] = 100.7; },
                    {kRefused + "sensor 1 \"x\" is 100.7, a fraction; accepted is a whole number "
                                "from 0..20470 in steps of 10"}},
        RefusalCase{"heightOffItsGrid",
                    3,
                    [](Json& c) { c["sensors"][1]["height"] = 3099; },
                    {kRefused + "sensor 2 \"height\" is 3099, not a multiple of 100: the "
                                "controller keeps it in steps of 100"}},
        RefusalCase{"lowMutingOffItsGrid",
                    5,
                    [](Json& c) { c["time_muting_input_low_1"] = 105; },
                    {kRefused + "\"time_muting_input_low_1\" is 105, not a multiple of 10: the "
                                "controller keeps it in steps of 10"}},
        RefusalCase{"highMutingOffItsGrid",
                    5,
                    [](Json& c) { c["time_muting_input_high_2"] = 1500; },
                    {kRefused + "\"time_muting_input_high_2\" is 1500, not a multiple of 1000: "
                                "the controller keeps it in steps of 1000"}},
        RefusalCase{"diffMutingOffItsGrid",
                    5,
                    [](Json& c) { c["time_muting_input_diff_3"] = 1310711; },
                    {kRefused + "\"time_muting_input_diff_3\" is 1310711, outside 0..1310710"}},
        RefusalCase{"heightSpills",
                    3,
                    [](Json& c) { c["sensors"][1]["height"] = 3200; },
                    {kRefused + "sensor 2 \"height\" is 3200, outside 0..3100"}},
        RefusalCase{"workingModeSpills",
                    5,
                    [](Json& c) { c["sensors"][0]["working_mode"] = 32; },
                    {kRefused + "sensor 1 \"working_mode\" is 32, outside 0..31"}},
        RefusalCase{"tiltBelow",
                    3,
                    [](Json& c) { c["sensors"][0]["tilt"] = -181; },
                    {kRefused + "sensor 1 \"tilt\" is -181, outside -180..843"}},
        RefusalCase{"tiltAbove",
                    3,
                    [](Json& c) { c["sensors"][0]["tilt"] = 844; },
                    {kRefused + "sensor 1 \"tilt\" is 844, outside -180..843"}},
        RefusalCase{"lowMutingSpills",
                    5,
                    [](Json& c) { c["time_muting_input_low_2"] = 2560; },
                    {kRefused + "\"time_muting_input_low_2\" is 2560, outside 0..2550"}},
        RefusalCase{"highMutingCut",
                    5,
                    [](Json& c) { c["time_muting_input_high_1"] = 2048000; },
                    {kRefused + "\"time_muting_input_high_1\" is 2048000, outside 0..2047000"}},
        RefusalCase{"rotationCut",
                    0,
                    [](Json& c) { c["sensors"][0]["rotation"] = 1024; },
                    {kRefused + "sensor 1 \"rotation\" is 1024, outside 0..1023"}},
        RefusalCase{"areaCut",
                    0,
                    [](Json& c) { c["area_size_x"] = 65536; },
                    {kRefused + "\"area_size_x\" is 65536, outside 0..65535"}},
        RefusalCase{"restartTimeoutWraps",
                    0,
                    [](Json& c) { c["restart_timeout"] = 4294968; },
                    {kRefused + "\"restart_timeout\" is 4294968, outside 0..4294967"}},
        RefusalCase{"idZero",
                    0,
                    [](Json& c) { c["sensors"][0]["id"] = 0; },
                    {kRefused + "the sensor at position 1 of \"sensors\" \"id\" is 0, outside "
                                "1..6"}},
        RefusalCase{"negativeDistance",
                    0,
                    [](Json& c) { c["sensors"][0]["alarm_distance"] = -1; },
                    {kRefused + "sensor 1 \"alarm_distance\" is -1, outside 0..4294967295"}},
        RefusalCase{
            "distanceBeyond32Bits",
            0,
            [](Json& c) { c["sensors"][0]["pre_alarm_distance"] = 4294967296ll; },
            {kRefused + "sensor 1 \"pre_alarm_distance\" is 4294967296, outside 0..4294967295"}},
        RefusalCase{"negativeGroup",
                    0,
                    [](Json& c) { c["sensors"][1]["group"] = -1; },
                    {kRefused + "sensor 2 \"group\" is -1, outside 0..4294967295"}},
        RefusalCase{
            "maskingBelow32Bits",
            2,
            [](Json& c) { c["masking_enable"] = -2147483649ll; },
            {kRefused + "\"masking_enable\" is -2147483649, outside -2147483648..4294967295"}},
        RefusalCase{"negativeCountry",
                    2,
                    [](Json& c) { c["country"] = -1; },
                    {kRefused + "\"country\" is -1, outside 0..4294967295"}},
        RefusalCase{"unknownBarrierName",
                    0,
                    [](Json& c) { c["barrier_sensitivity"] = "medium"; },
                    {kRefused + "\"barrier_sensitivity\" is \"medium\"; accepted is "
                                "\"very-high\", \"high\" or \"normal\""}},
        RefusalCase{"outputCode",
                    0,
                    [](Json& c) { c["output1"] = 1; },
                    {kRefused + "\"output1\" is 1; accepted is \"not-configured\", "
                                "\"pre-alarm\", \"muting_fb\" or \"diagnostic\""}},
        RefusalCase{"fovNeitherNarrowNorWide",
                    3,
                    [](Json& c) { c["sensors"][1]["fov"] = 60; },
                    {kRefused + "sensor 2 \"fov\" is 60; accepted is 50 or 110"}},
        // What the configuration's version would not write is not passed over.
        RefusalCase{"fovWithoutVersion",
                    0,
                    [](Json& c) { c["sensors"][0]["fov"] = 50; },
                    {kRefused + "sensor 1 \"fov\" is 50, but parameters version 0 does not "
                                "write it (it is written from version 3 on); give "
                                "\"param_vers\" 3 or above, or leave it out"}},
        RefusalCase{"workingModeAtVersion3",
                    3,
                    [](Json& c) { c["sensors"][0]["working_mode"] = 2; },
                    {kRefused + "sensor 1 \"working_mode\" is 2, but parameters version 3 does "
                                "not write it (it is written from version 5 on); give "
                                "\"param_vers\" 5 or above, or leave it out"}},
        RefusalCase{"countryWithoutVersion",
                    0,
                    [](Json& c) { c["country"] = 4; },
                    {kRefused + "\"country\" is 4, but parameters version 0 does not write it "
                                "(it is written from version 2 on; below, the controller "
                                "reports 1); give \"param_vers\" 2 or above, or leave it out"}},
        RefusalCase{"accOffAtVersion2",
                    2,
                    [](Json& c) { c["acc_enable"] = false; },
                    {kRefused + "\"acc_enable\" is false, but parameters version 2 does not "
                                "write it (it is written from version 3 on; below, the "
                                "controller reports true); give \"param_vers\" 3 or above, or "
                                "leave it out"}},
        RefusalCase{"versionAboveTheController",
                    5,
                    [](Json& c) { c["param_vers"] = 6; },
                    {kRefused + "\"param_vers\" is 6, but the controller's parameters version "
                                "is 5: it cannot hold what this version writes"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// What the read reports below a version may be written back: it loses nothing.
TEST_F(ApplyConfigurationTest, WhatTheReadReportsBelowAVersionIsAccepted) {
    // Version 0 writes none of the keys added below, so they pass only because their values equal
    // what a read reports at that version. With country 4 instead of 1 the same request would be
    // refused.
    controller.installConfiguration(2, 0);
    Json c = requestConfiguration(0, 2);
    c["country"] = 1;
    c["masking_enable"] = 3;
    c["acc_enable"] = true;
    c["time_muting_input_low_1"] = 0;
    c["time_muting_input_high_3"] = 0;
    ASSERT_TRUE(apply(c)) << log.text();
    for (int index : variablesWritten()) {
        EXPECT_TRUE(index < 42) << index;
    }
}

// A controller that does not answer for its version is a pre-production one, or one whose answer
// was lost: only a configuration made for a pre-production controller is written to it.
TEST_F(ApplyConfigurationTest, AnUnansweredVersionRefusesAVersionedConfiguration) {
    // Both halves are needed: silence about the version is normal for a configuration without
    // "param_vers" and a reason to refuse one that has it.
    controller.installConfiguration(2, 0);
    ASSERT_TRUE(apply(requestConfiguration(0, 2))) << log.text();
    EXPECT_EQ(controller.configurationLog.size(), 1u);

    controller.installConfiguration(2, 3);
    // The controller does have version 3 here; only its answer is missing. The apply cannot tell
    // this from a pre-production controller, so it must not write.
    controller.addFault(CommandCode::GetParametersRevision, 0, Fault::NoReply);
    controller.clearReceived();
    EXPECT_FALSE(apply(requestConfiguration(3, 2)));
    EXPECT_TRUE(variablesWritten().empty());
    EXPECT_TRUE(
        logged("Configuration refused: the controller did not say its parameters "
               "version, so what \"param_vers\" 3 writes cannot be checked against what "
               "it keeps; nothing was written. Check the link and run it again (a "
               "configuration for a pre-production controller has no \"param_vers\")"))
        << log.text();
    // The one entry comes from the first half of the test, so an unchanged count means that the
    // refused apply committed nothing.
    EXPECT_EQ(controller.configurationLog.size(), 1u);
}

// Plants three independent mistakes, two in different sensors and one in a common setting, so a
// check that stops at the first, or after the first sensor, gives fewer than three lines.
TEST_F(ApplyConfigurationTest, EveryRefusalIsSaidNotOnlyTheFirst) {
    controller.installConfiguration(2, 5);
    Json c = requestConfiguration(5, 2);
    c["sensors"][0]["x"] = 1111;
    c["sensors"][1]["height"] = 3099;
    c["restart_timeout"] = -1;
    EXPECT_FALSE(apply(c));
    int refusals = 0;
    for (const std::string& line : lines()) {
        // Searching backwards from position 0 can match only at the start of the line, so this
        // counts lines that begin with the prefix.
        refusals += line.rfind(kRefused, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(refusals, 3) << log.text();
}

TEST_F(ApplyConfigurationTest, ValuesAtTheEdgesOfTheirFieldsAreAccepted) {
    controller.installConfiguration(2, 5);
    Json c = requestConfiguration(5, 2);
    c["sensors"][0]["height"] = 3100;
    c["sensors"][0]["tilt"] = 843;
    c["sensors"][1]["tilt"] = -180;
    c["sensors"][0]["working_mode"] = 31;
    c["sensors"][0]["x"] = 20470;
    // The type is a floating-point number, but the value is whole, so it is accepted, while 100.7
    // is refused in the table above.
    c["sensors"][0]["y"] = 20470.0;  // a whole number written with a fraction part
    c["sensors"][0]["rotation"] = 1023;
    c["time_muting_input_low_3"] = 2550;
    c["restart_timeout"] = 4294967;
    c["area_size_y"] = 65535;
    ASSERT_TRUE(apply(c)) << log.text();
    // 4294967 times 1000 still fits in 32 bits, whose largest value is 4294967295. The next
    // timeout, 4294968, would wrap to a small number and is refused.
    EXPECT_EQ(controller.variables[18], 4294967000u);
    // The position word holds x from bit 21, y from bit 10 and the rotation in the 10 bits below.
    // The shift drops the rotation, and 20470 in steps of 10 gives 2047 for both, which is 11 full
    // bits.
    EXPECT_EQ(controller.variables[36] >> 10, (2047u << 11) | 2047u);
    // Height 3100 in steps of 100 is 31, which fills sensor 1's 5 bits at the top of variable 46.
    EXPECT_EQ((controller.variables[46] >> 25) & 0x1F, 31u);
    // The tilt is stored with 180 added, so that it is never negative: 843 becomes 1023, the
    // largest 10-bit number. This is where the odd upper limit comes from.
    EXPECT_EQ((controller.variables[47] >> 20) & 0x3FF, 1023u);
    // Sensor 2's tilt of -180 becomes 0 in the next 10 bits, which also shows that sensor 1's full
    // field did not run over into it.
    EXPECT_EQ((controller.variables[47] >> 10) & 0x3FF, 0u);
}

// Apply, then read back through the program, for every parameters version.
struct RoundTripCase {
    // The rows lie on both sides of the versions where keys are added: 4 has the keys of version 3
    // but not yet those of version 5.
    uint32_t pv;
    int sensors;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadingBackGivesWhatWasApplied) {
    const RoundTripCase& c = GetParam();
    sim::SimulatedSystem system;
    // Always starts with six sensors, so a row with fewer also shows that the sensors left over
    // from before are no longer reported.
    system.controller.installConfiguration(6, c.pv);
    const Json applied = requestConfiguration(c.pv, c.sensors);
    // The program sets the configuration and answers with what it read back, so a single command
    // covers both directions.
    const sim::RunResult r =
        system.run({"-json-mode"}, Json{{"cmd", "controller_cfg_set"}, {"params", applied}}.dump());
    const Json reply = Json::parse(r.out);
    ASSERT_EQ(reply["success"], true) << r.out;
    const Json& read = reply["params"];
    const std::string hash = reply["config-hash"];
    EXPECT_EQ(read["checksum"], hash);
    EXPECT_EQ(read["cfg_pc_name"], "bench-pc");
    // Goes through the keys that were sent, not those that were read: the reply may hold more,
    // such as settings reported at a version that does not write them. The sensors are compared
    // one by one below, and the PC name was checked above.
    for (const auto& item : applied.items()) {
        if (item.key() != "sensors" && item.key() != "cfg_pc_name") {
            EXPECT_EQ(read[item.key()], item.value()) << item.key();
        }
    }
    // Must stop the test on a difference, because the loop below uses the sent list's positions in
    // the list that was read.
    ASSERT_EQ(read["sensors"].size(), applied["sensors"].size());
    for (size_t i = 0; i < applied["sensors"].size(); ++i) {
        for (const auto& item : applied["sensors"][i].items()) {
            EXPECT_EQ(read["sensors"][i][item.key()], item.value())
                << "sensor " << i + 1 << " " << item.key();
        }
    }
    if (c.sensors > 0) {
        // The scan depth is not sent; the read reports sensor 1's alarm distance there, 1601 in
        // these rows. Without sensors there is nothing to compare it with.
        EXPECT_EQ(read["scan_depth"], applied["sensors"][0]["alarm_distance"]);
    }
    EXPECT_TRUE(system.usb.violations.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, RoundTrip,
                         ::testing::Values(RoundTripCase{0, 3}, RoundTripCase{2, 3},
                                           RoundTripCase{3, 3}, RoundTripCase{4, 6},
                                           RoundTripCase{5, 6}, RoundTripCase{5, 1},
                                           RoundTripCase{5, 0}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             // The name is built from both fields because version 5 appears in
                             // three rows, and a test suite may not have two parameters of the
                             // same name.
                             return "pv" + std::to_string(info.param.pv) + "sensors" +
                                    std::to_string(info.param.sensors);
                         });

// The controller acknowledges every write, but one variable keeps another value: the action
// fails and names the setting, what was sent and what is held.
TEST(VerifyAfterApply, AConfigurationTheControllerDidNotKeepFails) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    const Json sent = requestConfiguration(5, 2);
    // Sensor 2's position word keeps x 2000, y 400, rotation 102 instead of 2010, 400, 102.
    system.controller.keptVariables[37] = (200u << 21) | (40u << 10) | 102u;
    const sim::RunResult r =
        system.run({"-json-mode"}, Json{{"cmd", "controller_cfg_set"}, {"params", sent}}.dump());
    // The program itself ran to its end, so the exit code stays 0; the failed action is told in
    // the reply alone.
    EXPECT_EQ(r.exitCode, 0);
    const Json reply = Json::parse(r.out);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error_code"], "set-configuration-error");
    EXPECT_EQ(reply["params"]["sensors"][1]["x"], 2000);  // the reply shows what is held
    const std::vector<std::string> said = sim::logMessages(r.err);
    // The whole log is compared, so a second setting reported by mistake would fail here too.
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  "Configuration not held: sensor 2 \"x\" was sent as 2010, the controller "
                  "holds 2000",
                  "The controller acknowledged the configuration but holds 1 setting(s) other "
                  "than sent; check the controller, then run the same configuration again",
                  "Nothing was committed: the 29 variable(s) written stay in the controller, "
                  "which uses them until it restarts"}))
        << r.err;
    // The read-back comes before the commit. A word that was not kept is noticed while a restart
    // of the controller still drops the changes.
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 0);

    // Once the store keeps what it is given, the same configuration is held.
    system.controller.keptVariables.clear();
    // Runs on the same simulated system, which still holds the uncommitted values of the first
    // run; these must not stand in the way of a repeat.
    const sim::RunResult again =
        system.run({"-json-mode"}, Json{{"cmd", "controller_cfg_set"}, {"params", sent}}.dump());
    EXPECT_EQ(Json::parse(again.out)["success"], true) << again.err;
}

// A read-back whose version answer is lost still reads what the apply wrote: at the version the
// controller said before the apply, so that every setting written is verified.
TEST(VerifyAfterApply, AReadBackThatLosesTheVersionVerifiesEverySetting) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    // The apply's own question is answered; the read-back's three are lost.
    for (int n = 2; n <= 4; ++n) {
        // Question 1 is the apply's own, and 2 to 4 are the three attempts of the read-back. One
        // loss fewer and a retry would get the version after all, and nothing would be tested.
        system.controller.addFault(CommandCode::GetParametersRevision, n, Fault::LostRequest);
    }
    // Variable 50 (the low muting times, written from version 5 on) keeps another value.
    system.controller.keptVariables[50] = 7;
    const Json sent = requestConfiguration(5, 2);
    const sim::RunResult r =
        system.run({"-json-mode"}, Json{{"cmd", "controller_cfg_set"}, {"params", sent}}.dump());
    const Json reply = Json::parse(r.out);
    EXPECT_EQ(reply["success"], false) << r.err;
    EXPECT_EQ(reply["params"]["param_vers"], 5);
    const std::vector<std::string> said = sim::logMessages(r.err);
    // Searches for one line instead of comparing the whole log, because the same word also gives
    // inputs 2 and 3 other values than were sent.
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "Configuration not held: \"time_muting_input_low_1\" was sent as 100, "
                        "the controller holds 70"),
              said.end())
        << r.err;
}

// The controller keeps 23 bytes of the PC name: a longer one is committed cut, and said so.
TEST(VerifyAfterApply, ALongPcNameIsCommittedCutAndSaidSo) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    Json sent = requestConfiguration(5, 1);
    sent["cfg_pc_name"] = "workshop-laptop-0042.example.org";  // 32 bytes
    const sim::RunResult r =
        system.run({"-json-mode"}, Json{{"cmd", "controller_cfg_set"}, {"params", sent}}.dump());
    const Json reply = Json::parse(r.out);
    // The name that is read back differs from the one sent, yet the action succeeds: a cut name is
    // announced in the log and not counted as a setting the controller failed to hold.
    EXPECT_EQ(reply["success"], true) << r.err;
    EXPECT_EQ(reply["params"]["cfg_pc_name"], "workshop-laptop-0042.ex");
    ASSERT_EQ(system.controller.configurationLog.size(), 1u);
    EXPECT_EQ(system.controller.configurationLog[0].name, "workshop-laptop-0042.ex");
    // This must be the only message, so the cut name may not also be reported as a setting that is
    // not held.
    EXPECT_EQ(sim::logMessages(r.err),
              (std::vector<std::string>{"The configuration was committed under the PC name "
                                        "\"workshop-laptop-0042.ex\": the controller keeps 23 "
                                        "bytes of \"cfg_pc_name\""}));
    // A cut never splits a character: 22 bytes and a two-byte letter give 22 bytes.
    EXPECT_EQ(commitName(std::string(22, 'a') + "\xc3\xa9"), std::string(22, 'a'));
    EXPECT_EQ(commitName("short"), "short");
}

}  // namespace
}  // namespace srx
