/*
 * Exercises the JSON side of the system and sensor configurations, and the tables that name fault
 * codes. A configuration takes JSON through fromJson or values through its setters, and the tests
 * look at what toJson, getString or the typed getters give back. The cases pin the conversions
 * between the two: offsets, fallbacks, dropped keys and type errors. The table-driven cases
 * compare exact text, while the sensor parsing test counts log messages and so depends on the
 * process-wide logger being set up and reset around it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/FaultCodes.h"
#include "config/SystemConfiguration.h"
#include "harness/VirtualTime.h"
#include "messages/OutputMessage.h"
#include "util/Logger.h"

namespace srx {
namespace {

using Json = nlohmann::json;

// A request's configuration object and what the reply serialises from it.
struct RoundTrip {
    // Becomes the suffix of the generated test name, so it must be unique among the rows and hold
    // only characters that GoogleTest accepts there.
    const char* name;
    std::string in;
    // Compared as exact text. Keys stand in alphabetical order because the JSON library's default
    // object type is sorted, whatever order the input had.
    std::string out;
};

class ConfigurationJson : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ConfigurationJson, SerialisesTheKnownKeys) {
    SystemConfiguration config;
    ASSERT_TRUE(config.fromJson(Json::parse(GetParam().in)));
    // Starts as JSON null. The "empty" row expects "{}", so toJson has to make it an object even
    // when there is nothing to write.
    Json out;
    config.toJson(out);
    EXPECT_EQ(dumpCompact(out), GetParam().out);
}

// Several rows pin conversions that are easy to break. A numeric password_set comes out inverted
// (0 gives true, 1 gives false) while a boolean passes unchanged. For acc_enable, 1 gives true but
// 2 gives false. A masking_enable of 4294967295 comes out as -1, the same 32 bits read as signed.
// An empty sensors array is kept but an object in its place is dropped, and a sensor left with no
// known key becomes null, so its position in the array survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationJson,
    ::testing::Values(
        RoundTrip{"empty", "{}", "{}"},
        RoundTrip{"paramVersZeroLeftOut", R"({"param_vers":0,"num_sensors":2})",
                  R"({"num_sensors":2})"},
        RoundTrip{"emptyStringsLeftOut", R"({"cfg_pc_name":"","controller_id":"AB123"})",
                  R"({"controller_id":"AB123"})"},
        RoundTrip{"unknownKeysDropped", R"({"whatever":1,"country":39})", R"({"country":39})"},
        RoundTrip{
            "enumerations",
            R"({"barrier_sensitivity":"normal","restart_sensitivity":"high","output1":"muting_fb","input3":"muting3"})",
            R"({"barrier_sensitivity":"normal","input3":"muting3","output1":"muting_fb","restart_sensitivity":"high"})"},
        RoundTrip{"enumerationOutsideItsTable",
                  R"({"barrier_sensitivity":"High","output2":"stop","input1":"pre-alarm"})", "{}"},
        RoundTrip{"accEnableTwo", R"({"acc_enable":2})", R"({"acc_enable":false})"},
        RoundTrip{"accEnableOne", R"({"acc_enable":1})", R"({"acc_enable":true})"},
        RoundTrip{"passwordSetZero", R"({"password_set":0})", R"({"password_set":true})"},
        RoundTrip{"passwordSetOne", R"({"password_set":1})", R"({"password_set":false})"},
        RoundTrip{"passwordSetFalse", R"({"password_set":false})", R"({"password_set":false})"},
        RoundTrip{"passwordSetTrue", R"({"password_set":true})", R"({"password_set":true})"},
        RoundTrip{"maskingAllBits", R"({"masking_enable":4294967295})", R"({"masking_enable":-1})"},
        RoundTrip{"floatAndBoolean", R"({"scan_depth":12.7,"alarm_depth":true})",
                  R"({"alarm_depth":1,"scan_depth":12})"},
        RoundTrip{"timeMuting",
                  R"({"time_muting_input_high_2":3000,"time_muting_input_diff_3":10})",
                  R"({"time_muting_input_diff_3":10,"time_muting_input_high_2":3000})"},
        RoundTrip{"sensorsEmpty", R"({"sensors":[]})", R"({"sensors":[]})"},
        RoundTrip{"sensorsObject", R"({"sensors":{}})", "{}"},
        RoundTrip{
            "sensorGroupAndExtras",
            R"({"sensors":[{"id":1,"group":1,"tilt":-20,"extra":5,"serial_number":"AB123"},{"extra":1}]})",
            R"({"sensors":[{"group":1,"id":1,"serial_number":"AB123","tilt":-20},null]})"}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST(Configuration, GroupIsStoredWithItsOffset) {
    SensorConfiguration sensor;
    // Must exist before fromJson runs, since the messages checked below are logged during that
    // call.
    sim::ScopedLogCapture log;
    ASSERT_TRUE(sensor.fromJson(Json::parse(R"({"group":1})")));
    uint32_t stored = 0;
    ASSERT_TRUE(sensor.getGroup(stored));
    EXPECT_EQ(stored, 3u);
    EXPECT_TRUE(log.contains("Param to be parsed: {\"group\":1}"));
    EXPECT_TRUE(log.contains("Parse ok"));

    SensorConfiguration zero;
    // The setter takes the stored value, not the JSON one. Writing subtracts the offset of 2 in
    // unsigned arithmetic, so 0 wraps round to 4294967294.
    zero.setGroup(0);
    Json out;
    zero.toJson(out);
    EXPECT_EQ(dumpCompact(out), R"({"group":4294967294})");
}

TEST(Configuration, EnumerationCodesAndFallbacks) {
    SystemConfiguration config;
    // A code without a name falls back to a fixed one here, "very-high" for the barrier and "high"
    // for the restart, unlike outputs and inputs, where such a code changes nothing.
    config.setBarrierSensitivity(7);
    EXPECT_EQ(config.getString("barrier_sensitivity"), "very-high");
    config.setRestartSensitivity(7);
    EXPECT_EQ(config.getString("restart_sensitivity"), "high");
    config.setOutput(1, 2);
    config.setOutput(1, 4);  // no name: the key keeps its value
    EXPECT_EQ(config.getString("output1"), "muting_fb");
    config.setInput(2, 5);
    // Code 6 has no input name, so the "muting3" stored by code 5 stays.
    config.setInput(2, 6);
    EXPECT_EQ(config.getString("input2"), "muting3");

    // The same word maps to a different code for each setting: "high" is 1 for restart but 101 for
    // barrier, so the two tables can't be shared.
    config.setString("restart_sensitivity", "high");
    config.setString("barrier_sensitivity", "high");
    RestartSensitivity restart;
    BarrierSensitivity barrier;
    ASSERT_TRUE(config.getRestartSensitivity(restart));
    ASSERT_TRUE(config.getBarrierSensitivity(barrier));
    EXPECT_EQ(static_cast<uint32_t>(restart), 1u);
    EXPECT_EQ(static_cast<uint32_t>(barrier), 101u);
}

TEST(Configuration, TimeMutingOutsideItsRange) {
    SystemConfiguration config;
    // Neither index 4 nor kind 0 is accepted. Both calls are dropped silently, which the empty
    // configuration shows.
    config.setTimeMuting(10, MutingTimeKind::Low, 4);
    config.setTimeMuting(10, static_cast<MutingTimeKind>(0), 1);
    EXPECT_TRUE(config.empty());
    // Starts at 9 so that the check for 0 proves a failed get overwrites its output.
    uint32_t value = 9;
    EXPECT_FALSE(config.getTimeMuting(MutingTimeKind::Diff, 0, value));
    EXPECT_EQ(value, 0u);
    config.setTimeMuting(2550, MutingTimeKind::Low, 1);
    EXPECT_TRUE(config.getTimeMuting(MutingTimeKind::Low, 1, value));
    EXPECT_EQ(value, 2550u);
}

TEST(Configuration, SetSensorsReplacesTheArray) {
    SystemConfiguration config;
    // Puts a value of the wrong type under the key first, so setSensors must replace it and can't
    // simply append.
    config.setString("sensors", "not an array");
    SensorConfiguration a;
    a.setId(1);
    a.setGroup(2);  // stored value: comes out as group 0
    config.setSensors({a});
    std::vector<SensorConfiguration> sensors;
    ASSERT_TRUE(config.getSensors(sensors));
    ASSERT_EQ(sensors.size(), 1u);
    Json out;
    config.toJson(out);
    EXPECT_EQ(dumpCompact(out), R"({"sensors":[{"group":0,"id":1}]})");
}

TEST(Configuration, WronglyTypedValuesRaiseTheLibrarysTypeError) {
    SystemConfiguration config;
    // fromJson accepts a known key whatever the type of its value; the mismatch surfaces only when
    // toJson converts it.
    ASSERT_TRUE(config.fromJson(Json::parse(R"({"num_sensors":"two"})")));
    Json out;
    EXPECT_THROW(config.toJson(out), nlohmann::json::type_error);
    SystemConfiguration sensors;
    ASSERT_TRUE(sensors.fromJson(Json::parse(R"({"sensors":[1]})")));
    EXPECT_THROW(sensors.toJson(out), nlohmann::json::type_error);
    SystemConfiguration name;
    ASSERT_TRUE(name.fromJson(Json::parse(R"({"cfg_pc_name":3})")));
    EXPECT_THROW(name.toJson(out), nlohmann::json::type_error);
    SystemConfiguration notObject;
    // Here fromJson itself throws, because the top-level value is an array and not an object.
    EXPECT_THROW(notObject.fromJson(Json::parse("[]")), nlohmann::json::type_error);
}

// However often a run asks for a configuration's sensors, and its copies', each array is parsed
// (and logged) once; a changed array is parsed again.
TEST(Configuration, SensorsAreParsedOnceUntilTheyChange) {
    sim::ScopedVirtualClock clock{1000};
    std::ostringstream console;
    Logger::instance().reset();
    Logger::instance().setConsole(&console);
    Logger::instance().setConsoleEcho(true);
    // Counts the parse messages echoed so far. Each search resumes one character past the last
    // match, so the total is cumulative: 2 after the first array, 3 once the one-sensor array is
    // parsed.
    const auto parses = [&console] {
        const std::string text = console.str();
        size_t n = 0;
        for (size_t at = text.find("Parsing sensor param"); at != std::string::npos;
             at = text.find("Parsing sensor param", at + 1)) {
            ++n;
        }
        return n;
    };
    SystemConfiguration c;
    ASSERT_TRUE(c.fromJson(Json::parse(R"({"sensors":[{"id":1,"group":1},{"id":2}]})")));
    std::vector<SensorConfiguration> first;
    ASSERT_TRUE(c.getSensors(first));
    // Copied after the first parse, so the copy must carry the parsed sensors with it for the
    // count to stay at 2.
    const SystemConfiguration copy = c;
    std::vector<SensorConfiguration> again;
    ASSERT_TRUE(copy.getSensors(again));
    ASSERT_TRUE(c.getSensors(again));
    EXPECT_EQ(parses(), 2u);
    ASSERT_EQ(again.size(), 4u);  // appended, as every call does
    uint32_t group = 0;
    // Index 2 is the first sensor from the second call. A group of 5 here would mean the offset
    // had been added again to a cached sensor.
    EXPECT_TRUE(again[2].getGroup(group));
    EXPECT_EQ(group, 3u);  // stored as the JSON value plus 2, once
    // Replacing the array must discard the earlier parse, or the next call would return the old
    // two sensors.
    c.setValue("sensors", Json::parse(R"([{"id":3}])"));
    std::vector<SensorConfiguration> changed;
    ASSERT_TRUE(c.getSensors(changed));
    ASSERT_EQ(changed.size(), 1u);
    uint32_t id = 0;
    EXPECT_TRUE(changed[0].getId(id));
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(parses(), 3u);
    // The logger outlives this test and was given the address of the local stream, so it is reset
    // while that stream still exists.
    Logger::instance().reset();
}

// Categories and sensor statuses are separate tables: 6 is "SYSTEM BOOT" in one and "NO ERROR" in
// the other.
TEST(FaultCodes, NamesAndFallbacks) {
    EXPECT_STREQ(faultCategoryName(7), "NO ERROR");
    EXPECT_STREQ(sensorStatusName(7), "NO ERROR");
    EXPECT_STREQ(faultCategoryName(6), "SYSTEM BOOT");
    EXPECT_STREQ(sensorStatusName(6), "NO ERROR");
    EXPECT_STREQ(sensorStatusName(9), "NO ERROR");
    EXPECT_STREQ(faultCategoryName(11), "UNKNOWN ERROR");
    EXPECT_STREQ(sensorStatusName(255), "UNKNOWN ERROR");
    // The flag selects between sub-code tables, so category 0 with sub-code 2 has two names.
    EXPECT_STREQ(faultSubCodeName(0, true, 2), "V12 UNDERVOLTAGE");
    EXPECT_STREQ(faultSubCodeName(0, false, 2), "V3.3 UNDERVOLTAGE");
    // A sub-code without a name gives a null pointer and not a fallback text, so callers must test
    // for it before printing.
    EXPECT_EQ(faultSubCodeName(0, true, 14), nullptr);
    EXPECT_EQ(faultSubCodeName(10, false, 3), nullptr);
    EXPECT_EQ(faultSubCodeName(4, false, 0), nullptr);
}

}  // namespace
}  // namespace srx
