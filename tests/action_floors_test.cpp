#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "config/ConfigurationWrites.h"
#include "config/ReadConfiguration.h"
#include "harness/ActionFloors.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"

namespace srx {
namespace {

using sim::Floor;

std::map<uint8_t, int> sentByCode(const sim::SimulatedController& controller) {
    std::map<uint8_t, int> counts;
    for (const auto& r : controller.received()) {
        ++counts[r.frame.code];
    }
    return counts;
}

// Indices as numbers, so that a failure lists them readably.
std::set<int> indicesOf(const std::vector<uint8_t>& variables) {
    return std::set<int>(variables.begin(), variables.end());
}

std::set<int> variablesAsked(const sim::SimulatedController& controller) {
    std::set<int> indices;
    for (const auto& r : controller.received()) {
        if (r.frame.code == static_cast<uint8_t>(CommandCode::GetVariable)) {
            indices.insert(r.frame.payload[0]);
        }
    }
    return indices;
}

// The floor of a configuration read holds what the read needs: the same variables the read asks
// for (each once), and the same identity requests, whatever the version and the number of
// sensors. A key the table gains, or a sensor's variables counted for the wrong ids, shows here.
TEST(ActionFloorsTest, ConfigurationReadFloorAsksWhatTheReadNeeds) {
    struct Case {
        uint32_t pv;
        int sensors;
    };
    for (const Case c : {Case{5, 6}, Case{5, 2}, Case{3, 3}, Case{2, 1}, Case{1, 0}}) {
        SCOPED_TRACE("version " + std::to_string(c.pv) + ", " + std::to_string(c.sensors) +
                     " sensors");
        sim::SimulatedSystem system;
        system.controller.installConfiguration(c.sensors, c.pv);
        const sim::RunResult run = system.run({"-json-mode"}, R"({"cmd":"controller_cfg_get"})");
        ASSERT_NE(run.out.find("\"success\":true"), std::string::npos) << run.out;

        const Floor floor = sim::configurationReadFloor(c.pv, c.sensors);
        const std::vector<uint8_t> variables = sim::readVariables(c.pv, c.sensors);
        EXPECT_EQ(indicesOf(variables), variablesAsked(system.controller));
        std::map<uint8_t, int> sent = sentByCode(system.controller);
        std::map<uint8_t, int> expected = floor.byCode();
        EXPECT_EQ(expected[static_cast<uint8_t>(CommandCode::GetVariable)],
                  static_cast<int>(variables.size()));
        // Every other request is asked exactly as often as the floor counts it.
        sent.erase(static_cast<uint8_t>(CommandCode::GetVariable));
        expected.erase(static_cast<uint8_t>(CommandCode::GetVariable));
        EXPECT_EQ(expected, sent);
    }
}

// What the floors of a load and a diff read are the variables an apply of the configuration
// writes: the same set as the apply's own plan, each variable once, sensors' copies of the
// controller-wide sensitivities included.
TEST(ActionFloorsTest, WrittenVariablesAreWhatAnApplyPlans) {
    struct Case {
        uint32_t pv;
        int sensors;
    };
    for (const Case c : {Case{5, 6}, Case{5, 1}, Case{3, 4}, Case{2, 2}, Case{1, 0}}) {
        SCOPED_TRACE("version " + std::to_string(c.pv) + ", " + std::to_string(c.sensors) +
                     " sensors");
        sim::SimulatedSystem system;
        system.controller.installConfiguration(c.sensors, c.pv);
        ComManager link(system.bridge);
        ASSERT_TRUE(link.connect());
        SystemConfiguration held;
        ASSERT_TRUE(readConfiguration(false, false, held, link));

        std::set<int> planned;
        for (const PlannedWrite& write : planWrites(held, c.pv, false)) {
            planned.insert(write.index);
        }
        EXPECT_EQ(planned, indicesOf(sim::writtenVariables(c.pv, c.sensors)));
    }
}

// The time of a floor is the pauses and the wire model's transfers and nothing else: the two
// requests of the status floor take, on the virtual clock with the chip's wire timing, what the
// floor says, to the microsecond (20 + 100 ms and 10 + 10 ms of pauses, and twice the 64-byte
// write, the read command, 56 bytes clocked at 1.5 MHz and read back: 446 us).
TEST(ActionFloorsTest, FloorTimeIsWhatItsExchangesTakeOnTheWire) {
    sim::SimulatedSystem system;
    system.usb.wireTiming = true;
    system.controller.installConfiguration(6, 5);
    ComManager link(system.bridge);
    ASSERT_TRUE(link.connect());
    const uint64_t start = system.clock.time.nowUs();
    uint32_t controllerStatus = 0;
    std::vector<SensorStatus> sensors;
    int32_t count = 0;
    ASSERT_TRUE(link.getSystemStatus(controllerStatus, sensors));
    ASSERT_TRUE(link.getVariable(12, count));
    const uint64_t elapsedUs = system.clock.time.nowUs() - start;

    const Floor floor = sim::statusFloor();
    EXPECT_EQ(floor.byCode(), sentByCode(system.controller));
    EXPECT_EQ(446u, sim::exchangeWireUs(system.usb));
    EXPECT_EQ(140892u, static_cast<uint64_t>(floor.seconds(446) * 1e6 + 0.5));
    EXPECT_EQ(140892u, elapsedUs);
}

// The firmware floors count blocks and sectors as the dialogues program them: an APP length of
// 1000 is programmed as 37 blocks in one sector.
TEST(ActionFloorsTest, FirmwareFloorsCountBlocksAndSectors) {
    const auto boot = [](const Floor& f, const std::string& what) {
        for (const sim::FloorStep& s : f.steps) {
            if (s.what == what) {
                return s.count;
            }
        }
        return -1;
    };
    const Floor controller = sim::controllerUpdateFloor(1000, 5, 0);
    EXPECT_EQ(37, boot(controller, "program block"));
    EXPECT_EQ(1, boot(controller, "sector erase"));
    // The largest image reaches into a fourth sector; two sensors are each asked at every stage.
    const Floor sensors = sim::sensorUpdateFloor(524032, 0x03, 5, 0);
    EXPECT_EQ(4, boot(sensors, "sector erase"));
    EXPECT_EQ(8, boot(sensors, "status after a sector erase"));
    EXPECT_EQ(2, boot(sensors, "version of each sensor"));
    EXPECT_EQ(2, boot(sensors, "defaults of each updated sensor"));
    EXPECT_EQ(boot(sensors, "set address"), boot(sensors, "data block"));
}

}  // namespace
}  // namespace srx
