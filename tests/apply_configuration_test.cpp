#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LinkFixture.h"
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
    Json c = {{"num_sensors", sensors},        {"sensor_intra_distance", 1300},
              {"alarm_depth", 1700},           {"barrier_length", 3900},
              {"restart_timeout", 7},          {"output1", "diagnostic"},
              {"output2", "muting_fb"},        {"input1", "stop"},
              {"input2", "restart"},           {"input3", "muting2"},
              {"barrier_sensitivity", "high"}, {"restart_sensitivity", "very-high"},
              {"area_size_x", 9000},           {"area_size_y", 5000},
              {"cfg_pc_name", "bench-pc"}};
    if (pv != 0) {
        c["param_vers"] = pv;
    }
    if (pv >= 2) {
        c["country"] = 4;
        c["masking_enable"] = 1;
        c["acc_enable"] = pv >= 3 ? false : true;  // read back as true below 3
    }
    if (pv >= 5) {
        const int low[] = {100, 250, 30};
        const int high[] = {150000, 3000, 2047000};
        const int diff[] = {10, 1310710, 0};
        for (int n = 1; n <= 3; ++n) {
            const std::string i = std::to_string(n);
            c["time_muting_input_low_" + i] = low[n - 1];
            c["time_muting_input_high_" + i] = high[n - 1];
            c["time_muting_input_diff_" + i] = diff[n - 1];
        }
    }
    Json list = Json::array();
    for (int id = 1; id <= sensors; ++id) {
        Json s = {{"id", id},
                  {"group", id % 3},
                  {"x", 1000 * id + 10},
                  {"y", 200 * id},
                  {"rotation", 100 + id},
                  {"alarm_distance", 1600 + id},
                  {"pre_alarm_distance", 600 + id}};
        if (pv >= 3) {
            s["fov"] = id % 2 == 0 ? 50 : 110;
            s["height"] = 100 * (id + 2);
            s["tilt"] = -20 + 7 * id;
        }
        if (pv >= 5) {
            s["working_mode"] = id + 3;
        }
        list.push_back(s);
    }
    c["sensors"] = list;
    return c;
}

std::unique_ptr<SetConfigurationMessage> setRequest(const Json& configuration) {
    const Json request = {{"cmd", "controller_cfg_set"}, {"params", configuration}};
    std::unique_ptr<InputMessage> message = createInputMessage(request.dump().c_str());
    return std::unique_ptr<SetConfigurationMessage>(
        dynamic_cast<SetConfigurationMessage*>(message.release()));
}

class ApplyConfigurationTest : public ConnectedLinkFixture {
  protected:
    bool apply(const Json& configuration, bool simulatedSensors = false) {
        const auto request = setRequest(configuration);
        hash.clear();
        return request != nullptr &&
               applyConfiguration(false, simulatedSensors, *request, reply, link, hash);
    }
    std::vector<int> variablesWritten() const {
        std::vector<int> indices;
        for (const auto& r : controller.received()) {
            if (r.frame.code == static_cast<uint8_t>(CommandCode::SetVariable)) {
                indices.push_back(r.frame.payload[0]);
            }
        }
        return indices;
    }
    GetConfigurationReplyMessage reply;
    std::string hash;
};

TEST_F(ApplyConfigurationTest, FieldOfViewSlotCarriesTheSensitivities) {
    controller.installConfiguration(2, 3);
    controller.variables[45] = 0x3FFFFFFFu;  // every slot full: only sensor 1's may change
    Json c = requestConfiguration(3, 2);
    c["barrier_sensitivity"] = "normal";
    c["restart_sensitivity"] = "normal";
    c["sensors"][0]["fov"] = 50;
    ASSERT_TRUE(apply(c)) << log.text();
    EXPECT_EQ((controller.variables[45] >> 25) & 0x1F, 21u);
    // Sensor 2 (fov 50) gets the same sensitivities; sensors 3 to 6 keep their slots.
    EXPECT_EQ(controller.variables[45] & 0x01FFFFFFu, (21u << 20) | 0xFFFFFu);
}

TEST_F(ApplyConfigurationTest, AbsentSensitivitiesKeepTheBitsTheControllerHolds) {
    controller.installConfiguration(1, 3);
    controller.variables[45] = 10u << 25;  // high (8) and restart high (2), fov 110
    Json c = requestConfiguration(3, 1);
    c.erase("barrier_sensitivity");
    c.erase("restart_sensitivity");
    c["sensors"][0]["fov"] = 50;
    ASSERT_TRUE(apply(c)) << log.text();
    EXPECT_EQ(controller.variables[45] >> 25, 11u);
    EXPECT_EQ(controller.variables[16], 102u);  // left as it was
    EXPECT_EQ(controller.variables[17], 2u);
}

TEST_F(ApplyConfigurationTest, WritesInTheDocumentedOrderThenCommitsAndFixesAngles) {
    controller.installConfiguration(1, 5);
    ASSERT_TRUE(apply(requestConfiguration(5, 1))) << log.text();
    EXPECT_EQ(variablesWritten(),
              (std::vector<int>{12, 13, 15, 14, 18, 23, 24, 20, 21, 22, 16, 17, 42, 43,
                                44, 50, 51, 52, 53, 35, 25, 36, 0,  1,  45, 46, 47, 49}));
    EXPECT_EQ(controller.variables[18], 7000u);
    EXPECT_EQ(controller.variables[25], 3u);  // group 1 stored as 3
    EXPECT_EQ(controller.variables[50], 10u + 25u * 256 + 3u * 65536);
    EXPECT_EQ(controller.variables[53], (2047u << 17) + 0u);
    ASSERT_EQ(controller.configurationLog.size(), 1u);
    EXPECT_EQ(controller.configurationLog[0].name, "bench-pc");
    EXPECT_EQ(controller.angleFixes, 2);
    EXPECT_FALSE(hash.empty());
    EXPECT_TRUE(reply.success);
    // The two angle fixes are 200 ms apart.
    std::vector<uint64_t> fixes;
    for (const auto& r : controller.received()) {
        if (r.frame.code == static_cast<uint8_t>(CommandCode::FixAngle)) {
            fixes.push_back(r.atMs);
        }
    }
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(fixes[1] - fixes[0], 20u + 100 + 1 + 200);
}

TEST_F(ApplyConfigurationTest, WithoutParametersVersionOnlyTheCommonSettingsAreWritten) {
    controller.installConfiguration(1, 0);
    Json c = requestConfiguration(0, 1);
    c["sensors"][0]["tilt"] = 5000;  // neither required nor written, so not checked either
    ASSERT_TRUE(apply(c)) << log.text();
    for (int index : variablesWritten()) {
        EXPECT_TRUE(index < 42) << index;
    }
}

TEST_F(ApplyConfigurationTest, SimulatedSensorsAreCheckedButNotWritten) {
    controller.installConfiguration(2, 5);
    Json c = requestConfiguration(5, 2);
    c["sensors"][1]["x"] = 99999;  // not written, so no field to spill over
    ASSERT_TRUE(apply(c, true)) << log.text();
    const std::vector<int> written = variablesWritten();
    EXPECT_EQ(std::count(written.begin(), written.end(), 15), 0);
    const std::set<int> perSensor = {0, 1, 2, 3, 25, 26, 36, 37, 45, 46, 47, 49};
    for (int index : written) {
        EXPECT_EQ(perSensor.count(index), 0u) << index;
    }
    EXPECT_EQ(controller.configurationLog.size(), 1u);
    EXPECT_EQ(controller.angleFixes, 2);

    c["sensors"][1].erase("rotation");
    EXPECT_FALSE(apply(c, true));
    EXPECT_TRUE(logged("Sensor has invalid parameters or id"));
}

TEST_F(ApplyConfigurationTest, EmptySensorListGoesStraightToCommit) {
    controller.installConfiguration(0, 5);
    ASSERT_TRUE(apply(requestConfiguration(5, 0)));
    EXPECT_EQ(controller.configurationLog.size(), 1u);
}

TEST(ApplyConfigurationMock, WritesNothingAndGivesTheTestHash) {
    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller(clock.time);
    sim::FrameSeamBridge bridge(controller, clock.time);
    ComManager link(bridge);
    GetConfigurationReplyMessage reply;
    std::string hash;
    const auto request = setRequest(Json::object());
    ASSERT_TRUE(applyConfiguration(true, false, *request, reply, link, hash));
    EXPECT_EQ(hash, "test-hash");
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(bridge.writes, 0);
}

struct FailureCase {
    const char* name;
    uint32_t pv;
    std::function<void(Json&)> change;
    std::function<void(SimulatedController&)> arrange;
    std::string line;  // level-0 line; "" for none of the apply's own
    bool committed;
};

class ApplyFailure : public ApplyConfigurationTest,
                     public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ApplyFailure, EndsWithItsLineAndNothingCommitted) {
    const FailureCase& c = GetParam();
    controller.installConfiguration(2, c.pv);
    Json configuration = requestConfiguration(c.pv, 2);
    if (c.change) {
        c.change(configuration);
    }
    if (c.arrange) {
        c.arrange(controller);
    }
    EXPECT_FALSE(apply(configuration));
    for (const char* line :
         {"No sensors provided", "Number of sensors mismatch", "Sensor has invalid group or id",
          "Sensor has invalid parameters or id", "Cannot commit variables", "Cannot fix angle"}) {
        EXPECT_EQ(logged(line), c.line == line) << line;
    }
    EXPECT_EQ(controller.count(CommandCode::Commit) > 0 && controller.configurationLog.size() == 1,
              c.committed);
    EXPECT_TRUE(hash.empty());
    EXPECT_FALSE(reply.success);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ApplyFailure,
    ::testing::Values(
        FailureCase{
            "writeFails", 5, nullptr,
            [](SimulatedController& s) { s.addFault(CommandCode::SetVariable, 0, Fault::NoReply); },
            "", false},
        FailureCase{"countryMissing", 2, [](Json& c) { c.erase("country"); }, nullptr, "", false},
        FailureCase{"accMissing", 3, [](Json& c) { c.erase("acc_enable"); }, nullptr, "", false},
        FailureCase{"mutingMissing", 5, [](Json& c) { c.erase("time_muting_input_diff_2"); },
                    nullptr, "", false},
        FailureCase{"noSensors", 5, [](Json& c) { c.erase("sensors"); }, nullptr,
                    "No sensors provided", false},
        FailureCase{"sensorsNotAnArray", 5, [](Json& c) { c["sensors"] = Json::object(); }, nullptr,
                    "No sensors provided", false},
        FailureCase{"countMismatch", 5, [](Json& c) { c["num_sensors"] = 3; }, nullptr,
                    "Number of sensors mismatch", false},
        FailureCase{"countAbsent", 5, [](Json& c) { c.erase("num_sensors"); }, nullptr,
                    "Number of sensors mismatch", false},
        FailureCase{"groupMissing", 5, [](Json& c) { c["sensors"][0].erase("group"); }, nullptr,
                    "Sensor has invalid group or id", false},
        FailureCase{"idMissing", 5, [](Json& c) { c["sensors"][1].erase("id"); }, nullptr,
                    "Sensor has invalid group or id", false},
        FailureCase{"rotationMissing", 0, [](Json& c) { c["sensors"][1].erase("rotation"); },
                    nullptr, "Sensor has invalid parameters or id", false},
        FailureCase{"tiltMissing", 3, [](Json& c) { c["sensors"][0].erase("tilt"); }, nullptr,
                    "Sensor has invalid parameters or id", false},
        FailureCase{"workingModeMissing", 5, [](Json& c) { c["sensors"][1].erase("working_mode"); },
                    nullptr, "Sensor has invalid parameters or id", false},
        FailureCase{
            "commitFails", 5, nullptr,
            [](SimulatedController& s) { s.addFault(CommandCode::Commit, 0, Fault::NoReply); },
            "Cannot commit variables", false},
        FailureCase{
            "angleFixFails", 5, nullptr,
            [](SimulatedController& s) { s.addFault(CommandCode::FixAngle, 0, Fault::NoReply); },
            "Cannot fix angle", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ApplyConfigurationTest, SecondSensorLackingRotationLeavesTheFirstWrittenUncommitted) {
    controller.installConfiguration(2, 0);
    Json c = requestConfiguration(0, 2);
    c["sensors"][1].erase("rotation");
    EXPECT_FALSE(apply(c));
    EXPECT_EQ(controller.variables[36], (101u << 21) | (20u << 10) | 101u);
    EXPECT_EQ(controller.variables[0], 1601u);
    EXPECT_EQ(controller.variables[12], 2u);
    EXPECT_EQ(controller.count(CommandCode::Commit), 0);
}

struct RangeCase {
    const char* name;
    uint32_t pv;
    const char* pointer;
    Json value;
    std::string line;
};

class RangeRefusal : public ApplyConfigurationTest,
                     public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeRefusal, RefusedBeforeAnythingIsWritten) {
    const RangeCase& c = GetParam();
    controller.installConfiguration(2, c.pv);
    Json configuration = requestConfiguration(c.pv, 2);
    configuration[Json::json_pointer(c.pointer)] = c.value;
    EXPECT_FALSE(apply(configuration));
    EXPECT_TRUE(controller.received().empty());
    EXPECT_TRUE(logged("Configuration refused: " + c.line)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RangeRefusal,
    ::testing::Values(
        RangeCase{"heightSpills", 3, "/sensors/1/height", 3101,
                  "sensor 2 \"height\" is 3101, outside 0..3100"},
        RangeCase{"workingModeSpills", 5, "/sensors/0/working_mode", 32,
                  "sensor 1 \"working_mode\" is 32, outside 0..31"},
        RangeCase{"tiltBelow", 3, "/sensors/0/tilt", -181,
                  "sensor 1 \"tilt\" is -181, outside -180..843"},
        RangeCase{"tiltAbove", 3, "/sensors/0/tilt", 844,
                  "sensor 1 \"tilt\" is 844, outside -180..843"},
        RangeCase{"lowMutingSpills", 5, "/time_muting_input_low_2", 2551,
                  "\"time_muting_input_low_2\" is 2551, outside 0..2550"},
        RangeCase{"highMutingCut", 5, "/time_muting_input_high_1", 2048000,
                  "\"time_muting_input_high_1\" is 2048000, outside 0..2047999"},
        RangeCase{"diffMutingCut", 5, "/time_muting_input_diff_3", 1310720,
                  "\"time_muting_input_diff_3\" is 1310720, outside 0..1310719"},
        RangeCase{"xCut", 0, "/sensors/0/x", 20471, "sensor 1 \"x\" is 20471, outside 0..20470"},
        RangeCase{"xFractionCut", 0, "/sensors/0/x", 20471.5,
                  "sensor 1 \"x\" is 20471.5, outside 0..20470"},
        RangeCase{"yCut", 0, "/sensors/1/y", 20480, "sensor 2 \"y\" is 20480, outside 0..20470"},
        RangeCase{"rotationCut", 0, "/sensors/0/rotation", 1024,
                  "sensor 1 \"rotation\" is 1024, outside 0..1023"},
        RangeCase{"areaCut", 0, "/area_size_x", 65536,
                  "\"area_size_x\" is 65536, outside 0..65535"},
        RangeCase{"restartTimeoutWraps", 0, "/restart_timeout", 4294968,
                  "\"restart_timeout\" is 4294968, outside 0..4294967"},
        RangeCase{"idZero", 0, "/sensors/0/id", 0, "sensor 0 \"id\" is 0, outside 1..6"},
        RangeCase{"idSeven", 0, "/sensors/1/id", 7, "sensor 7 \"id\" is 7, outside 1..6"},
        RangeCase{"negativeDistance", 0, "/sensors/0/alarm_distance", -1,
                  "sensor 1 \"alarm_distance\" is -1, outside 0..4294967295"},
        RangeCase{"distanceBeyond32Bits", 0, "/sensors/0/pre_alarm_distance", 4294967296ll,
                  "sensor 1 \"pre_alarm_distance\" is 4294967296, outside 0..4294967295"},
        RangeCase{"negativeGroup", 0, "/sensors/1/group", -1,
                  "sensor 2 \"group\" is -1, outside 0..4294967295"},
        RangeCase{"groupBeyond32Bits", 0, "/sensors/0/group", 4294967296ll,
                  "sensor 1 \"group\" is 4294967296, outside 0..4294967295"},
        RangeCase{"maskingBelow32Bits", 2, "/masking_enable", -2147483649ll,
                  "\"masking_enable\" is -2147483649, outside -2147483648..4294967295"},
        RangeCase{"unknownBarrierName", 0, "/barrier_sensitivity", "medium",
                  "\"barrier_sensitivity\" is \"medium\"; accepted is \"very-high\", \"high\" or "
                  "\"normal\""},
        RangeCase{"restartNameInAnotherCase", 0, "/restart_sensitivity", "High",
                  "\"restart_sensitivity\" is \"High\"; accepted is \"very-high\", \"high\" or "
                  "\"normal\""},
        RangeCase{"unknownInputName", 0, "/input2", "Stop",
                  "\"input2\" is \"Stop\"; accepted is \"not-configured\", \"stop\", \"restart\", "
                  "\"muting1\", \"muting2\" or \"muting3\""},
        RangeCase{"outputCode", 0, "/output1", 1,
                  "\"output1\" is 1; accepted is \"not-configured\", \"pre-alarm\", \"muting_fb\" "
                  "or \"diagnostic\""},
        RangeCase{"fovNeitherNarrowNorWide", 3, "/sensors/1/fov", 60,
                  "sensor 2 \"fov\" is 60; accepted is 50 or 110"},
        RangeCase{"negativeCount", 0, "/num_sensors", -2,
                  "\"num_sensors\" is -2, outside 0..4294967295"},
        RangeCase{"negativeCountry", 2, "/country", -1,
                  "\"country\" is -1, outside 0..4294967295"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// What would be passed over while the request reported success is refused before any write.
TEST_F(ApplyConfigurationTest, HalfAnAreaAndTwoEntriesForOneSensorAreRefused) {
    controller.installConfiguration(2, 5);
    Json alone = requestConfiguration(5, 2);
    alone.erase("area_size_y");
    EXPECT_FALSE(apply(alone));
    EXPECT_TRUE(
        logged("Configuration refused: \"area_size_x\" is given without \"area_size_y\"; "
               "give both or neither"))
        << log.text();
    Json twice = requestConfiguration(5, 2);
    twice["sensors"][1]["id"] = 1;
    EXPECT_FALSE(apply(twice));
    EXPECT_TRUE(logged("Configuration refused: two sensors have \"id\" 1")) << log.text();
    EXPECT_TRUE(controller.received().empty());
}

TEST_F(ApplyConfigurationTest, ValuesAtTheEdgesOfTheirFieldsAreAccepted) {
    controller.installConfiguration(2, 5);
    Json c = requestConfiguration(5, 2);
    c["sensors"][0]["height"] = 3100;
    c["sensors"][0]["tilt"] = 843;
    c["sensors"][1]["tilt"] = -180;
    c["sensors"][0]["working_mode"] = 31;
    c["sensors"][0]["x"] = 20470;
    c["sensors"][0]["rotation"] = 1023;
    c["time_muting_input_low_3"] = 2550;
    c["restart_timeout"] = 4294967;
    c["area_size_y"] = 65535;
    ASSERT_TRUE(apply(c)) << log.text();
    EXPECT_EQ(controller.variables[18], 4294967000u);
    EXPECT_EQ((controller.variables[46] >> 25) & 0x1F, 31u);
    EXPECT_EQ((controller.variables[47] >> 20) & 0x3FF, 1023u);
    EXPECT_EQ((controller.variables[47] >> 10) & 0x3FF, 0u);
}

// Apply, then read back through the program, for every parameters version.
struct RoundTripCase {
    uint32_t pv;
    int sensors;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadingBackGivesWhatWasApplied) {
    const RoundTripCase& c = GetParam();
    sim::SimulatedSystem system;
    system.controller.installConfiguration(6, c.pv);
    const Json applied = requestConfiguration(c.pv, c.sensors);
    const sim::RunResult r =
        system.run({"-json-mode"}, Json{{"cmd", "controller_cfg_set"}, {"params", applied}}.dump());
    const Json reply = Json::parse(r.out);
    ASSERT_EQ(reply["success"], true) << r.out;
    const Json& read = reply["params"];
    const std::string hash = reply["config-hash"];
    EXPECT_EQ(read["checksum"], hash);
    EXPECT_EQ(read["cfg_pc_name"], "bench-pc");
    for (const auto& item : applied.items()) {
        if (item.key() != "sensors" && item.key() != "cfg_pc_name") {
            EXPECT_EQ(read[item.key()], item.value()) << item.key();
        }
    }
    ASSERT_EQ(read["sensors"].size(), applied["sensors"].size());
    for (size_t i = 0; i < applied["sensors"].size(); ++i) {
        for (const auto& item : applied["sensors"][i].items()) {
            EXPECT_EQ(read["sensors"][i][item.key()], item.value())
                << "sensor " << i + 1 << " " << item.key();
        }
    }
    if (c.sensors > 0) {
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
                             return "pv" + std::to_string(info.param.pv) + "sensors" +
                                    std::to_string(info.param.sensors);
                         });

}  // namespace
}  // namespace srx
