// Every single-exchange controller operation against every link fault, once on the first attempt
// only and once on every attempt: what the retry rules must give, frame by frame.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "LinkFixture.h"
#include "link/Cp2130Bridge.h"
#include "link/UsbDevice.h"
#include "sim/Cp2130UsbModel.h"

namespace srx {
namespace {

using sim::Fault;
using sim::FaultSpec;
using sim::SimulatedController;

constexpr int32_t kUntouched = 0x5EED;

// What an operation does once every answer to it was lost.
enum class Lost {
    Given,     // nothing: no read tells, or it changes nothing
    ReadBack,  // a change that repeats harmlessly: read back once its attempts are spent
    LookFirst,  // a commit: looked for in the log before it is sent again
    ReadFirst   // read before and after: a controller that answers nothing is sent nothing
};

struct Operation {
    const char* name;
    CommandCode code;
    Lost lost;
    int attempts;  // attempts per pass
    int passes;
    // False for commands whose reply has no field that echoes the request: a controller that
    // answers with other content cannot be told apart there, so that fault does not apply.
    bool echoes;
    // Runs the operation; output describes what it wrote (its initial values when nothing).
    std::function<bool(ComManager&, std::string& output)> run;
    std::string answer;     // the output of the correct answer
    std::string untouched;  // the output when nothing was accepted
};

std::string text(int32_t v) {
    return std::to_string(v);
}

const std::vector<Operation>& operations() {
    static const std::vector<Operation> list = {
        {"getVariable", CommandCode::GetVariable, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string& o) {
             int32_t v = kUntouched;
             const bool r = l.getVariable(5, v);
             o = text(v);
             return r;
         },
         "42", text(kUntouched)},
        {"setVariable", CommandCode::SetVariable, Lost::ReadBack, 3, 1, true,
         [](ComManager& l, std::string&) { return l.setVariable(3, 9); }, "", ""},
        {"getSensorVariable", CommandCode::GetSensorVariable, Lost::Given, 3, 2, true,
         [](ComManager& l, std::string& o) {
             int32_t v = kUntouched;
             const bool r = l.getSensorVariable(2, 7, v);
             o = text(v);
             return r;
         },
         "99", text(kUntouched)},
        // Its reply's node byte is not compared (as specified): index and value are.
        {"setSensorVariable", CommandCode::SetSensorVariable, Lost::ReadBack, 3, 1, false,
         [](ComManager& l, std::string&) { return l.setSensorVariable(2, 7, 1); }, "", ""},
        {"getMuting", CommandCode::GetMuting, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string& o) {
             int32_t v = kUntouched;
             const bool r = l.getMuting(4, v);
             o = text(v);
             return r;
         },
         "12", text(kUntouched)},
        {"getBootVariable", CommandCode::BootGet, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string& o) {
             int32_t v = kUntouched;
             const bool r = l.getBootVariable(2, v);
             o = text(v);
             return r;
         },
         "3", text(kUntouched)},
        {"commit", CommandCode::Commit, Lost::LookFirst, 3, 1, true,
         [](ComManager& l, std::string& o) {
             o = "none";
             return l.commit("pc", o);
         },
         "AAECAwQFBgcICQoLDA0ODw==", "none"},
        {"setSensorDefaults", CommandCode::SetSensorDefaults, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string& o) {
             int32_t v = kUntouched;
             const bool r = l.setSensorDefaults(3, v);
             o = r ? "answered" : text(v);
             return r;
         },
         "answered", text(kUntouched)},
        {"getRevision", CommandCode::GetRevision, Lost::Given, 3, 2, true,
         [](ComManager& l, std::string& o) {
             int32_t v = kUntouched;
             const bool r = l.getRevision(0, 1, v);
             o = text(v);
             return r;
         },
         "131077", text(kUntouched)},
        {"getParametersRevision", CommandCode::GetParametersRevision, Lost::Given, 3, 1, false,
         [](ComManager& l, std::string& o) {
             int32_t v = kUntouched;
             const bool r = l.getParametersRevision(v);
             o = text(v);
             return r;
         },
         "5", text(kUntouched)},
        {"getSystemStatus", CommandCode::GetSystemStatus, Lost::Given, 3, 2, false,
         [](ComManager& l, std::string& o) {
             uint32_t controller = kUntouched;
             std::vector<SensorStatus> sensors;
             const bool r = l.getSystemStatus(controller, sensors);
             o = std::to_string(controller) + "/" + std::to_string(sensors.size());
             return r;
         },
         "7/6", std::to_string(kUntouched) + "/0"},
        {"setNodeId", CommandCode::SetNodeId, Lost::ReadFirst, 3, 1, true,
         [](ComManager& l, std::string&) { return l.setNodeId(4); }, "", ""},
        {"setSerialNumber", CommandCode::SetSerialNumber, Lost::ReadBack, 3, 1, true,
         [](ComManager& l, std::string&) { return l.setSerialNumber(3, "AB123"); }, "", ""},
        {"getSerialNumber", CommandCode::GetSerialNumber, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string& o) {
             uint32_t v = kUntouched;
             o = "none";
             const bool r = l.getSerialNumber(2, v, o);
             return r;
         },
         "AB123", "none"},
        {"getAlarmStatus", CommandCode::GetAlarmStatus, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string& o) {
             uint32_t v = kUntouched;
             const bool r = l.getAlarmStatus(1, v);
             o = std::to_string(v);
             return r;
         },
         // Sensor 3 held in the alarm word and sensor 1 in the detection bits: both alarm.
         "5", std::to_string(kUntouched)},
        {"blinkLed", CommandCode::BlinkLed, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string&) { return l.blinkLed(2); }, "", ""},
        {"injectControllerFault", CommandCode::InjectFault, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string&) { return l.injectControllerFault(5, 1); }, "", ""},
        {"injectSensorFault", CommandCode::InjectFault, Lost::Given, 3, 1, true,
         [](ComManager& l, std::string&) { return l.injectSensorFault(5, 1); }, "", ""},
        {"getSessionState", CommandCode::GetSessionState, Lost::Given, 3, 1, false,
         [](ComManager& l, std::string& o) {
             uint8_t state = 9;
             const bool r = l.getSessionState(state);
             o = std::to_string(state);  // set to 0 before the exchange, as specified
             return r;
         },
         "1", "0"},
        {"readAlarmSummary", CommandCode::ValidationReadout, Lost::Given, 3, 1, false,
         [](ComManager& l, std::string& o) {
             std::ostringstream out;
             const bool r = l.readAlarmSummary(3, out);
             o = out.str().substr(0, out.str().find('\n'));
             return r;
         },
         "Controller: MOVEMENT", ""},
        {"readValidation", CommandCode::ValidationReadout, Lost::Given, 1, 1, false,
         [](ComManager& l, std::string& o) {
             std::vector<ValidationReading> readings;
             const bool r = l.readValidation(readings);
             o = std::to_string(readings.size());
             return r;
         },
         "6", "0"},
    };
    return list;
}

struct FaultCase {
    const char* name;
    FaultSpec spec;
};

const std::vector<FaultCase>& faults() {
    static const std::vector<FaultCase> list = {
        {"LostRequest", {Fault::LostRequest, 1, 0}},
        {"NoReply", {Fault::NoReply, 1, 0}},
        {"CorruptCrc", {Fault::CorruptCrc, 1, 0}},
        {"StaleSequence", {Fault::StaleSequence, 1, 0}},
        {"WrongReplyCode", {Fault::WrongReplyCode, 1, 0}},
        {"LogRecordCode", {Fault::WrongReplyCode, 8, 0}},
        {"WrongEcho", {Fault::WrongEcho, 1, 0}},
        {"Late", {Fault::Late, 1, 2000}},
        {"ZeroReads", {Fault::ZeroReads, 1, 0}},
    };
    return list;
}

using MatrixParam = std::tuple<size_t, size_t, bool>;  // operation, fault, persistent

// Every operation with every fault, both ways; a changed echo only where the operation checks
// the field that fault changes.
std::vector<MatrixParam> matrix() {
    std::vector<MatrixParam> cases;
    for (size_t op = 0; op < operations().size(); ++op) {
        for (size_t fault = 0; fault < faults().size(); ++fault) {
            if (faults()[fault].spec.fault == Fault::WrongEcho && !operations()[op].echoes) {
                continue;
            }
            cases.emplace_back(op, fault, false);
            cases.emplace_back(op, fault, true);
        }
    }
    return cases;
}

class FaultMatrix : public ConnectedLinkFixture, public ::testing::WithParamInterface<MatrixParam> {
  protected:
    void SetUp() override {
        ConnectedLinkFixture::SetUp();
        controller.variables[5] = 42;
        controller.sensors[2].variables[7] = 99;
        controller.muting[4] = 12;
        controller.bootVariables[2] = 3;
        controller.useFixedCommitHash = true;
        for (uint8_t i = 0; i < 16; ++i) {
            controller.fixedCommitHash[i] = i;
        }
        controller.firmwareRevision = 131077;
        controller.parametersRevision = 5;
        controller.serials[2] = 8587387;
        controller.alarmWord = 4;
        controller.sessionOpen = true;
        controller.detectionBits = 0x01;
    }
};

// A commit the controller carried out, with only its answer lost or garbled: found in its
// log, never sent again.
bool carriedOutAnswerLost(Fault fault, uint8_t replyCode) {
    switch (fault) {
        case Fault::NoReply:
        case Fault::CorruptCrc:
        case Fault::StaleSequence:
        case Fault::Late:
        case Fault::ZeroReads:
            return true;
        case Fault::WrongReplyCode:
            return replyCode == static_cast<uint8_t>(ReplyCode::LogRecord);
        case Fault::None:
        case Fault::LostRequest:
        case Fault::WrongEcho:
            break;
    }
    return false;
}

TEST_P(FaultMatrix, RetryRulesGiveTheRightAnswerOrNone) {
    const Operation& op = operations()[std::get<0>(GetParam())];
    const FaultCase& fault = faults()[std::get<1>(GetParam())];
    const bool persistent = std::get<2>(GetParam());
    if (persistent) {
        controller.setPersistentFault(fault.spec);
    } else {
        controller.addFault(op.code, 1, fault.spec);
    }
    std::string output;
    const bool result = op.run(link, output);
    const int allAttempts = op.attempts * op.passes;
    // The operation's own requests; what it read to find out about a lost answer is not one.
    const int sent = bridge.sentOf(static_cast<uint8_t>(op.code));
    const bool refused = fault.spec.fault == Fault::WrongReplyCode &&
                         fault.spec.replyCode != static_cast<uint8_t>(ReplyCode::LogRecord);
    if (op.lost == Lost::ReadFirst && persistent && !refused) {
        // Its first read goes unanswered: nothing is sent.
        EXPECT_FALSE(result);
        EXPECT_EQ(sent, 0);
    } else if (op.lost == Lost::LookFirst &&
               carriedOutAnswerLost(fault.spec.fault, fault.spec.replyCode)) {
        // Found in the log at once, or (every read failing too) said unknown: never sent again.
        EXPECT_EQ(result, !persistent);
        EXPECT_EQ(output, persistent ? op.untouched : op.answer);
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(link.outcomeUnknown(), persistent);
    } else if (op.lost == Lost::LookFirst && persistent && !refused &&
               fault.spec.fault != Fault::WrongEcho) {
        // A lost request: the log cannot be read either, so whether it was done is unknown.
        EXPECT_FALSE(result);
        EXPECT_EQ(sent, 1);
        EXPECT_TRUE(link.outcomeUnknown());
    } else if (!persistent && op.attempts > 1) {
        EXPECT_TRUE(result);
        EXPECT_EQ(output, op.answer);
        EXPECT_EQ(sent, 2);
        EXPECT_FALSE(link.outcomeUnknown());
    } else {
        EXPECT_FALSE(result);
        EXPECT_EQ(output, op.untouched);
        EXPECT_EQ(sent, persistent ? allAttempts : 1);
        // A change read back is unknown only where no answer said no and every read failed.
        if (op.lost == Lost::ReadBack && persistent) {
            EXPECT_EQ(link.outcomeUnknown(), !refused) << fault.name;
        }
    }
    // Every attempt of an operation reuses the one request frame.
    int32_t sequence = -1;
    for (const auto& frame : bridge.sent) {
        if (frame.code == static_cast<uint8_t>(op.code)) {
            if (sequence < 0) {
                sequence = frame.sequence;
            }
            EXPECT_EQ(frame.sequence, sequence);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultMatrix, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<MatrixParam>& info) {
                             return std::string(operations()[std::get<0>(info.param)].name) + "_" +
                                    faults()[std::get<1>(info.param)].name +
                                    (std::get<2>(info.param) ? "_Persistent" : "_FirstAttempt");
                         });

}  // namespace
}  // namespace srx

namespace srx {
namespace {

// The bridge's own faults, under the production driver and the link: one variable read each.
struct UsbFaultCase {
    const char* name;
    std::function<void(sim::Cp2130UsbModel&)> arrange;  // before connecting
    std::function<void(sim::Cp2130UsbModel&)> midRun;   // after connecting
    bool connects;
    bool reads;
    int framesAtController;  // how many whole requests reached the controller
};

class UsbFaultMatrix : public ::testing::TestWithParam<UsbFaultCase> {
  protected:
    sim::ScopedVirtualClock clock;
    sim::ScopedLogCapture log;
    sim::SimulatedController controller{clock.time};
    sim::Cp2130UsbModel usb{controller, clock.time};
    Cp2130Bridge bridge{usb};
    ComManager link{bridge};
};

TEST_P(UsbFaultMatrix, FailsInOrderOrRecovers) {
    const UsbFaultCase& c = GetParam();
    controller.variables[5] = 42;
    if (c.arrange) {
        c.arrange(usb);
    }
    ASSERT_EQ(link.connect(), c.connects);
    if (!c.connects) {
        EXPECT_EQ(controller.received().size(), 0u);
        return;
    }
    if (c.midRun) {
        c.midRun(usb);
    }
    const uint64_t start = clock.time.nowMs();
    int32_t value = kUntouched;
    EXPECT_EQ(link.getVariable(5, value), c.reads);
    EXPECT_EQ(value, c.reads ? 42 : kUntouched);
    EXPECT_EQ(static_cast<int>(controller.received().size()), c.framesAtController);
    // Bounded: three attempts of pauses and deadlines, each read at most twice its deadline.
    EXPECT_LE(clock.time.nowMs() - start, 3u * (10 + 10 + 2 * 500 + 100));
    EXPECT_TRUE(usb.violations.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbFaultMatrix,
    ::testing::Values(
        UsbFaultCase{"claimFails", [](sim::Cp2130UsbModel& u) { u.openResult = kUsbErrorBusy; },
                     nullptr, false, false, 0},
        UsbFaultCase{"controlRequestFails",
                     [](sim::Cp2130UsbModel& u) { u.chipSelectResult = kUsbErrorPipe; }, nullptr,
                     false, false, 0},
        UsbFaultCase{"shortWriteOnce", nullptr, [](sim::Cp2130UsbModel& u) { u.shortWrites = 1; },
                     true, true, 1},
        UsbFaultCase{"shortWriteAlways", nullptr,
                     [](sim::Cp2130UsbModel& u) { u.shortWrites = 1000; }, true, false, 0},
        UsbFaultCase{"stalledReadOnce", nullptr, [](sim::Cp2130UsbModel& u) { u.stalledReads = 1; },
                     true, true, 2},
        UsbFaultCase{"stalledReadAlways", nullptr,
                     [](sim::Cp2130UsbModel& u) { u.stalledReads = 100000; }, true, false, 3},
        UsbFaultCase{"unpluggedBeforeTheRequest", nullptr,
                     [](sim::Cp2130UsbModel& u) { u.unplugged = true; }, true, false, 0},
        UsbFaultCase{"unpluggedAfterTheRequest", nullptr,
                     [](sim::Cp2130UsbModel& u) {
                         u.unplugAfterTransfers = static_cast<int>(u.transfers.size()) + 1;
                     },
                     true, false, 1}),
    [](const ::testing::TestParamInfo<UsbFaultCase>& info) { return info.param.name; });

// A bridge pulled from the bus mid-run: nothing is retried against it, the technician is told
// once, and plugging it in again lets the next connect work as before.
TEST_F(UsbFaultMatrix, AnUnpluggedBridgeEndsTheExchangeAtOnceAndIsOpenedAgainWhenBack) {
    controller.variables[5] = 42;
    ASSERT_TRUE(link.connect());
    usb.unplugAfterTransfers = static_cast<int>(usb.transfers.size()) + 1;
    const uint64_t start = clock.time.nowMs();
    int32_t value = kUntouched;
    EXPECT_FALSE(link.getVariable(5, value));
    EXPECT_EQ(value, kUntouched);
    EXPECT_TRUE(bridge.lost());
    EXPECT_EQ(controller.received().size(), 1u);
    // The first failed read ends it: no reply deadline is waited out, no second attempt made.
    EXPECT_LT(clock.time.nowMs() - start, 100u);
    const std::string line = "The bridge at USB port ";
    const std::string text = log.text();
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_NE(text.find("was disconnected during the run; connect it again, then run the same "
                        "command again"),
              std::string::npos);

    usb.unplugged = false;
    usb.unplugAfterTransfers = -1;
    ASSERT_TRUE(link.connect());
    EXPECT_FALSE(bridge.lost());
    EXPECT_TRUE(link.getVariable(5, value));
    EXPECT_EQ(value, 42);
}

// Other USB failures are retried as before: only a device that left the bus is given up.
TEST_F(UsbFaultMatrix, AStalledReadDoesNotCountAsUnplugged) {
    ASSERT_TRUE(link.connect());
    usb.stalledReads = 100000;
    int32_t value = kUntouched;
    EXPECT_FALSE(link.getVariable(5, value));
    EXPECT_FALSE(bridge.lost());
    EXPECT_EQ(controller.received().size(), 3u);
    EXPECT_FALSE(log.contains("was disconnected"));
}

// As on a real bus, the stalled endpoint stays halted until the host clears it: without the
// clear, every attempt after the stall would fail too.
TEST_F(UsbFaultMatrix, AStalledEndpointIsClearedSoThatTheNextAttemptGetsThrough) {
    controller.variables[5] = 42;
    ASSERT_TRUE(link.connect());
    usb.haltsPersist = true;
    usb.stalledReads = 1;
    int32_t value = kUntouched;
    EXPECT_TRUE(link.getVariable(5, value));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(usb.haltsCleared, 1);
    EXPECT_FALSE(usb.inHalted);
    EXPECT_EQ(controller.received().size(), 2u);
    EXPECT_TRUE(log.contains("CP2130 endpoint 0x82 stalled; clearing its halt: done"));
    EXPECT_TRUE(usb.violations.empty());
}

}  // namespace
}  // namespace srx
