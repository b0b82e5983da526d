#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/ActionCode.h"
#include "app/CommandLine.h"
#include "app/RunFlow.h"
#include "app/RunState.h"

namespace srx {

// What a signal that would end the run does while an action runs.
enum class OnSignal {
    Default,        // end the run at once
    CompleteFirst,  // the action changes the controller: it must not end half done
    StopBetween,    // a file is written: it stops at its next request, leaving no file behind
    Cancel,         // a read the user ends: it stops at its next request, with its final reply
    EndLoop,        // the validation loop: it ends after the readout under way
};

// What an action needs to run.
enum class Needs {
    Program,           // nothing: the program answers for itself, with no link and no session
    Controller,        // the link, and a session when a password is given
    ControllerOrFile,  // the same, or, with -from, a saved configuration drawn offline
};

// What -mock does for an action.
enum class MockRun {
    Succeeds,    // nothing is sent and the action succeeds; its handler is not run
    NotStoodIn,  // -mock does not stand in for it: said, and the action fails, nothing sent
    Handler,     // its handler does it: fixed sample data, its own verdict or its own refusal
};

// A file an action reads or writes, by what it is to the user.
struct NamedFile {
    std::string path;
    const char* what;
};

// What an action is to the run, besides its handler.
enum ActionTrait : unsigned {
    kChangesController = 1u << 0,
    // A refusal of its change asks the controller's password flag whether a session was wanted.
    kChecksSessionRefusal = 1u << 1,
    // A controller that answered nothing is asked whether it sits in its bootloader.
    kProbesBootloader = 1u << 2,
    // It says in its own words what a stop by the user left.
    kSaysItsOwnStop = 1u << 3,
    // It writes its own progress lines, and says itself that a signal is held.
    kOwnProgress = 1u << 4,
    // The session password outlives the session's opening: the old one may settle a lost
    // answer of the change.
    kKeepsSessionPassword = 1u << 5,
    // Its text argument is a password, wiped once the action is done.
    kTextIsPassword = 1u << 6,
    // Its first request is a change the controller takes only in a session (a new password):
    // that change's answer confirms the session's verdict.
    kConfirmsSession = 1u << 7,
    // It checks a password, which the session's opening has verified when it is the same.
    kChecksPassword = 1u << 8,
    // It takes the device into its bootloader: ended midway, it may leave it there, and running
    // it again is what recovers it.
    kMayLeaveBootloader = 1u << 9,
};

// One action: everything the run asks of it. Adding an action is its code, its switch (or
// request) and this row.
struct ActionRow {
    ActionCode action;
    const char* name;
    Needs needs;
    MockRun mock;
    // A read (Cancel) ends at once on the command line: only a host waits for its reply line.
    OnSignal onSignal;
    unsigned traits;
    // The error code of its failure when the reply is the request's plain failure ("": none).
    const char* failureErrorCode;
    // The files it writes and reads, as the run's options name them (null: none).
    std::vector<NamedFile> (*writes)(const CommandLineOptions& options);
    std::vector<NamedFile> (*reads)(const CommandLineOptions& options);
    // Runs it against the link (Needs::Controller and ControllerOrFile)...
    void (*handler)(ActionContext& context);
    // ...or answers it with no link (Needs::Program), giving the run's exit status.
    int (*answer)(RunState& state, RunEnvironment& env);
    // What it takes in is judged before anything is sent (null: nothing to judge); false, said
    // at level 0, refuses the run before the link is opened.
    bool (*judge)(RunState& state) = nullptr;

    bool has(ActionTrait trait) const { return (traits & trait) != 0; }
    bool changesController() const { return has(kChangesController); }
    OnSignal signalPolicy(bool jsonMode) const {
        return onSignal == OnSignal::Cancel && !jsonMode ? OnSignal::Default : onSignal;
    }
    // With these options, it neither opens the link nor a session.
    bool drawsOffline(const CommandLineOptions& options) const {
        return needs == Needs::ControllerOrFile && !options.fromFile.empty();
    }
    bool judgedBeforeSending(RunState& state) const { return judge == nullptr || judge(state); }
    std::vector<NamedFile> filesWritten(const CommandLineOptions& options) const {
        return writes != nullptr ? writes(options) : std::vector<NamedFile>();
    }
    std::vector<NamedFile> filesRead(const CommandLineOptions& options) const {
        return reads != nullptr ? reads(options) : std::vector<NamedFile>();
    }
};

// Every action's row, one per ActionCode, in the order of their codes.
const ActionRow* actionRows();
size_t actionRowCount();

// The row of an action; a code that is none has a row whose handler says it is not available.
const ActionRow& actionRow(ActionCode action);

// Whether a number is one of ActionCode's.
bool isActionCode(int value);

// Runs the action's handler as -mock says, and nothing for what -mock stands in for.
void runAction(const ActionRow& row, ActionContext& context);

}  // namespace srx
