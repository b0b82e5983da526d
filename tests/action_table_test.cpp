// The action table is whole: every action has one row, every switch chooses an action that has
// one, and a row's parts agree with each other, so that an action cannot be half added.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ActionTable.h"
#include "app/CommandLine.h"
#include "app/RequestAction.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"

namespace srx {
namespace {

// Beyond the highest code, so that a code added past it is seen too.
constexpr int kCodesLooked = 256;

TEST(ActionTable, EveryActionCodeHasExactlyOneRow) {
    int codes = 0;
    std::set<std::string> names;
    for (int code = 0; code < kCodesLooked; ++code) {
        const ActionRow& row = actionRow(static_cast<ActionCode>(code));
        if (!isActionCode(code)) {
            EXPECT_STREQ(row.name, "not-available") << code;
            continue;
        }
        ++codes;
        int rows = 0;
        for (size_t i = 0; i < actionRowCount(); ++i) {
            rows += actionRows()[i].action == static_cast<ActionCode>(code) ? 1 : 0;
        }
        EXPECT_EQ(rows, 1) << "action " << code;
        EXPECT_EQ(static_cast<int>(row.action), code);
        EXPECT_STRNE(row.name, "not-available") << code;
        EXPECT_TRUE(names.insert(row.name).second) << "two rows named " << row.name;
    }
    EXPECT_EQ(static_cast<size_t>(codes), actionRowCount());
}

TEST(ActionTable, EverySwitchChoosesAnActionWithARow) {
    const auto switches = actionSwitches();
    ASSERT_FALSE(switches.empty());
    for (const auto& sw : switches) {
        ASSERT_TRUE(isActionCode(sw.second)) << sw.first;
        const ActionRow& row = actionRow(static_cast<ActionCode>(sw.second));
        EXPECT_EQ(static_cast<int>(row.action), sw.second) << sw.first;
        EXPECT_TRUE(row.handler != nullptr || row.answer != nullptr) << sw.first;
    }
}

TEST(ActionTable, EachRowsPartsAgree) {
    CommandLineOptions commandLine;
    std::snprintf(commandLine.textArg, sizeof commandLine.textArg, "%s", "file");
    CommandLineOptions host = commandLine;
    host.jsonMode = true;
    for (size_t i = 0; i < actionRowCount(); ++i) {
        const ActionRow& row = actionRows()[i];
        SCOPED_TRACE(row.name);
        // Either the program answers it, or a handler runs it against the link.
        if (row.needs == Needs::Program) {
            EXPECT_NE(row.answer, nullptr);
            EXPECT_EQ(row.handler, nullptr);
            EXPECT_EQ(row.traits, 0u);
        } else {
            EXPECT_EQ(row.answer, nullptr);
            EXPECT_NE(row.handler, nullptr);
        }
        // A change is completed before a signal ends the run, and only a change is.
        EXPECT_EQ(row.changesController(), row.onSignal == OnSignal::CompleteFirst);
        if (row.has(kChecksSessionRefusal)) {
            EXPECT_TRUE(row.changesController());
        }
        // A password it sets or checks is wiped after it.
        if (row.has(kKeepsSessionPassword) || row.has(kConfirmsSession) ||
            row.has(kChecksPassword)) {
            EXPECT_TRUE(row.has(kTextIsPassword));
        }
        if (row.has(kConfirmsSession)) {
            EXPECT_TRUE(row.changesController());
        }
        // Ended midway, it is said with the update's error code and how to recover the device.
        if (row.has(kMayLeaveBootloader)) {
            EXPECT_TRUE(row.changesController());
            EXPECT_STRNE(row.failureErrorCode, "");
        }
        // What is judged before anything is sent is what a link would carry.
        if (row.judge != nullptr) {
            EXPECT_NE(row.needs, Needs::Program);
        }
        // A file written stops between requests, leaving none behind.
        EXPECT_EQ(row.onSignal == OnSignal::StopBetween, !row.filesWritten(commandLine).empty());
        EXPECT_TRUE(row.filesWritten(host).size() <= row.filesWritten(commandLine).size());
        // A read ends at once on the command line; a host still gets its reply line.
        if (row.onSignal == OnSignal::Cancel) {
            EXPECT_EQ(row.signalPolicy(false), OnSignal::Default);
            EXPECT_EQ(row.signalPolicy(true), OnSignal::Cancel);
        } else {
            EXPECT_EQ(row.signalPolicy(false), row.onSignal);
            EXPECT_EQ(row.signalPolicy(true), row.onSignal);
        }
        EXPECT_FALSE(row.drawsOffline(commandLine));
    }
    CommandLineOptions from = commandLine;
    from.fromFile = "saved.json";
    EXPECT_TRUE(actionRow(ActionCode::ReportConfiguration).drawsOffline(from));
    EXPECT_EQ(actionRow(ActionCode::ReportConfiguration).filesRead(from).size(), 1u);
}

// What -mock does for an action, as its row says, with a link never used.
struct MockWorld {
    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller{clock.time};
    sim::FrameSeamBridge bridge{controller, clock.time};
    ComManager link{bridge};
    RunState state;
    std::ostringstream out;
    ActionContext context{state, link, out};
    ~MockWorld() {
        EXPECT_EQ(bridge.numDevicesCalls + bridge.writes + bridge.reads, 0);
        Logger::instance().reset();
    }
};

TEST(ActionTable, MockSucceedsOrIsRefusedWithoutTheHandler) {
    for (size_t i = 0; i < actionRowCount(); ++i) {
        const ActionRow& row = actionRows()[i];
        if (row.mock == MockRun::Handler) {
            continue;
        }
        SCOPED_TRACE(row.name);
        MockWorld world;
        world.state.options.mockMode = true;
        world.state.options.action = static_cast<int>(row.action);
        runAction(row, world.context);
        EXPECT_EQ(world.state.actionResult, row.mock == MockRun::Succeeds);
        EXPECT_EQ(world.state.reason,
                  row.mock == MockRun::Succeeds ? FailureReason::None : FailureReason::NoReply);
    }
}

// The request's message, as a host sends it with arguments the run accepts.
std::unique_ptr<InputMessage> acceptedRequest(const std::string& name) {
    std::unique_ptr<InputMessage> request = createRequestMessage(name);
    if (auto* assign = dynamic_cast<SetSensorIdMessage*>(request.get())) {
        assign->newSensorId = 2;
    } else if (auto* test = dynamic_cast<SensorTestMessage*>(request.get())) {
        test->sensorId = 3;
    } else if (auto* blink = dynamic_cast<BlinkSensorMessage*>(request.get())) {
        blink->sensorId = 4;
    } else if (auto* update = dynamic_cast<FirmwareUpdateMessage*>(request.get())) {
        update->target = "controller";
        update->file = "image.bin";
    }
    return request;
}

TEST(ActionTable, EveryRequestChoosesOneActionAsTheSessionDoes) {
    const std::vector<std::string> names = requestNames();
    ASSERT_FALSE(names.empty());
    std::set<ActionCode> actions;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // What the session asks of a request before it runs it: by its name alone.
        ActionCode byName = ActionCode::None;
        ASSERT_TRUE(requestAction(name, byName));
        EXPECT_TRUE(isActionCode(static_cast<int>(byName)));
        EXPECT_STRNE(actionRow(byName).name, "not-available");
        EXPECT_TRUE(actions.insert(byName).second) << "two requests run one action";
        // What the one-shot run chooses from the parsed request.
        RunState state;
        state.request = acceptedRequest(name);
        ASSERT_NE(state.request, nullptr);
        ASSERT_TRUE(selectRequestAction(state));
        EXPECT_EQ(state.action(), byName);
        ActionCode byMessage = ActionCode::None;
        ASSERT_TRUE(requestAction(*state.request, byMessage));
        EXPECT_EQ(byMessage, byName);
    }
    ActionCode none = ActionCode::ReadStatus;
    EXPECT_FALSE(requestAction("controller_cfg_gets", none));
    EXPECT_FALSE(requestAction("", none));
    EXPECT_EQ(none, ActionCode::ReadStatus);  // untouched
}

// A row no switch and no request chooses is an action nobody can run.
TEST(ActionTable, EveryRowIsChosenByASwitchOrARequest) {
    std::set<ActionCode> chosen;
    for (const auto& sw : actionSwitches()) {
        chosen.insert(static_cast<ActionCode>(sw.second));
    }
    for (const std::string& name : requestNames()) {
        ActionCode action = ActionCode::None;
        ASSERT_TRUE(requestAction(name, action)) << name;
        chosen.insert(action);
    }
    for (size_t i = 0; i < actionRowCount(); ++i) {
        const ActionRow& row = actionRows()[i];
        if (row.action != ActionCode::None) {  // no action given: the usage
            EXPECT_EQ(chosen.count(row.action), 1u) << row.name;
        }
    }
}

TEST(ActionTable, ACodeThatIsNoActionFailsAsNotAvailable) {
    MockWorld world;
    world.state.options.action = 99;
    world.state.actionResult = true;
    runAction(actionRow(ActionCode(99)), world.context);
    EXPECT_FALSE(world.state.actionResult);
}

}  // namespace
}  // namespace srx
