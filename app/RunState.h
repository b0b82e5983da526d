#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "app/ActionCode.h"
#include "app/CommandLine.h"
#include "config/SystemConfiguration.h"
#include "link/FailureReason.h"
#include "messages/InputMessage.h"
#include "messages/OutputMessage.h"

namespace srx {

class ComManager;
class SignalHold;

// Everything one run knows, from the command line to the final reply.
struct RunState {
    CommandLineOptions options;
    std::unique_ptr<InputMessage> request;  // the recognised JSON request, if any
    std::string maskedRequest;              // its text with every password masked
    bool connected = false;
    bool actionRan = false;
    bool actionResult = false;
    // The controller verified the password this run gave for its session (a session left open
    // by another run is not this run's).
    bool sessionPasswordVerified = false;
    // ...and it is the one the password check names: the check has its answer.
    bool checkedPasswordVerified = false;
    std::string errorCode;
    // Why the run failed, set where that is known (one line: state.reason = ...); when it stays
    // None, the reply's reason comes from the link (no reply, refused, lost) and the error code.
    FailureReason reason = FailureReason::None;
    bool differs = false;  // -cfg-diff found a difference (exit status 4 on the command line)
    // The action ran to its end and failed by what it found (a walk test that saw no walk), which
    // its own line says: no fault, so no reason word.
    bool finding = false;
    // The user ended the run (SIGINT, SIGTERM...) before its action completed: the action stopped
    // at its next request and the reply is its usual failure.
    bool cancelled = false;
    std::unique_ptr<OutputMessage> reply;  // created by the action, or plain at the end
    // The configuration -cfg-load puts back, or -cfg-diff compares with, judged before the
    // link was opened.
    std::unique_ptr<SystemConfiguration> expected;

    ActionCode action() const { return static_cast<ActionCode>(options.action); }
    std::string textArg() const { return std::string(options.textArg); }
    // Protocol 1.1: the request's "id" for every line of the run (null: none), whether its host
    // gets a "reason" on failure, and whether it asked for progress lines.
    nlohmann::json requestId() const { return request != nullptr ? request->id : nullptr; }
    bool explains() const { return request != nullptr && request->speaksNewProtocol; }
    bool progressAsked() const { return request != nullptr && request->progress; }
};

// What an action handler may use besides the run state.
struct ActionContext {
    RunState& state;
    ComManager& link;
    std::ostream& out;  // the program's standard output
    // Standard output is a terminal that shows a status line for long dialogues (not in JSON
    // mode, nor with -verbose).
    bool statusLine = false;
    // The run's signal hold while the action runs (null when signals act as usual): an action
    // that changes the controller holds every signal that would end it, and the firmware update
    // lets a second one stop it between requests; the validation loop ends at the first.
    SignalHold* hold = nullptr;
};

}  // namespace srx
