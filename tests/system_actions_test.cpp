#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "harness/SimulatedSystem.h"
#include "sim/SimulatorState.h"
#include "util/Crc32.h"

namespace srx {
namespace {

using sim::Fault;
using Json = nlohmann::json;

// Compared byte for byte with what a successful command-line run prints last, spelling and blank
// line included, so it can change only together with the program's own text.
const std::string kSuccess = "Operation succedeed!\n\n";

// GoogleTest builds a new fixture for each test, so faults, counters and hooks set in one test
// never reach another.
class SystemActions : public ::testing::Test {
  protected:
    // Two sensors are configured, which is the num_sensors that the read-back checks expect.
    // Status and validation replies still cover six sensors, whatever this number is.
    void SetUp() override { system.controller.installConfiguration(2, 5); }
    // Runs one request in JSON mode on the shared system. With mock set, the same request takes
    // the mock path, so a test can compare both with a single flag.
    sim::RunResult json(const std::string& request, bool mock = false) {
        std::vector<std::string> args = {"-json-mode"};
        if (mock) {
            args.push_back("-mock");
        }
        // The request travels apart from the arguments, as the program's input, so its quotes need
        // no command-line escaping.
        return system.run(args, request);
    }
    // Kept across the runs of a test: received commands and fault occurrences go on counting until
    // a test clears or allows for them.
    sim::SimulatedSystem system;
};

TEST_F(SystemActions, MockCompactStatusGoesStraightToStandardOutput) {
    // The mock status has three sensors, the last one with an error, while the simulated
    // controller would report six without error. The text therefore shows which source answered.
    const sim::RunResult r = system.run({"-mock", "-gkstatus"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        r.out,
        "Controller: OK \nSensor 1: OK\nSensor 2: OK\nSensor 3: ERROR,5,Signal error\n" + kSuccess);
}

TEST_F(SystemActions, CompactStatusOfTheController) {
    system.controller.installConfiguration(6, 5);
    system.controller.controllerStatus = 9;  // a safety alarm is OK for a sensor, not here
    system.controller.sensors[2].status = 9;
    system.controller.sensors[6].status = 3;
    const sim::RunResult r = system.run({"-gkstatus"});
    EXPECT_EQ(r.out,
              "Controller: ERROR,9,SYSTEM SAFETY ALARM\nSensor 1: OK\nSensor 2: OK\nSensor 3: "
              "OK\nSensor 4: OK\nSensor 5: OK\nSensor 6: ERROR,3,CAN error\n" +
                  kSuccess);
}

TEST_F(SystemActions, StatusInTextAndJson) {
    system.controller.installConfiguration(6, 5);
    system.controller.sensors[1].status = 6;
    const sim::RunResult text = system.run({"-gstatus"});
    const auto lines = sim::logMessages(text.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Controller status is NO ERROR"), lines.end());
    // Each line names its sensor.
    for (int id = 1; id <= 6; ++id) {
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Sensor " + std::to_string(id) + " status is NO ERROR"),
                  lines.end())
            << id;
    }

    EXPECT_EQ(json(R"({"cmd":"status_get"})", true).out,
              "{\"params\":{\"controller-status\":\"NO ERROR\",\"sensors\":[{\"error\":\"NO "
              "ERROR\",\"id\":1},{\"error\":\"NO ERROR\",\"id\":2},{\"error\":\"Signal "
              "error\",\"id\":3}]},\"success\":true}\n");
    system.controller.controllerStatus = 1;
    const Json reply = Json::parse(json(R"({"cmd":"status_get"})").out);
    EXPECT_EQ(reply["params"]["controller-status"], "Temperature error");
    EXPECT_EQ(reply["params"]["sensors"].size(), 6u);

    system.controller.addFault(CommandCode::GetSystemStatus, 0, Fault::NoReply);
    EXPECT_EQ(json(R"({"cmd":"status_get"})").out, "{\"success\":false}\n");
}

// The status lines agree with -identify: the sensors the system has are 1 to its count, and a
// sensor a stopped update left in its bootloader is said to be there, each line in its shape.
struct StatusCase {
    const char* name;
    int sensors;       // "num_sensors"
    int inBootloader;  // a sensor's node ID, 0 for none
    int silentCount;   // the count's read unanswered
    std::string compact;
    std::vector<std::string> logged;
    std::string json;
};

class StatusLines : public SystemActions, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLines, AgreeWithTheIdentity) {
    const StatusCase& c = GetParam();
    system.controller.installConfiguration(c.sensors, 5);
    if (c.inBootloader > 0) {
        system.controller.slaveBootloaders[static_cast<size_t>(c.inBootloader - 1)]
            .startInBootloader(165);
    }
    if (c.silentCount > 0) {
        system.controller.addFault(CommandCode::GetVariable, 0, Fault::NoReply);
    }
    const sim::RunResult compact = system.run({"-gkstatus"});
    EXPECT_EQ(compact.exitCode, 0);
    EXPECT_EQ(compact.out, c.compact + kSuccess);

    const sim::RunResult text = system.run({"-gstatus"});
    EXPECT_EQ(text.exitCode, 0);
    const auto lines = sim::logMessages(text.out);
    for (const std::string& line : c.logged) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                            << text.out;
    }
    for (int id = (c.silentCount > 0 ? 7 : c.sensors + 1); id <= 6; ++id) {
        const std::string listed = "Sensor " + std::to_string(id) + " status is";
        for (const std::string& line : lines) {
            EXPECT_NE(line.rfind(listed, 0), 0u) << line;
        }
    }

    if (c.json.empty()) {
        return;
    }
    system.controller.clearReceived();
    EXPECT_EQ(json(R"({"cmd":"status_get"})").out, c.json);
    // The reply has no place for the bootloader's word: it asks nothing more.
    EXPECT_EQ(system.controller.count(CommandCode::BootGet), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Configured, StatusLines,
    ::testing::Values(
        StatusCase{"FourOfSix",
                   4,
                   0,
                   0,
                   "Controller: OK \nSensor 1: OK\nSensor 2: OK\nSensor 3: OK\nSensor 4: "
                   "OK\nNot configured: sensors 5 and 6 (num_sensors is 4)\n",
                   {"Sensor 4 status is NO ERROR",
                    "Sensors 5 and 6: not configured (num_sensors "
                    "is 4)"},
                   "{\"params\":{\"controller-status\":\"NO ERROR\",\"sensors\":[{\"error\":"
                   "\"NO ERROR\",\"id\":1},{\"error\":\"NO ERROR\",\"id\":2},{\"error\":\"NO "
                   "ERROR\",\"id\":3},{\"error\":\"NO ERROR\",\"id\":4}]},\"success\":true}\n"},
        StatusCase{"FiveOfSix",
                   5,
                   0,
                   0,
                   "Controller: OK \nSensor 1: OK\nSensor 2: OK\nSensor 3: OK\nSensor 4: "
                   "OK\nSensor 5: OK\nNot configured: sensor 6 (num_sensors is 5)\n",
                   {"Sensor 6: not configured (num_sensors is 5)"},
                   ""},
        StatusCase{"None",
                   0,
                   0,
                   0,
                   "Controller: OK \nNot configured: sensors 1 to 6 (num_sensors is 0)\n",
                   {"Sensors 1 to 6: not configured (num_sensors is 0)"},
                   "{\"params\":{\"controller-status\":\"NO ERROR\",\"sensors\":[]},"
                   "\"success\":true}\n"},
        StatusCase{"SensorInItsBootloader",
                   3,
                   2,
                   0,
                   "Controller: OK \nSensor 1: OK\nSensor 2: ERROR,3,CAN error,in its "
                   "bootloader\nSensor 3: OK\nNot configured: sensors 4 to 6 (num_sensors is "
                   "3)\n",
                   {"Sensor 2 status is CAN error: it is in its bootloader (a firmware update "
                    "did not end; run the same update again to recover it)",
                    "Sensor 1 status is NO ERROR"},
                   "{\"params\":{\"controller-status\":\"NO ERROR\",\"sensors\":[{\"error\":"
                   "\"NO ERROR\",\"id\":1},{\"error\":\"CAN error\",\"id\":2},{\"error\":"
                   "\"NO ERROR\",\"id\":3}]},\"success\":true}\n"},
        // Without the count, the six are listed as the controller reports them.
        StatusCase{"CountUnanswered",
                   4,
                   0,
                   1,
                   "Controller: OK \nSensor 1: OK\nSensor 2: OK\nSensor 3: OK\nSensor 4: "
                   "OK\nSensor 5: OK\nSensor 6: OK\n",
                   {"The controller did not say how many sensors it has: all six are listed as it "
                    "reports them",
                    "Sensor 6 status is NO ERROR"},
                   ""}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// A CAN error of a sensor that is not in its bootloader stays as the controller says it.
TEST_F(SystemActions, ACanErrorOutsideTheBootloaderIsTheControllersWord) {
    system.controller.installConfiguration(6, 5);
    system.controller.sensors[3].status = 3;
    EXPECT_EQ(system.run({"-gkstatus"}).out,
              "Controller: OK \nSensor 1: OK\nSensor 2: OK\nSensor 3: ERROR,3,CAN error\nSensor 4: "
              "OK\nSensor 5: OK\nSensor 6: OK\n" +
                  kSuccess);
    EXPECT_EQ(system.controller.count(CommandCode::BootGet), 1);  // sensor 3's, only
}

TEST_F(SystemActions, AlarmSummary) {
    system.controller.validationDistances = {1, 2, 3, 4, 5, 6};
    // Bit n stands for sensor n + 1, so 0x02 is sensor 2 alone. One moving sensor is enough to
    // turn the controller's own line to MOVEMENT.
    system.controller.detectionBits = 0x02;
    const sim::RunResult r = system.run({"-akstatus"});
    EXPECT_EQ(r.out,
              "Controller: MOVEMENT\nSensor 1: CLEAR,1\nSensor 2: MOVEMENT,2\nSensor 3: "
              "CLEAR,3\nSensor 4: CLEAR,4\nSensor 5: CLEAR,5\nSensor 6: CLEAR,6\n" +
                  kSuccess);
    // Mock mode has no alarm data to show, so only the closing success text is printed.
    EXPECT_EQ(system.run({"-akstatus", "-mock"}).out, kSuccess);
}

TEST_F(SystemActions, MockConfigurationReply) {
    // The whole reply can be compared as one string because nlohmann::json keeps object keys
    // sorted. A new key therefore belongs at its alphabetical place here, not at the end.
    EXPECT_EQ(
        json(R"({"cmd":"controller_cfg_get"})", true).out,
        R"({"params":{"acc_enable":true,"alarm_depth":1581,"area_size_x":8000,"area_size_y":4000,)"
        R"("barrier_length":0,"barrier_sensitivity":"normal","cfg_pc_name":"Test-PC",)"
        R"("checksum":"abcd1234","controller_id":"0","country":1,)"
        R"("firmware_updt_timestamp":"01234567890","firmware_vers":"1.00","hardware_vers":"1.0",)"
        R"("input1":"muting1","input2":"muting3","input3":"not-configured","masking_enable":3,)"
        R"("num_sensors":1,"output1":"not-configured","output2":"not-configured","param_vers":5,)"
        R"("password_set":true,"prealarm_depth":500,"restart_sensitivity":"normal",)"
        R"("restart_timeout":5,"scan_depth":1500,"sensor_intra_distance":0,"sensors":[{)"
        R"("alarm_distance":1500,"firmware_vers":"1.00","fov":110,"group":1,)"
        R"("hardware_vers":"1.0","height":0,"id":1,"pre_alarm_distance":500,"rotation":0,)"
        R"("tilt":0,"working_mode":0,"x":2000,"y":1000}],"time_muting_input_diff_1":400,)"
        R"("time_muting_input_diff_2":400,"time_muting_input_diff_3":400,)"
        R"("time_muting_input_high_1":200000,"time_muting_input_high_2":200000,)"
        R"("time_muting_input_high_3":200000,"time_muting_input_low_1":200,)"
        R"("time_muting_input_low_2":0,"time_muting_input_low_3":200},"success":true})"
        "\n");
    // The reply alone would not prove that mock mode leaves the device alone; the empty command
    // record does.
    EXPECT_TRUE(system.controller.received().empty());
}

TEST_F(SystemActions, ConfigurationReadFailureGivesItsErrorCode) {
    // The serial number is just one part of the configuration read, yet losing it fails the whole
    // request: no partial configuration is returned.
    system.controller.addFault(CommandCode::GetSerialNumber, 0, Fault::NoReply);
    EXPECT_EQ(json(R"({"cmd":"controller_cfg_get"})").out,
              "{\"error_code\":\"get-configuration-error\",\"success\":false}\n");
}

TEST_F(SystemActions, SensorTestStopsAtTheFirstAlarm) {
    system.controller.alarmWord = 2;  // sensor 2's bit
    EXPECT_EQ(json(R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":5}})").out,
              "{\"click\":true,\"success\":true}\n");
    // A single read shows that the test ended on the first alarm instead of using up its timeout.
    EXPECT_EQ(system.controller.count(CommandCode::GetAlarmStatus), 1);

    // Another sensor's alarm says nothing about the one tested.
    system.controller.clearReceived();
    // 0x3D is binary 111101: the bits of sensors 1, 3, 4, 5 and 6 are set and only that of sensor
    // 2 is clear.
    system.controller.alarmWord = 0x3D;
    EXPECT_EQ(json(R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":5}})").out,
              "{\"click\":false,\"success\":true}\n");
    // With no alarm from sensor 2 the polling runs to its end: a timeout of 5 gives 30 reads, six
    // for each unit. Running out of time is still a success, with click false.
    EXPECT_EQ(system.controller.count(CommandCode::GetAlarmStatus), 30);

    // The record adds up over runs; without this the next count would be 60 instead of 30.
    system.controller.clearReceived();
    system.controller.alarmWord = 0;
    EXPECT_EQ(json(R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":5}})").out,
              "{\"click\":false,\"success\":true}\n");
    EXPECT_EQ(system.controller.count(CommandCode::GetAlarmStatus), 30);

    // Mock mode has no simulated result: the reads fail on the unopened link.
    EXPECT_EQ(json(R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":5}})", true).out,
              "{\"click\":false,\"success\":false}\n");
}

TEST_F(SystemActions, FactoryResetRepliesWithTheConfigurationEvenWhenTheReadFails) {
    // Makes the factory defaults equal to the installed configuration, so that the reset still
    // leaves two sensors for the num_sensors check below.
    system.controller.defaultVariables = system.controller.variables;
    const Json ok = Json::parse(json(R"({"cmd":"factory_reset"})").out);
    EXPECT_EQ(ok["success"], true);
    EXPECT_EQ(ok["params"]["num_sensors"], 2);
    EXPECT_EQ(system.controller.defaultsRestored, 1);

    system.controller.addFault(CommandCode::GetSerialNumber, 0, Fault::NoReply);
    EXPECT_EQ(json(R"({"cmd":"factory_reset"})").out, "{\"success\":false}\n");  // no error code

    // A reset that gets no answer does carry an error code, unlike the failed read-back after a
    // completed reset.
    system.controller.addFault(CommandCode::SetDefaults, 0, Fault::NoReply);
    EXPECT_EQ(json(R"({"cmd":"factory_reset"})").out,
              "{\"error_code\":\"factory-reset-error\",\"success\":false}\n");

    const Json mock = Json::parse(json(R"({"cmd":"factory_reset"})", true).out);
    EXPECT_EQ(mock["params"]["checksum"], "abcd1234");
}

TEST_F(SystemActions, NodeIdsChangedThenReadBack) {
    // The ID is given as a string in the request and reaches the controller as the number 4. The
    // reply is the configuration read back afterwards, not an echo of the request.
    const Json assigned =
        Json::parse(json(R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"4"}})").out);
    EXPECT_EQ(assigned["success"], true);
    EXPECT_EQ(assigned["params"]["sensors"].size(), 2u);
    EXPECT_EQ(system.controller.assignedNodeIds, std::vector<uint8_t>{4});

    EXPECT_EQ(Json::parse(json(R"({"cmd":"sensors_id_reset"})").out)["success"], true);
    EXPECT_EQ(system.controller.nodeIdResets, 1);
    EXPECT_NE(system.run({"-rn"}).out.find(kSuccess), std::string::npos);

    // The reset's answers lost: node ID 1 still answering tells that it was not carried out...
    ASSERT_EQ(
        Json::parse(
            json(R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"1"}})").out)["success"],
        true);
    // Occurrences count over the whole test: the JSON reset was the first and -rn the second, so 3
    // to 5 are the three attempts of the next reset. Another reset added above would shift these
    // numbers.
    for (int occurrence = 3; occurrence <= 5; ++occurrence) {
        system.controller.addFault(CommandCode::ResetNodeIds, occurrence, Fault::LostRequest);
    }
    EXPECT_EQ(json(R"({"cmd":"sensors_id_reset"})").out, "{\"success\":false}\n");
    // ...and no longer answering, that it was.
    for (int occurrence = 6; occurrence <= 8; ++occurrence) {
        // Here the controller carries out the reset and only its answer is lost, whereas a lost
        // request never takes effect. The program sees silence in both cases and tells them apart
        // by asking node ID 1.
        system.controller.addFault(CommandCode::ResetNodeIds, occurrence, Fault::NoReply);
    }
    EXPECT_EQ(Json::parse(json(R"({"cmd":"sensors_id_reset"})").out)["success"], true);
    EXPECT_FALSE(system.controller.sensors[1].assigned);

    // The assignment done, the configuration read back fails (the controller's revisions).
    system.controller.addFault(CommandCode::GetRevision, 0, Fault::NoReply);
    EXPECT_EQ(json(R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})").out,
              "{\"error_code\":\"get-configuration-error\",\"success\":false}\n");

    const Json mock =
        Json::parse(json(R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2"}})", true).out);
    EXPECT_EQ(mock["params"]["controller_id"], "0");
}

// Requests of code addressed to node (payload byte 0), as the controller received them.
int requestsTo(const sim::SimulatedController& c, CommandCode code, int node) {
    int n = 0;
    for (const auto& r : c.received()) {
        n += r.frame.code == static_cast<uint8_t>(code) && r.frame.payload[0] == node ? 1 : 0;
    }
    return n;
}

// A factory reset is one request before the configuration read of its reply: nothing is read
// before it, and the read after is what "controller_cfg_get" reads.
TEST_F(SystemActions, FactoryResetSendsTheResetFirstAndReadsOnlyItsReply) {
    system.controller.installConfiguration(6, 5);
    system.controller.defaultVariables = system.controller.variables;
    system.controller.defaultVariables[18] = 7000;
    ASSERT_EQ(Json::parse(json(R"({"cmd":"controller_cfg_get"})").out)["success"], true);
    const size_t readOnly = system.controller.received().size();
    const int variablesRead = system.controller.count(CommandCode::GetVariable);
    system.controller.clearReceived();

    const Json reset = Json::parse(json(R"({"cmd":"factory_reset"})").out);
    EXPECT_EQ(reset["success"], true);
    EXPECT_EQ(reset["params"]["restart_timeout"], 7);
    const auto codes = system.controller.receivedCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), static_cast<uint8_t>(CommandCode::SetDefaults));
    EXPECT_EQ(system.controller.count(CommandCode::SetDefaults), 1);
    EXPECT_EQ(system.controller.count(CommandCode::GetVariable), variablesRead);
    EXPECT_EQ(codes.size(), readOnly + 1);
    EXPECT_EQ(system.controller.variables, system.controller.defaultVariables);
}

// After a node-ID reset no sensor holds an ID: the configuration read back asks none of them
// for its revisions or serial number. Nothing is asked before it either: with its answer come,
// no sensor is asked who it is.
TEST_F(SystemActions, NodeIdResetWaitsForNoSensorKnownFree) {
    system.controller.installConfiguration(6, 5);
    for (size_t node = 4; node <= 6; ++node) {
        system.controller.sensors[node].assigned = false;
    }
    const Json reset = Json::parse(json(R"({"cmd":"sensors_id_reset"})").out);
    ASSERT_EQ(reset["success"], true);
    EXPECT_EQ(system.controller.nodeIdResets, 1);
    ASSERT_FALSE(system.controller.receivedCodes().empty());
    EXPECT_EQ(system.controller.receivedCodes().front(),
              static_cast<uint8_t>(CommandCode::ResetNodeIds));
    ASSERT_EQ(reset["params"]["sensors"].size(), 6u);
    for (const Json& sensor : reset["params"]["sensors"]) {
        EXPECT_EQ(sensor["firmware_vers"], "n.a.") << sensor;
        EXPECT_EQ(sensor["serial_number"], "n.a.") << sensor;
    }
    for (int node = 1; node <= 6; ++node) {
        EXPECT_EQ(requestsTo(system.controller, CommandCode::GetRevision, node), 0) << node;
        EXPECT_EQ(requestsTo(system.controller, CommandCode::GetSerialNumber, node), 0) << node;
    }
    // The controller's own identity is still read.
    EXPECT_EQ(requestsTo(system.controller, CommandCode::GetRevision, 0), 2);
}

// The read after a node-ID reset skips each sensor's three requests, and says so once a sensor.
TEST_F(SystemActions, ASkippedSensorIsSaidOnce) {
    system.controller.installConfiguration(3, 5);
    const sim::RunResult r = system.run({"-rn"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::vector<std::string> said = sim::logMessages(r.out);
    for (int node = 1; node <= 3; ++node) {
        const std::string line = "No sensor holds node ID " + std::to_string(node) +
                                 " (found earlier in this run): not asked";
        EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << line << "\n" << r.out;
    }
}

// A sensor is skipped only once the controller refused what was addressed to it, and only
// until something may give it its ID: an unanswered read is no sign of absence, and an
// assignment makes the sensor at that ID read in full.
TEST_F(SystemActions, OnlyARefusedSensorIsKnownFree) {
    system.controller.installConfiguration(6, 5);
    system.controller.sensors[5].assigned = false;
    // Sensor 2's firmware revision unanswered in both passes.
    for (int occurrence = 5; occurrence <= 10; ++occurrence) {
        system.controller.addFault(CommandCode::GetRevision, occurrence, Fault::NoReply);
    }
    const Json read = Json::parse(json(R"({"cmd":"controller_cfg_get"})").out);
    ASSERT_EQ(read["success"], true);
    // Sensor 5: its first revision read refused in both passes, then nothing more asked.
    EXPECT_EQ(requestsTo(system.controller, CommandCode::GetRevision, 5), 6);
    EXPECT_EQ(requestsTo(system.controller, CommandCode::GetSerialNumber, 5), 0);
    EXPECT_EQ(read["params"]["sensors"][4]["hardware_vers"], "n.a.");
    // Sensor 2: unanswered, not refused, so its other reads still go out, and answer.
    EXPECT_EQ(requestsTo(system.controller, CommandCode::GetSerialNumber, 2), 1);
    EXPECT_EQ(read["params"]["sensors"][1]["firmware_vers"], "n.a.");
    EXPECT_NE(read["params"]["sensors"][1]["hardware_vers"], "n.a.");
    EXPECT_NE(read["params"]["sensors"][1]["serial_number"], "n.a.");

    system.controller.clearReceived();
    const Json assigned =
        Json::parse(json(R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"5"}})").out);
    ASSERT_EQ(assigned["success"], true);
    EXPECT_NE(assigned["params"]["sensors"][4]["firmware_vers"], "n.a.");
    EXPECT_NE(assigned["params"]["sensors"][4]["serial_number"], "n.a.");
}

TEST_F(SystemActions, MockConfigurationSetReportsTheTestHash) {
    // A mock write returns the configuration it was given: cfg_pc_name comes from the request,
    // while the test hash appears both beside params and as the checksum inside it.
    const Json reply = Json::parse(json(R"({"cmd":"controller_cfg_set","params":)" +
                                            sim::oneSensorConfiguration("host-7") + "}",
                                        true)
                                       .out);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["config-hash"], "test-hash");
    EXPECT_EQ(reply["params"]["checksum"], "test-hash");
    EXPECT_EQ(reply["params"]["cfg_pc_name"], "host-7");
}

TEST_F(SystemActions, WronglyTypedOrOutOfRangeConfigurationFailsInOrder) {
    // The cases are a text coordinate, a text sensor count, a sensor that is not an object, a
    // numeric PC name and a sensor ID of 9. The third and fourth give a count of 0, so a zero
    // count does not excuse wrong types elsewhere.
    for (const char* params :
         {R"({"num_sensors":1,"sensors":[{"id":1,"group":0,"x":"far","y":0,"rotation":0,)"
          R"("alarm_distance":1,"pre_alarm_distance":1}]})",
          R"({"num_sensors":"one","sensors":[]})", R"({"num_sensors":0,"sensors":[7]})",
          R"({"num_sensors":0,"sensors":[],"cfg_pc_name":12})",
          R"({"num_sensors":1,"sensors":[{"id":9,"group":0,"x":0,"y":0,"rotation":0,)"
          R"("alarm_distance":1,"pre_alarm_distance":1}]})"}) {
        SCOPED_TRACE(params);
        // Makes the counts below belong to this case alone.
        system.controller.clearReceived();
        const sim::RunResult r =
            json(std::string(R"({"cmd":"controller_cfg_set","params":)") + params + "}");
        // In JSON mode a refused request is reported in the reply, not in the exit code.
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_EQ(sim::outputLines(r.out).size(), 1u) << r.out;
        const Json reply = Json::parse(r.out);
        EXPECT_EQ(reply["error_code"], "set-configuration-error");
        EXPECT_EQ(reply["success"], false);
        // Neither a write nor a commit may have been sent: a bad configuration has to be refused
        // before the first variable is changed, or the controller would be left with half of it.
        EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
        EXPECT_EQ(system.controller.count(CommandCode::Commit), 0);
    }
}

TEST_F(SystemActions, FirmwareUpdateRepliesWithTheConfigurationReadBack) {
    // mkstemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // real path used in the request and in unlink.
    char name[] = "/tmp/srx-image-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> image(1008, 0x11);
    // The size field holds 1000 - 32 = 968, the same as the 1008 - 40 = 968 bytes that the CRC
    // covers. Both fields lie before byte 40, so storing them does not alter the CRC.
    writeU32BE(1000 - 32, image.data() + 36);
    writeU32BE(imageCrc(0, image.data() + 40, image.size() - 40), image.data() + 32);
    ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(fd);
    const std::string request = std::string(R"({"cmd":"firmware_update","params":{"file":")") +
                                name + R"(","target":"controller"}})";
    // Other lines may come before the reply during an update, so only the last one is parsed.
    const std::vector<std::string> lines = sim::outputLines(json(request).out);
    ASSERT_FALSE(lines.empty());
    const Json reply = Json::parse(lines.back());
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["params"]["num_sensors"], 2);

    // The second update also goes through; only the read after it fails, and the reply then
    // carries the error code of the read.
    system.controller.addFault(CommandCode::GetSerialNumber, 0, Fault::NoReply);
    EXPECT_EQ(sim::outputLines(json(request).out).back(),
              "{\"error_code\":\"get-configuration-error\",\"success\":false}");
    unlink(name);
}

TEST_F(SystemActions, BarrierGeometryRunsOfflineWithoutABridge) {
    // With no USB device present, the calculation can succeed only if it needs no link.
    system.usb.devices = 0;
    // The search's working is for -verbose; the result line alone otherwise.
    EXPECT_EQ(system.run({"-x", "4", "4000", "2000"}).out, "Distanza: 2119\n");
    const sim::RunResult r = system.run({"-x", "4", "4000", "2000", "-verbose"});
    EXPECT_EQ(r.exitCode, 0);
    // The search starts at the end of the log prefix, so whatever stands before it in the line
    // does not matter.
    EXPECT_NE(r.out.find("] - 1000, 2062, 4, 4000\n\r"), std::string::npos);
    // A barrier no range covers is a refused question, not a range of 0.
    const sim::RunResult none = system.run({"-x", "4", "4000", "20"});
    // A refused question exits with 1, while the runs below that fail for want of an answer exit
    // with 3.
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out.find("Distanza"), std::string::npos);
    EXPECT_NE(none.out.find("Refused: no sensor range covers a barrier 4000 long and 20 deep with "
                            "at most 4 sensors"),
              std::string::npos)
        << none.out;
    const std::string tail = "Distanza: 2119\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("Operation"), std::string::npos);
    // Zero opens is stricter than no transfers: the program must not even try to reach the device.
    EXPECT_EQ(system.usb.opens, 0);
    EXPECT_TRUE(system.usb.transfers.empty());
}

TEST_F(SystemActions, MockValidationFollowsTheUnseededGenerator) {
    // Tests run earlier in the same process may have drawn numbers already, so the state is set
    // back. The expected targets also depend on the C library's rand.
    std::srand(1);  // the state of a generator that was never seeded
    sim::InterruptingTimeSource time(5);
    Clock::instance().setSource(&time);
    const sim::RunResult r = json(R"({"cmd":"system_validation"})", true);
    // The clock is shared by the process and holds a pointer to a local object, so it gets the
    // fixture's source back before the first ASSERT can leave the test.
    Clock::instance().setSource(&system.clock.time);
    const std::vector<std::string> lines = sim::outputLines(r.out);
    // Five passes and the final reply.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // The targets drawn first are 2220, 1144, 781, 2318, 2954 and 2975: every walker moves 200
    // a pass, and the third reaches its target on the fifth pass.
    const int expected[5][6] = {{0, 0, 0, 0, 0, 0},
                                {200, 200, 200, 200, 200, 200},
                                {400, 400, 400, 400, 400, 400},
                                {600, 600, 600, 600, 600, 600},
                                {800, 800, 781, 800, 800, 800}};
    // Each distance is 200 times the pass index, held at the target: the third walker would be at
    // 800 on the last pass but stops at 781.
    for (int pass = 0; pass < 5; ++pass) {
        const Json line = Json::parse(lines[static_cast<size_t>(pass)]);
        EXPECT_EQ(line["success"], true);
        for (int i = 0; i < 6; ++i) {
            const Json& sensor = line["params"]["sensors"][static_cast<size_t>(i)];
            EXPECT_EQ(sensor["id"], i + 1);
            EXPECT_EQ(sensor["distance"], expected[pass][i]) << "pass " << pass << " sensor " << i;
            EXPECT_EQ(sensor["alarm"], true);
        }
    }
    EXPECT_EQ(lines.back(), "{\"success\":true}");
    EXPECT_TRUE(system.usb.transfers.empty());
}

TEST_F(SystemActions, InterruptEndsTheValidationLoopAfterThePassUnderWay) {
    system.controller.validationDistances = {100, 200, 300, 400, 500, 600};
    system.controller.detectionBits = 0x01;
    int readouts = 0;
    // Called for each readout that reaches the controller. std::raise runs the signal handler
    // before it returns, so the interrupt falls at the same point in every run.
    system.controller.onValidationReadout = [&readouts] {
        if (++readouts == 3) {
            std::raise(SIGINT);  // arrives while the third readout is under way
        }
    };
    const std::vector<std::string> lines =
        sim::outputLines(json(R"({"cmd":"system_validation"})").out);
    // Three readouts and the final reply: the pass that was interrupted is still completed and
    // reported.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2],
              "{\"params\":{\"sensors\":[{\"alarm\":true,\"distance\":100,\"id\":1},{\"alarm\":"
              "false,\"distance\":200,\"id\":2},{\"alarm\":false,\"distance\":300,\"id\":3},{"
              "\"alarm\":false,\"distance\":400,\"id\":4},{\"alarm\":false,\"distance\":500,"
              "\"id\":5},{\"alarm\":false,\"distance\":600,\"id\":6}]},\"success\":true}");
    EXPECT_EQ(lines[3], "{\"success\":true}");

    // On the command line each pass logs its distances.
    readouts = 0;
    // The hook is still installed and its counter is back at 0, so this run also ends at its third
    // readout.
    const sim::RunResult text = system.run({"-validation"});
    const auto logged = sim::logMessages(text.out);
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.rfind("Distance: ", 0) == 0; }),
              3);
    EXPECT_NE(text.out.find(kSuccess), std::string::npos);
}

// A host that ends its readout with a termination request gets the final reply, as with Ctrl-C.
TEST_F(SystemActions, TerminationRequestEndsTheValidationLoopAsCtrlCDoes) {
    int readouts = 0;
    // The signal comes during the second readout, so two passes and the final reply are expected.
    system.controller.onValidationReadout = [&readouts] {
        if (++readouts == 2) {
            std::raise(SIGTERM);
        }
    };
    const sim::RunResult r = json(R"({"cmd":"system_validation"})");
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = sim::outputLines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "{\"success\":true}");
    struct sigaction now {};
    // With a null new action, sigaction only reports the current one. The program must have put
    // the default back on leaving, or a later SIGTERM would still reach its handler.
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(SystemActions, ValidationPassWithoutAReplyReportsItsFailure) {
    int readouts = 0;
    // Only the second readout goes unanswered, and the interrupt arrives during that same one. The
    // pass is then reported as failed, with an empty sensor list, instead of waiting for a later
    // answer.
    system.controller.addFault(CommandCode::ValidationReadout, 2, Fault::NoReply);
    system.controller.onValidationReadout = [&readouts] {
        if (++readouts == 2) {
            std::raise(SIGINT);
        }
    };
    const std::vector<std::string> lines =
        sim::outputLines(json(R"({"cmd":"system_validation"})").out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "{\"params\":{\"sensors\":[]},\"success\":false}");
    // The final JSON reply is a failure although the first readout was answered, whereas on the
    // command line one answered readout is enough for success.
    EXPECT_EQ(lines[2], "{\"success\":false}");
}

// On the command line a loop that never got a readout is no check: the run fails. One answered
// readout among silent ones is enough.
TEST_F(SystemActions, TextValidationSucceedsOnlyWithAReadout) {
    int readouts = 0;
    // The hook runs even for readouts that get no reply, and here it is the only thing that ends
    // the loop.
    system.controller.onValidationReadout = [&readouts] {
        if (++readouts == 6) {
            std::raise(SIGINT);  // during the second pass (three attempts a pass)
        }
    };
    system.controller.setPersistentFault(Fault::NoReply);
    const sim::RunResult silent = system.run({"-validation"});
    EXPECT_EQ(silent.exitCode, 3);
    EXPECT_NE(silent.out.find("Operation failed!"), std::string::npos);
    // The message gives the three attempts of one pass, not the six readouts sent in the whole
    // run.
    EXPECT_NE(silent.out.find("Operation failed: the controller did not answer command 32 "
                              "(ValidationReadout) in 3 attempts"),
              std::string::npos)
        << silent.out;
}

TEST_F(SystemActions, TextValidationSucceedsWithOneReadoutAmongSilentOnes) {
    int readouts = 0;
    // Of the readouts sent, the first is answered and the second is silent; the interrupt comes
    // with the fourth, so the loop has gone on past the silence.
    system.controller.addFault(CommandCode::ValidationReadout, 2, Fault::NoReply);
    system.controller.onValidationReadout = [&readouts] {
        if (++readouts == 4) {
            std::raise(SIGINT);
        }
    };
    const sim::RunResult some = system.run({"-validation"});
    EXPECT_EQ(some.exitCode, 0) << some.out;
    EXPECT_NE(some.out.find(kSuccess), std::string::npos);
}

// A controller or a sensor that a stopped update left in its bootloader shows it, as the
// controller in that state answers: the controller's application answers nothing, and the
// program finds its bootloader; a sensor is off the bus and has no revisions to give.
TEST_F(SystemActions, ADeviceLeftInItsBootloaderShowsIt) {
    system.controller.controllerBootloader.startInBootloader(165);
    const sim::RunResult status = system.run({"-gstatus"});
    EXPECT_EQ(status.exitCode, 3);
    const std::vector<std::string> said = sim::logMessages(status.out);
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "The controller is in its bootloader: a firmware update did not end. Run "
                        "the same update again (-bs 0 IMAGE, or \"firmware_update\" with "
                        "\"target\" \"controller\") to recover it"),
              said.end())
        << status.out;
    EXPECT_TRUE(system.controller.controllerBootloader.inBootloader());

    sim::SimulatedSystem other;
    other.controller.installConfiguration(3, 5);
    other.controller.slaveBootloaders[1].startInBootloader(165);
    const std::vector<std::string> lines = sim::logMessages(other.run({"-gstatus"}).out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Sensor 2 status is CAN error: it is in its bootloader (a firmware update "
                        "did not end; run the same update again to recover it)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Sensor 1 status is NO ERROR"), lines.end());
    EXPECT_EQ(other.run({"-grev", "2", "1"}).exitCode, 3);
    const Json read = Json::parse(
        sim::outputLines(other.run({"-json-mode"}, R"({"cmd":"controller_cfg_get"})").out).back());
    EXPECT_EQ(read["params"]["sensors"][1]["firmware_vers"], "n.a.");
    EXPECT_EQ(read["params"]["sensors"][0]["firmware_vers"], "1.1");
}

// A sensor put in its bootloader by editing the state file answers as one a stopped update left
// there: every status line, -identify and "controller_info_get" say it is in its bootloader.
TEST(StateFileBootloader, SensorSetInItsBootloaderAnswersAsOneAnUpdateLeft) {
    sim::SimulatedSystem system;
    sim::installDefaultSystem(system.controller);
    sim::SimulatorSettings settings;
    Json state = Json::parse(sim::formatSimulatorState(system.controller, settings));
    ASSERT_EQ(state["sensors"][1]["node"], 2);
    state["sensors"][1]["bootloader"]["in_bootloader"] = true;
    std::string error;
    ASSERT_TRUE(sim::parseSimulatorState(state.dump(), system.controller, settings, error))
        << error;

    const std::string compact = system.run({"-gkstatus"}).out;
    EXPECT_NE(compact.find("Sensor 2: ERROR,3,CAN error,in its bootloader\n"), std::string::npos)
        << compact;
    const std::string identity = system.run({"-identify"}).out;
    EXPECT_NE(identity.find("in its bootloader (a firmware update did not end)"), std::string::npos)
        << identity;
    const Json info = Json::parse(
        sim::outputLines(system.run({"-json-mode"}, R"({"cmd":"controller_info_get","id":1})").out)
            .back());
    EXPECT_EQ(info["params"]["sensors"][1]["in_bootloader"], true) << info.dump();
    EXPECT_EQ(info["params"]["sensors"][0]["in_bootloader"], false) << info.dump();
    // Kept so in the state the run leaves.
    const Json after = Json::parse(sim::formatSimulatorState(system.controller, settings));
    EXPECT_GE(after["sensors"][1]["bootloader"]["stage"], 160) << after.dump();
}

}  // namespace
}  // namespace srx
