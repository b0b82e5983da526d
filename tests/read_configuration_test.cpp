#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "config/ConfigurationKeys.h"
#include "config/ReadConfiguration.h"

namespace srx {
namespace {

using sim::Fault;
using Json = nlohmann::json;

// Shared by the plain tests and both parameterized suites. The order of calls matters:
// variablesRead() looks at what the controller has received so far, so it tells something about a
// read only after read() has run.
class ReadConfigurationTest : public ConnectedLinkFixture {
  protected:
    // The configuration as the JSON reply would carry it; null when the read failed.
    Json read(bool simulatedSensors = false) {
        SystemConfiguration held;
        if (!readConfiguration(false, simulatedSensors, held, link)) {
            // Null keeps a failed read apart from a configuration that merely lacks some keys;
            // callers check is_null() before looking at single keys.
            return Json();
        }
        Json params;
        held.toJson(params);
        return params;
    }
    // Collects the index carried in the first payload byte of each GetVariable request. Being a
    // set, it drops order and repeats, so a retried variable counts once; a test about order has
    // to walk received() itself.
    std::set<int> variablesRead() const {
        std::set<int> indices;
        for (const auto& r : controller.received()) {
            if (r.frame.code == static_cast<uint8_t>(CommandCode::GetVariable)) {
                indices.insert(r.frame.payload[0]);
            }
        }
        return indices;
    }
};

struct DecodingCase {
    const char* name;
    // Must be large enough for the sensor named in the pointer to exist: /sensors/5/working_mode
    // needs 6.
    int sensors;
    uint8_t index;
    // The raw 32-bit word as the controller stores it, often several packed fields, so one value
    // can serve several cases.
    uint32_t value;
    const char* pointer;  // JSON pointer into the configuration
    Json expected;        // null: the key is absent
};

class Decoding : public ReadConfigurationTest,
                 public ::testing::WithParamInterface<DecodingCase> {};

// Lays one raw value over an otherwise ordinary version 5 configuration, so the key under test
// depends on that override while the rest of the read goes through normally.
TEST_P(Decoding, GivesTheKeyItsValue) {
    const DecodingCase& c = GetParam();
    controller.installConfiguration(c.sensors, 5);
    controller.variables[c.index] = c.value;
    // The password flag is the controller's own: it says whether a password is set.
    if (c.index == sim::SimulatedController::kPasswordFlagVariable) {
        controller.passwordDefined = c.value == 1;
    }
    const Json params = read();
    ASSERT_FALSE(params.is_null()) << log.text();
    const Json::json_pointer pointer(c.pointer);
    // A null expectation means the key is missing altogether, not present with a null value.
    if (c.expected.is_null()) {
        EXPECT_FALSE(params.contains(pointer)) << params.dump();
    } else {
        // Has to be fatal: at() throws when the pointer leads nowhere.
        ASSERT_TRUE(params.contains(pointer)) << params.dump();
        EXPECT_EQ(params.at(pointer), c.expected);
    }
}

// Packed words: 188917955 is 180<<20 | 170<<10 | 195, and less 180 each gives tilts 0, -10 and 15.
// 1310740 is 20<<16 | 20, giving 200, 0 and 200 in steps of 10. 524292000 is 8000<<16 | 4000, the
// two area sizes. A timeout of 5500 gives 5, so the fraction is dropped. The two fov words differ
// only in bit 25. Unknown sensitivities fall back to a named level, whereas unknown input and
// output functions leave their key out. Variable 0 feeds both scan_depth and the first sensor's
// alarm_distance.
INSTANTIATE_TEST_SUITE_P(
    Variables, Decoding,
    ::testing::Values(
        DecodingCase{"positionX", 1, 36, 419532800, "/sensors/0/x", 2000},
        DecodingCase{"positionY", 1, 36, 419532800, "/sensors/0/y", 1000},
        DecodingCase{"positionRotation", 1, 36, 419532800, "/sensors/0/rotation", 0},
        DecodingCase{"tiltSensor1", 3, 47, 188917955, "/sensors/0/tilt", 0},
        DecodingCase{"tiltSensor2", 3, 47, 188917955, "/sensors/1/tilt", -10},
        DecodingCase{"tiltSensor3", 3, 47, 188917955, "/sensors/2/tilt", 15},
        DecodingCase{"tiltSensor4", 4, 48, 175u << 20, "/sensors/3/tilt", -5},
        DecodingCase{"mutingHigh", 1, 51, 26214440, "/time_muting_input_high_1", 200000},
        DecodingCase{"mutingDiff", 1, 51, 26214440, "/time_muting_input_diff_1", 400},
        DecodingCase{"mutingLow1", 1, 50, 1310740, "/time_muting_input_low_1", 200},
        DecodingCase{"mutingLow2", 1, 50, 1310740, "/time_muting_input_low_2", 0},
        DecodingCase{"mutingLow3", 1, 50, 1310740, "/time_muting_input_low_3", 200},
        DecodingCase{"areaX", 1, 35, 524292000, "/area_size_x", 8000},
        DecodingCase{"areaY", 1, 35, 524292000, "/area_size_y", 4000},
        DecodingCase{"restartTimeout", 1, 18, 5500, "/restart_timeout", 5},
        DecodingCase{"barrierFallback", 1, 16, 7, "/barrier_sensitivity", "very-high"},
        DecodingCase{"restartFallback", 1, 17, 9, "/restart_sensitivity", "high"},
        DecodingCase{"outputUnknown", 1, 23, 9, "/output1", nullptr},
        DecodingCase{"inputUnknown", 1, 22, 6, "/input3", nullptr},
        DecodingCase{"inputStop", 1, 20, 1, "/input1", "stop"},
        DecodingCase{"passwordFlagSet", 1, 33, 1, "/password_set", true},
        DecodingCase{"passwordFlagClear", 1, 33, 0, "/password_set", false},
        DecodingCase{"accFlagOtherThanOne", 1, 44, 2, "/acc_enable", false},
        DecodingCase{"fovNarrow", 1, 45, 21u << 25, "/sensors/0/fov", 50},
        DecodingCase{"fovWide", 1, 45, 20u << 25, "/sensors/0/fov", 110},
        DecodingCase{"heightSlot", 2, 46, 31u << 20, "/sensors/1/height", 3100},
        DecodingCase{"workingModeSlot", 6, 49, 7u, "/sensors/5/working_mode", 7},
        DecodingCase{"scanDepth", 1, 0, 1234, "/scan_depth", 1234},
        DecodingCase{"sensorOneAlarmDistance", 1, 0, 1234, "/sensors/0/alarm_distance", 1234},
        DecodingCase{"sensorGroupStored", 2, 26, 3, "/sensors/1/group", 1}),
    [](const ::testing::TestParamInfo<DecodingCase>& info) { return info.param.name; });

struct VersionCase {
    uint32_t pv;
    std::vector<std::string> present;  // JSON pointers
    std::vector<std::string> absent;
    // Indices that must have been requested at least once; unreadVariables must not have been
    // requested at all.
    std::vector<int> readVariables;
    std::vector<int> unreadVariables;
};

class ParametersVersion : public ReadConfigurationTest,
                          public ::testing::WithParamInterface<VersionCase> {};

// Checks the JSON and the traffic separately, because a key may be present through a default
// although its variable was never requested.
TEST_P(ParametersVersion, GatesTheVariablesAndTheirDefaults) {
    const VersionCase& c = GetParam();
    controller.installConfiguration(2, c.pv);
    const Json params = read();
    ASSERT_FALSE(params.is_null()) << log.text();
    for (const std::string& p : c.present) {
        EXPECT_TRUE(params.contains(Json::json_pointer(p))) << p;
    }
    for (const std::string& p : c.absent) {
        EXPECT_FALSE(params.contains(Json::json_pointer(p))) << p;
    }
    const std::set<int> read = variablesRead();
    for (int index : c.readVariables) {
        EXPECT_EQ(read.count(index), 1u) << index;
    }
    for (int index : c.unreadVariables) {
        EXPECT_EQ(read.count(index), 0u) << index;
    }
}

// Versions add variables in steps: 42 and 43 are read at 2, 44 to 47 at 3, and 49 to 53 at 5. At
// version 0 country, masking_enable and acc_enable still appear, filled from defaults. Variable 48
// stays unread even at 5 because it holds the tilt from the fourth sensor on, and only two are
// installed.
INSTANTIATE_TEST_SUITE_P(
    Versions, ParametersVersion,
    ::testing::Values(
        VersionCase{0,
                    {"/country", "/masking_enable", "/acc_enable", "/time_muting_input_low_1"},
                    {"/param_vers", "/sensors/0/fov", "/sensors/0/height", "/sensors/0/tilt",
                     "/sensors/0/working_mode"},
                    {33, 12, 13, 0, 15, 14, 18, 23, 24, 20, 21, 22, 16, 17, 1, 35},
                    {42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53}},
        VersionCase{2,
                    {"/param_vers", "/country"},
                    {"/sensors/0/fov", "/sensors/1/tilt"},
                    {42, 43},
                    {44, 45, 46, 47, 49, 50}},
        VersionCase{3,
                    {"/sensors/0/fov", "/sensors/0/height", "/sensors/1/tilt"},
                    {"/sensors/0/working_mode"},
                    {44, 45, 46, 47},
                    {49, 50, 51}},
        VersionCase{4, {"/sensors/1/tilt"}, {"/sensors/1/working_mode"}, {44}, {49, 50}},
        VersionCase{5, {"/sensors/1/working_mode"}, {}, {49, 50, 51, 52, 53}, {48}}));

// Parameters version 0 marks the controller as pre-production: its revisions become a fixed text
// and the options it does not offer take fixed defaults instead of being requested.
TEST_F(ReadConfigurationTest, PreProductionControllerTakesTheDefaults) {
    controller.installConfiguration(1, 0);
    const Json params = read();
    EXPECT_EQ(params["firmware_vers"], "pre-production");
    EXPECT_EQ(params["hardware_vers"], "pre-production");
    EXPECT_EQ(params["country"], 1);
    EXPECT_EQ(params["masking_enable"], 3);
    EXPECT_EQ(params["acc_enable"], true);
    for (const char* key :
         {"time_muting_input_low_2", "time_muting_input_high_3", "time_muting_input_diff_1"}) {
        EXPECT_EQ(params[key], 0) << key;
    }
    EXPECT_TRUE(logged("Connected to a pre-production fw whose configuration version is unknown"));
    EXPECT_EQ(controller.count(CommandCode::GetRevision), 2);  // the sensor's two, none of its own
}

TEST_F(ReadConfigurationTest, ControllerIdentityAndSensorsInOrder) {
    controller.installConfiguration(2, 5);
    const Json params = read();
    EXPECT_EQ(params["param_vers"], 5);
    EXPECT_EQ(params["firmware_vers"], "2.5");
    EXPECT_EQ(params["hardware_vers"], "1.0");
    EXPECT_EQ(params["controller_id"], "AB123");
    EXPECT_EQ(params["checksum"], "abcd");
    EXPECT_EQ(params["cfg_pc_name"], "Test-PC");
    EXPECT_EQ(params["firmware_updt_timestamp"], "01234567890");
    ASSERT_EQ(params["sensors"].size(), 2u);
    EXPECT_EQ(params["sensors"][1]["id"], 2);
    EXPECT_EQ(params["sensors"][1]["firmware_vers"], "1.2");
    EXPECT_EQ(params["sensors"][1]["serial_number"], "AB125");
    EXPECT_TRUE(logged("Number of sensors 2"));
    // The controller-wide variables come in the key table's order, then sensor 1's: each
    // variable once per record, when its first key comes (x, y and rotation share one).
    std::vector<int> order;
    for (const auto& r : controller.received()) {
        if (r.frame.code == static_cast<uint8_t>(CommandCode::GetVariable)) {
            order.push_back(r.frame.payload[0]);
        }
    }
    std::vector<int> head;
    const auto inTableOrder = [&head](const std::vector<ConfigurationKey>& keys, uint32_t id) {
        std::set<int> asked;
        for (const ConfigurationKey& key : keys) {
            VariableField field;
            if (key.codec != Codec::None && readAt(key, 5) && key.locate(id, field) &&
                asked.insert(field.index).second) {
                head.push_back(field.index);
            }
        }
    };
    inTableOrder(configurationKeys().controller, 0);
    inTableOrder(configurationKeys().sensor, 1);
    // The password flag first, then the count the sensors are read by.
    ASSERT_GE(head.size(), 4u);
    EXPECT_EQ(head[0], 33);
    EXPECT_EQ(head[1], 12);
    ASSERT_GE(order.size(), head.size());
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + head.size()), head);
}

// The key must be there with an empty array, not missing or null.
TEST_F(ReadConfigurationTest, NoSensorsGiveAnEmptyArray) {
    controller.installConfiguration(0, 5);
    EXPECT_EQ(read()["sensors"], Json::array());
}

// The number of entries still follows the controller's two sensors, but each entry holds only an
// id, group 1 and placeholder revisions.
TEST_F(ReadConfigurationTest, SimulatedSensorsAreInventedNotRead) {
    controller.installConfiguration(2, 5);
    const Json params = read(true);
    EXPECT_EQ(params["sensors"], Json::parse(R"([
        {"firmware_vers":"pre-production","group":1,"hardware_vers":"pre-production","id":1},
        {"firmware_vers":"pre-production","group":1,"hardware_vers":"pre-production","id":2}])"));
    const std::set<int> read = variablesRead();
    // Group, position and the other per-sensor variables of both sensors, including the packed
    // words they share.
    for (int index : {25, 26, 36, 37, 2, 3, 45, 46, 47, 49}) {
        EXPECT_EQ(read.count(index), 0u) << index;
    }
}

TEST_F(ReadConfigurationTest, ACountAboveSixReadsSixSensors) {
    controller.installConfiguration(6, 5);
    // Variable 12 is the sensor count. It is raised after six sensors are installed, so the
    // reported number stays 9 while the list stops at six.
    controller.variables[12] = 9;
    const Json params = read();
    EXPECT_EQ(params["num_sensors"], 9);
    ASSERT_EQ(params["sensors"].size(), 6u);
    EXPECT_EQ(params["sensors"][5]["id"], 6);
}

// One unanswered revision request costs the sensor both revision texts but does not end the read:
// its serial number and position are still filled in.
TEST_F(ReadConfigurationTest, SensorWhoseRevisionsFailIsListedWithNotAvailable) {
    controller.installConfiguration(1, 0);  // no controller revision read
    controller.addFault(CommandCode::GetRevision, 0, Fault::NoReply);
    const Json params = read();
    ASSERT_EQ(params["sensors"].size(), 1u);
    EXPECT_EQ(params["sensors"][0]["firmware_vers"], "n.a.");
    EXPECT_EQ(params["sensors"][0]["hardware_vers"], "n.a.");
    EXPECT_EQ(params["sensors"][0]["serial_number"], "AB124");
    EXPECT_EQ(params["sensors"][0]["x"], 1200);
}

TEST_F(ReadConfigurationTest, AFatalReadLeavesTheReplyAsItWas) {
    controller.installConfiguration(1, 5);
    // Variable 13 is the third variable read; all three of its attempts go unanswered.
    for (int n = 3; n <= 5; ++n) {
        controller.addFault(CommandCode::GetVariable, n, Fault::NoReply);
    }
    SystemConfiguration read;
    // A value set beforehand shows whether a failed read touches the caller's object.
    read.setCountry(77);
    EXPECT_FALSE(readConfiguration(false, false, read, link));
    uint32_t country = 0;
    EXPECT_TRUE(read.getCountry(country));
    EXPECT_EQ(country, 77u);
    // Still the one seeded value, so nothing gathered before the failure was left behind.
    EXPECT_EQ(read.values().size(), 1u);
}

// The upper 16 bits come before the dot and the lower 16 after it: 65538 is 1<<16 | 2, hence 1.2.
// With all bits set, signed halves would print -1 instead of 65535.
TEST(FormatRevision, HighAndLowHalvesUnsigned) {
    EXPECT_EQ(formatRevision(65538), "1.2");
    EXPECT_EQ(formatRevision(0xFFFFFFFFu), "65535.65535");
    EXPECT_EQ(formatRevision(0), "0.0");
}

TEST(MockConfiguration, IsTheSampleSystem) {
    sim::ScopedLogCapture log;
    // Declared ahead of the controller, the bridge and the link, since each of these is built from
    // the ones before it.
    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller(clock.time);
    sim::FrameSeamBridge bridge(controller, clock.time);
    ComManager link(bridge);  // never connected: mock mode must not need it
    SystemConfiguration read;
    ASSERT_TRUE(readConfiguration(true, false, read, link));
    Json params;
    read.toJson(params);
    EXPECT_EQ(params["sensors"][0]["group"], 1);
    EXPECT_FALSE(params["sensors"][0].contains("serial_number"));
    EXPECT_EQ(params["checksum"], "abcd1234");
    // Proves that the sample came from the program itself: not a single frame reached the
    // controller.
    EXPECT_TRUE(controller.received().empty());
}

}  // namespace
}  // namespace srx
