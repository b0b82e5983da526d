#include "app/RunFlow.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ActionTable.h"
#include "app/JsonSession.h"
#include "app/RequestAction.h"
#include "app/RunState.h"
#include "app/SessionBridge.h"
#include "app/SystemActions.h"
#include "app/UnexpectedFailure.h"
#include "app/Version.h"
#include "firmware/BootloaderSteps.h"
#include "link/ComManager.h"
#include "messages/ProgressMessage.h"
#include "messages/RequestFraming.h"
#include "util/Clock.h"
#include "util/JsonText.h"
#include "util/Logger.h"
#include "util/OutputPath.h"
#include "util/Secret.h"
#include "util/SignalHold.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

constexpr int kConnectAttempts = 3;
constexpr int kPasswordFlagVariable = 33;  // 1 while a password is set
constexpr uint32_t kConnectRetryPauseMs = 500;
constexpr uint32_t kBusyPollMs = 50;  // the claim of a busy bridge, tried again while waiting

enum class InputOutcome { Continue, Refused, Oversize };

// Reads one request (at most 8191 bytes) and lets it choose the action.
InputOutcome readJsonRequest(RunState& state, RunEnvironment& env) {
    Logger& log = Logger::instance();
    log.log(1, "Executing in json mode");
    std::string text;
    // The request may carry passwords: its text is wiped however this ends.
    struct WipedText {
        std::string& text;
        ~WipedText() { wipeSecret(text); }
    } wiped{text};
    if (env.requestText != nullptr) {
        text.swap(*env.requestText);  // a session's, framed by it
    } else if (!readRequestText(env.in, env.inputDescriptor, kRequestBufferSize, text)) {
        log.log(0, "Request refused: longer than %zu bytes", kRequestBufferSize - 1);
        return InputOutcome::Oversize;
    }
    state.maskedRequest = maskRequestPasswords(text);
    log.log(1, "Parsing %s\n", state.maskedRequest.c_str());

    bool recognised = false;
    std::string refusal;
    FailureReason reason = FailureReason::NotUnderstood;
    try {
        state.request = createInputMessage(text.c_str(), &refusal, &reason);
        log.log(1, "Parsed message %p", static_cast<void*>(state.request.get()));
        if (state.request != nullptr) {
            // The request's password replaces the command line's, even when it is empty.
            state.options.password = state.request->password;
            if (state.request->waitMs >= 0) {
                state.options.waitMs = static_cast<uint32_t>(state.request->waitMs);
            }
            recognised = selectRequestAction(state);
            // What the request names is known; a value of it is outside what is accepted.
            reason = FailureReason::ValueRefused;
        } else {
            log.log(0, "Request refused: %s", refusal.c_str());
        }
    } catch (const nlohmann::json::parse_error& error) {
        // The library's text quotes what it last read, which may be a password: say where only.
        log.log(0, "Request refused: not well-formed JSON (syntax error at byte %zu)", error.byte);
        reason = FailureReason::NotUnderstood;
        state.request.reset();
    } catch (const StrictJsonError& error) {
        log.log(0, "Request refused: %s", error.what());
        reason = FailureReason::NotUnderstood;
        state.request.reset();
    } catch (const nlohmann::json::out_of_range& error) {
        // The library's text quotes the whole number it could not hold.
        log.log(0, "Request refused: %s",
                error.id == 406
                    ? "not well-formed JSON (a number in it is beyond what a double holds)"
                    : error.what());
        reason = error.id == 406 ? FailureReason::NotUnderstood : FailureReason::ValueRefused;
        state.request.reset();
    } catch (const nlohmann::json::type_error& error) {
        // Wrongly typed members: the library names types, not values.
        log.log(0, "Request refused: %s", error.what());
        reason = FailureReason::NotUnderstood;
        state.request.reset();
    } catch (const std::exception& error) {
        // A number beyond any range, an unreadable "new_sensor_id".
        log.log(0, "Request refused: %s", error.what());
        reason = FailureReason::ValueRefused;
        state.request.reset();
    }
    if (!recognised) {
        OutputMessage reply;
        reply.success = false;
        reply.setErrorCode("unknown-command");
        // A host that speaks protocol 1.1 learns which request was refused, and why.
        const RequestEnvelope envelope = readRequestEnvelope(text.c_str());
        reply.requestId = envelope.id;
        if (envelope.speaksNewProtocol) {
            reply.explains = true;
            reply.reason = reasonWord(reason);
        }
        writeReply(reply, true, env.out);
        return InputOutcome::Refused;
    }
    return InputOutcome::Continue;
}

// "1-3 (serial EMU0001), 1-4 (serial EMU0002)", or "none".
std::string attachedBridges(Bridge& bridge) {
    std::vector<BridgeInfo> bridges;
    bridge.listBridges(false, bridges);
    std::string text;
    for (const BridgeInfo& b : bridges) {
        text += (text.empty() ? "" : ", ") + b.path + " (serial " +
                (b.serial.empty() ? std::string("unknown") : b.serial) + ")";
    }
    return text.empty() ? "none" : text;
}

// Says, once, why the link could not be opened.
void explainConnectFailure(ComManager& link, Bridge& bridge, const std::string& selector) {
    Logger& log = Logger::instance();
    switch (link.connectFailure()) {
        case ComManager::ConnectFailure::NoBridge:
            log.log(0, "No CP2130 bridge found on USB (ID 10c4:87a0); plug it in and run again");
            break;
        case ComManager::ConnectFailure::NoPermission:
            log.log(0,
                    "ERROR: No permission to open the CP2130 bridge; install the udev rule "
                    "60-srx-cp2130.rules (see README) or run as root");
            break;
        case ComManager::ConnectFailure::Busy:
            log.log(0,
                    "The CP2130 bridge is busy: another program has claimed it; end that program "
                    "and run again");
            break;
        case ComManager::ConnectFailure::Ambiguous:
            log.log(0,
                    "Several CP2130 bridges are attached: %s; choose one with -bridge SERIAL|PATH "
                    "or SRX_BRIDGE",
                    attachedBridges(bridge).c_str());
            break;
        case ComManager::ConnectFailure::NotAttached:
            log.log(0,
                    "The CP2130 bridge \"%s\" is not attached; attached: %s; choose one with "
                    "-bridge SERIAL|PATH or SRX_BRIDGE",
                    selector.c_str(), attachedBridges(bridge).c_str());
            break;
        case ComManager::ConnectFailure::None:
        case ComManager::ConnectFailure::Changed:
        case ComManager::ConnectFailure::Other:
            break;
    }
}

// The reason a host reads for a bridge that could not be opened.
FailureReason connectReason(ComManager::ConnectFailure failure) {
    switch (failure) {
        case ComManager::ConnectFailure::NoBridge:
        case ComManager::ConnectFailure::NotAttached:
        case ComManager::ConnectFailure::Changed:
            return FailureReason::BridgeMissing;
        case ComManager::ConnectFailure::NoPermission:
            return FailureReason::BridgeNoPermission;
        case ComManager::ConnectFailure::Busy:
            return FailureReason::BridgeBusy;
        case ComManager::ConnectFailure::Ambiguous:
            return FailureReason::BridgeAmbiguous;
        case ComManager::ConnectFailure::None:
        case ComManager::ConnectFailure::Other:
            break;
    }
    return FailureReason::BridgeFailed;
}

// False also when the user stopped the run in a pause between attempts (not explained then).
// A bridge another program holds is tried again every kBusyPollMs until waitMs have passed since
// the first attempt: sleeping between tries, so that a wait costs no busy core.
bool connectLink(ComManager& link, Bridge& bridge, const std::string& selector, uint32_t waitMs) {
    Clock& clock = Clock::instance();
    const uint64_t start = clock.milliseconds();
    bool saidWaiting = false;
    link.sayConnecting(true);
    for (int i = 0; i < kConnectAttempts;) {
        if (link.connect()) {
            return true;
        }
        const ComManager::ConnectFailure failure = link.connectFailure();
        // Nothing will change in 1.5 s when the choice of bridge is the problem.
        if (failure == ComManager::ConnectFailure::Ambiguous ||
            failure == ComManager::ConnectFailure::NotAttached ||
            failure == ComManager::ConnectFailure::Changed) {
            break;
        }
        if (failure == ComManager::ConnectFailure::Busy && waitMs > 0) {
            const uint32_t waited = clock.elapsedMs(start);
            if (waited >= waitMs) {
                break;
            }
            // Once: the failure is said only if the wait ends with the bridge still busy.
            if (!saidWaiting) {
                saidWaiting = true;
                link.sayConnecting(false);
                Logger::instance().log(1,
                                       "The CP2130 bridge is busy (another program has claimed "
                                       "it): waiting up to %u ms for it",
                                       static_cast<unsigned>(waitMs));
            }
            if (!clock.waitMs(std::min(kBusyPollMs, waitMs - waited))) {
                return false;
            }
            continue;
        }
        ++i;
        if (!clock.waitMs(kConnectRetryPauseMs)) {
            return false;
        }
    }
    explainConnectFailure(link, bridge, selector);
    return false;
}

// -bridges: one line per attached bridge, nothing opened for longer than a probe. False when
// the bus could not be listed: "none attached" would then be a guess.
bool listBridges(Bridge& bridge, std::ostream& out) {
    std::vector<BridgeInfo> bridges;
    if (bridge.listBridges(true, bridges) != kBridgeOk) {
        out << "The USB devices could not be listed" << std::endl;
        return false;
    }
    if (bridges.empty()) {
        out << "No CP2130 bridge is attached" << std::endl;
        return true;
    }
    for (const BridgeInfo& b : bridges) {
        const char* status = b.status == kBridgeOk ? "ready"
                             : b.status == kBridgeAccessDenied
                                 ? "no permission (install the udev rule 60-srx-cp2130.rules)"
                             : b.status == kBridgeBusy ? "busy (claimed by another process)"
                                                       : "not usable";
        // The device's (or a recording's) own text, as a terminal may show it.
        out << visibleText(b.path) << ' ' << (b.serial.empty() ? "-" : visibleText(b.serial)) << ' '
            << status << '\n';
    }
    out.flush();
    return true;
}

// Every copy of the session password the run holds, once it is needed no more.
void forgetSessionPassword(RunState& state) {
    wipeSecret(state.options.password);
    if (state.request != nullptr) {
        wipeSecret(state.request->password);
    }
}

// False when the run must go to its final reply without the action.
bool openSessionStage(RunState& state, const ActionRow& row, ComManager& link) {
    if (state.options.mockMode || state.options.password.empty()) {
        return true;
    }
    // A new password is taken only in a session: its answer confirms the session's verdict.
    const SessionOutcome outcome =
        link.openSession(state.options.password, row.has(kConfirmsSession));
    if (link.stoppedByUser()) {
        return false;  // said by the run as a stop, not as a refusal
    }
    // "Authentication failed!" is the line scripts look for; the next one says why.
    const char* why = "";
    switch (outcome) {
        case SessionOutcome::Ok:
            state.sessionPasswordVerified = true;
            // Verified again inside the session just opened, it would have only the verdict
            // byte, which no echo guards.
            state.checkedPasswordVerified =
                row.has(kChecksPassword) && state.textArg() == state.options.password;
            return true;
        case SessionOutcome::WrongPassword:
            state.errorCode = "invalid-password";
            state.reason = FailureReason::WrongPassword;
            why =
                "The controller refused the password over two fresh challenges; nothing was "
                "changed. Check the password, then run again";
            break;
        case SessionOutcome::UndefinedPassword:
            state.errorCode = "undefined-password";
            state.reason = FailureReason::UndefinedPassword;
            why =
                "The controller has no password defined, so it opens no session with one: run "
                "without a password, or set one first with -spwd (JSON \"password_change\")";
            break;
        case SessionOutcome::AuthenticationFailure:
            // A refusal by reply code is an answer: said as the controller's, not as silence.
            why = link.failureReason() == FailureReason::ControllerRefused
                      ? "The controller refused the session's requests; nothing was changed: run "
                        "again, and should it go on refusing, check the controller"
                      : "The controller did not answer the session's requests; check the bridge, "
                        "its cable and the controller's power, then run again";
            break;
    }
    Logger::instance().log(0, "Authentication failed!");
    Logger::instance().log(0, "%s", why);
    return false;
}

// Says, once, that a signal came and is held until the change is complete.
void sayHeld(const SignalHold& hold, bool& said) {
    if (hold.received() > 0 && !said) {
        said = true;
        Logger::instance().log(0,
                               "Stop requested while the controller is being changed: the run "
                               "ends as soon as the change is complete, so that nothing is left "
                               "half done");
    }
}

// A controller that answers nothing may be one a stopped update left in its bootloader, which
// answers its bootloader's requests only: asked once, and said with what to do.
void sayIfInBootloader(RunState& state, ComManager& link, const ActionRow& row) {
    bool inBootloader = false;
    if (state.options.mockMode || !row.has(kProbesBootloader) ||
        link.lastFailure().find("did not answer") == std::string::npos || link.linkLost() ||
        link.stoppedByUser() || !controllerInBootloader(link, inBootloader) || !inBootloader) {
        return;
    }
    state.reason = FailureReason::InBootloader;
    Logger::instance().log(0,
                           "The controller is in its bootloader: a firmware update did not end. "
                           "Run the same update again (-bs 0 IMAGE, or \"firmware_update\" with "
                           "\"target\" \"controller\") to recover it");
}

// Protocol 1.1, "progress": true: one progress line per step of a long request's stages, with
// the request's id. The firmware update writes its own lines, as it always has.
class ProgressLines {
  public:
    ProgressLines(RunState& state, const ActionRow& row, ComManager& link, std::ostream& out)
        : link_(link) {
        if (!state.options.jsonMode || !state.progressAsked() || row.has(kOwnProgress)) {
            return;
        }
        active_ = true;
        const nlohmann::json id = state.requestId();
        link_.setStatusObserver([this, id, &out](const DialogueStatus& status) {
            // Only the documented stages, and each step once.
            if (!isProgressStage(status.stage) ||
                (status.stage == lastStage_ && status.done == lastDone_)) {
                return;
            }
            lastStage_ = status.stage;
            lastDone_ = status.done;
            ProgressMessage line;
            line.stage = status.stage;
            line.done = status.done;
            line.total = status.total;
            line.unit = status.unit;
            line.requestId = id;
            writeProgress(line, out);
        });
    }
    ~ProgressLines() {
        if (active_) {
            link_.setStatusObserver(nullptr);
        }
    }
    ProgressLines(const ProgressLines&) = delete;
    ProgressLines& operator=(const ProgressLines&) = delete;

  private:
    ComManager& link_;
    bool active_ = false;
    std::string lastStage_;
    int lastDone_ = -1;
};

// The action under the run's hold (null when signals act as usual), as its policy says.
void dispatchUnderHold(RunState& state, const ActionRow& row, ComManager& link, RunEnvironment& env,
                       SignalHold* hold, OnSignal policy) {
    state.actionRan = true;
    Logger& log = Logger::instance();
    const uint64_t explained = log.failureLines();
    const CommandLineOptions& o = state.options;
    ActionContext context{state, link, env.out,
                          env.outIsTerminal && !o.jsonMode && !o.verbose && !o.compactStatus};
    bool said = false;
    context.hold = hold;
    // What a signal does, said as it comes: asked before every request and by every pause. The
    // firmware update replaces it with its own.
    std::function<bool()> heard;
    switch (policy) {
        case OnSignal::CompleteFirst:
            heard = [hold, &said] {
                sayHeld(*hold, said);
                return false;
            };
            break;
        case OnSignal::StopBetween:
        case OnSignal::Cancel:
        case OnSignal::EndLoop:
            heard = [hold] { return hold->received() > 0; };
            break;
        case OnSignal::Default:
            break;
    }
    // The loop reads on to the end of the readout under way; a read or a download stops in the
    // middle of a reply's wait, as nothing is left half done.
    link.setStopCheck(nullptr);
    if (policy != OnSignal::Default && policy != OnSignal::EndLoop) {
        link.setStopCheck(heard, policy != OnSignal::CompleteFirst);
    }
    if (hold != nullptr) {
        Clock::instance().setSignalListener(hold->wakeDescriptor(), heard);
    }
    // Failures are results; an exception that still escapes an action (memory exhausted) ends
    // it here, with what it left said, never the process.
    try {
        const ProgressLines progress(state, row, link, env.out);
        runAction(row, context);
    } catch (const std::exception& error) {
        sayActionEndedUnexpectedly(state, link, error, row);
        return;
    }
    if (hold != nullptr) {
        Clock::instance().setSignalListener(-1, nullptr);
        link.setStopCheck(nullptr);
        if (policy == OnSignal::CompleteFirst && !row.has(kOwnProgress)) {
            sayHeld(*hold, said);  // one that came during the last request
        }
    }
    if (link.stoppedByUser()) {
        // The reply is the action's usual failure; the run says why, once.
        state.cancelled = true;
        state.actionResult = false;
        if (!row.has(kSaysItsOwnStop) && log.failureLines() == explained) {
            log.log(0, "Stopped by the user before the action completed; nothing was changed");
        }
        return;
    }
    // Every failure the user must act on is said once: most actions fail because a command
    // found no answer, which the command itself reports only at level 1.
    if (!state.actionResult && log.failureLines() == explained) {
        if (!link.lastFailure().empty()) {
            const std::string failure = link.lastFailure();
            // The controller's own refusal is no fault of the link. One that has a password
            // takes changes only in a session, which this run did not open: said of a change
            // only when its password flag says so, since a refusal may have other causes (an ID
            // no sensor holds).
            const bool refused = failure.find("the controller refused") == 0;
            int32_t flag = 0;
            const bool sessionWanted = refused && row.has(kChecksSessionRefusal) &&
                                       !state.sessionPasswordVerified && !state.options.mockMode &&
                                       link.getVariable(kPasswordFlagVariable, flag) && flag == 1;
            if (sessionWanted) {
                state.reason = FailureReason::SessionRefused;
            }
            log.log(0, "Operation failed: %s; %s", failure.c_str(),
                    sessionWanted
                        ? "the controller has a password and takes changes only in a session: "
                          "give the password with -password, or in the request's \"password\""
                    : refused ? "run it again once that is settled"
                              : "check the bridge, its cable and the controller's power, then "
                                "run it again");
        } else {
            log.log(0, "Operation failed: action %d did not complete; run it again",
                    state.options.action);
        }
    }
    // Also when the action said why it failed: what it took for silence may be a bootloader.
    if (!state.actionResult) {
        sayIfInBootloader(state, link, row);
    }
}

// False, with a line, when a file the run would write is one it reads (by its device and inode,
// so neither another name nor a link hides it): writing it would destroy what is read.
bool outputsApartFromInputs(RunState& state, const ActionRow& row, const RunEnvironment& env) {
    const CommandLineOptions& o = state.options;
    std::vector<NamedFile> outputs = row.filesWritten(o);
    std::vector<NamedFile> inputs = row.filesRead(o);
    if (!env.recordPath.empty() && !o.mockMode) {
        outputs.push_back({env.recordPath, "the recording (SRX_RECORD)"});
    }
    if (!env.replayPath.empty() && !o.mockMode) {
        inputs.push_back({env.replayPath, "the recording replayed (SRX_REPLAY)"});
    }
    if (!env.simulatorState.empty()) {
        inputs.push_back({env.simulatorState, "the simulator's state (SRX_SIMULATOR)"});
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Two outputs on one file would overwrite each other just the same.
        std::vector<NamedFile> others = inputs;
        others.insert(others.end(), outputs.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      outputs.end());
        for (const NamedFile& input : others) {
            if (namesSameFile(outputs[i].path, input.path)) {
                Logger::instance().log(0,
                                       "Refused: %s is both %s and %s, which writing it would "
                                       "destroy; name another file for %s",
                                       outputs[i].path.c_str(), outputs[i].what, input.what,
                                       outputs[i].what);
                const bool recording =
                    outputs[i].path == env.recordPath || input.path == env.recordPath;
                state.reason =
                    recording ? FailureReason::RecordingFailed : FailureReason::FileUnusable;
                return false;
            }
        }
    }
    return true;
}

// What stands for the controller did not keep what the run did: what the reply would say of the
// controller (a configuration read back, a status, a commit's hash) no longer holds, so the
// reply is the request's plain failure, with the error code its table gives a failed action.
void replyAsNotKept(RunState& state) {
    std::unique_ptr<OutputMessage> plain(new OutputMessage());
    if (state.reply != nullptr && state.reply->hasClick) {
        plain->hasClick = true;
        plain->click = state.reply->click;
    }
    state.reply = std::move(plain);
    // A verdict on the password is the controller's word, which no longer stands either: with
    // it, the reply would name two causes for one failure.
    if (state.errorCode == "invalid-password" || state.errorCode == "undefined-password") {
        state.errorCode.clear();
    }
    if (!state.errorCode.empty() || !state.options.jsonMode) {
        return;
    }
    state.errorCode = actionRow(state.action()).failureErrorCode;
}

// The reply a host gets should the run end on an exception outside its action: the request's
// plain failure, "internal-error" when it asked for reasons.
std::string lastWordReply(const RunState& state) {
    OutputMessage failure;
    failure.setErrorCode(actionRow(state.action()).failureErrorCode);
    failure.requestId = state.requestId();
    failure.explains = state.explains();
    failure.reason = state.explains() ? "internal-error" : "";
    std::string line;
    return failure.writeJson(line) ? line : std::string();
}

// Why a failed run failed: what the run or its action found, else what the bridge and the link
// know. Every failure has one.
FailureReason runFailureReason(const RunState& state, const ComManager& link, Bridge& bridge) {
    if (state.cancelled || link.stoppedByUser()) {
        return FailureReason::Cancelled;
    }
    if (state.reason != FailureReason::None) {
        return state.reason;
    }
    if (bridge.lost()) {
        return FailureReason::BridgeLost;
    }
    const FailureReason fromLink = link.failureReason();
    if (fromLink != FailureReason::None) {
        return fromLink;
    }
    return FailureReason::InternalError;
}

// Reads the command line and sets up the log as it asks. False when the command line is refused
// (the usage said why).
bool parseArguments(int argc, const char* const* argv, RunEnvironment& env, RunState& state) {
    Logger& log = Logger::instance();
    log.setConsole(&env.out);
    log.setConsoleEcho(false);
    log.setThreshold(2);
    log.log(1, "About to parse arguments");
    const bool accepted =
        parseCommandLineHidingSecrets(argc, argv, env.processArguments, state.options, env.out);
    log.log(1, "Parsing completed %d", accepted ? 1 : 0);
    if (!accepted) {
        return false;
    }
    if (!state.options.jsonMode && !state.options.compactStatus) {
        log.setConsoleEcho(true);
    }
    // Where standard output must stay as it is (JSON lines, the compact status lines a script
    // reads), what the user must see goes to standard error.
    if (state.options.jsonMode || state.options.compactStatus) {
        log.setFailureConsole(env.err);
    }
    if (!env.note.empty()) {
        log.log(0, "%s", env.note.c_str());
    }
    return true;
}

bool openBridge(RunEnvironment& env) {
    return !env.openBridge || env.openBridge();
}

// -version and -bridges: runs of their own, with no action and no session.
int runOfItsOwn(const CommandLineOptions& options, RunEnvironment& env) {
    if (options.showVersion) {
        env.out << "srx-cmd-line " << programVersion() << std::endl;
        return kExitOk;
    }
    // A probe of every bridge takes its time: a signal acts as usual meanwhile.
    takeDeferredSignals();
    if (!openBridge(env)) {
        return kExitRefused;
    }
    return listBridges(env.bridge, env.out) ? kExitOk : kExitActionFailed;
}

// The hold a signal that would end the run meets, as the action's policy says (null: none).
std::unique_ptr<SignalHold> holdSignals(OnSignal policy) {
    if (policy == OnSignal::Default) {
        return nullptr;
    }
    return std::unique_ptr<SignalHold>(
        new SignalHold(policy == OnSignal::Cancel || policy == OnSignal::EndLoop
                           ? HeldSignals::InterruptAndTerminate
                           : HeldSignals::Every));
}

// Connects a run whose files and configuration were judged: bridgeReady is whether what
// stands for the bridge (a recording, a replay) was set up, or none is needed. False when the
// run must go to its final reply without the action.
bool connectStage(RunState& state, ComManager& link, Bridge& bridge, const std::string& selector,
                  bool bridgeReady, bool linkless, const std::function<bool()>& stoppedEarly) {
    if (!bridgeReady) {
        state.errorCode = "connection-error";
        state.reason = FailureReason::RecordingFailed;
        return false;
    }
    if (linkless || connectLink(link, bridge, selector, state.options.waitMs)) {
        state.connected = true;
        return true;
    }
    if (stoppedEarly()) {
        return false;  // said by the run as a stop
    }
    state.errorCode = "connection-error";
    state.reason = connectReason(link.connectFailure());
    Logger::instance().log(0, "Connection failed!");
    return false;
}

// The passwords the action checked or set, in its argument and in the request, and the
// session's.
void forgetActionSecrets(RunState& state, const ActionRow& row) {
    if (row.has(kTextIsPassword)) {
        wipeSecret(state.options.textArg, sizeof state.options.textArg);
    }
    forgetSessionPassword(state);
    if (auto* change = dynamic_cast<PasswordSetMessage*>(state.request.get())) {
        wipeSecret(change->newPassword);
    }
}

// The bridge went away, or a replay stopped following its recording: the action's result no
// longer stands.
void failAsBridgeLost(RunState& state, const ComManager& link) {
    state.actionResult = false;
    state.errorCode = "connection-error";
    // A replay that ended with calls of its recording unmade stopped following it, as one that
    // found a call it does not hold: unless the action or the link said why before.
    if (state.reason == FailureReason::None && link.failureReason() == FailureReason::None) {
        state.reason = FailureReason::BridgeLost;
    }
}

// The run's reply: the action's, or the plain one, with the verdict, the error code and, on a
// failure, its reason.
void writeFinalReply(RunState& state, const ComManager& link, Bridge& bridge, std::ostream& out) {
    if (state.reply == nullptr) {
        state.reply.reset(new OutputMessage());
    }
    state.reply->success = state.connected && state.actionRan && state.actionResult;
    state.reply->setErrorCode(state.errorCode);
    state.reply->requestId = state.requestId();
    state.reply->explains = state.explains();
    if (!state.reply->success) {
        const char* reason = reasonWord(runFailureReason(state, link, bridge));
        if (state.explains()) {
            state.reply->reason = reason;
        }
        // A technician (or a script) reads the same word as the last line before the verdict.
        if (!state.options.jsonMode && !state.finding) {
            Logger::instance().log(0, "Reason: %s", reason);
        }
    }
    writeReply(*state.reply, state.options.jsonMode, out);
}

// A script or batch file stops on a failed action; a host reads "success" instead.
int exitStatus(const RunState& state) {
    if (!state.options.jsonMode && !state.reply->success) {
        return kExitActionFailed;
    }
    if (!state.options.jsonMode && state.differs) {
        return kExitDiffers;
    }
    return kExitOk;
}

// The JSON request, read and let choose the action, when the run reads one. False when the run
// ends here, with status: the request refused (and answered) or too long to read.
bool takeJsonRequest(RunState& state, RunEnvironment& env, LastWord& lastWord, int& status) {
    if (!state.options.jsonMode) {
        return true;
    }
    switch (readJsonRequest(state, env)) {
        case InputOutcome::Continue:
            break;
        case InputOutcome::Refused:
            lastWord.noteReplied();  // the refusal's
            status = kExitRefused;
            return false;
        case InputOutcome::Oversize:
            status = kExitOversize;
            return false;
    }
    lastWord.prepareReply(lastWordReply(state));
    return true;
}

// A session's cancel of the request, attached to the run's hold; detached however the run ends:
// what comes past the action changes nothing.
class AttachedStop {
  public:
    AttachedStop() = default;
    ~AttachedStop() { detach(); }
    AttachedStop(const AttachedStop&) = delete;
    AttachedStop& operator=(const AttachedStop&) = delete;
    void attach(StopRequest* stop, SignalHold* hold) {
        stop_ = stop;
        if (stop_ != nullptr) {
            stop_->attach(hold);
        }
    }
    void detach() {
        if (stop_ != nullptr) {
            stop_->attach(nullptr);
        }
    }

  private:
    StopRequest* stop_ = nullptr;
};

// One request's run against the controller (or drawn offline, or under -mock): the hold a signal
// meets as the action's policy says, the bridge as the session stands it (the one given, a
// replay in its place, a recorder on top), the link over it with its stop checks, and the note,
// for the run's last word, of a change sent. Its steps are called in the run's order; one that
// finds the run must go to its reply without the action leaves the later ones nothing to do.
class RequestRun {
  public:
    RequestRun(RunState& state, const ActionRow& row, RunEnvironment& env, LastWord& lastWord,
               std::string selector)
        : state_(state),
          row_(row),
          env_(env),
          lastWord_(lastWord),
          selector_(std::move(selector)),
          policy_(row.signalPolicy(state.options.jsonMode)),
          session_(env.bridge) {}
    // Also when the run ends on an exception: the last word says whether a change went out.
    ~RequestRun() {
        if (link_ && link_->changeSent()) {
            lastWord_.noteChangeSent();
        }
    }
    RequestRun(const RequestRun&) = delete;
    RequestRun& operator=(const RequestRun&) = delete;

    // Holds signals, judges the run's files and configuration, and sets up the bridge and the
    // link over it. False when the run ends at once with kExitRefused (what stands for the
    // bridge could not be opened, said on err).
    bool prepare(int argc, const char* const* argv);
    // Connects a run that was not refused (the link, or nothing for a linkless one).
    void connect();
    // Opens the session a password asks for; the password is then forgotten, as far as it can be.
    void openSession();
    // Runs the action unless an earlier step ended the run or the user stopped it before it
    // began; then releases the stop checks and forgets the action's secrets.
    void dispatch();
    // Settles what the run did (the bridge's end, the state that keeps it) and writes the reply.
    void reply();
    int exitStatus() const { return srx::exitStatus(state_); }

  private:
    bool stoppedEarly() const { return hold_ != nullptr && hold_->received() > 0; }

    RunState& state_;
    const ActionRow& row_;
    RunEnvironment& env_;
    LastWord& lastWord_;
    const std::string selector_;
    const OnSignal policy_;
    std::unique_ptr<SignalHold> hold_;
    // Declared after the hold: detached before it ends.
    AttachedStop attachedStop_;
    bool offline_ = false;
    bool judged_ = false;
    bool linkless_ = false;
    bool prepared_ = false;
    bool proceed_ = false;
    SessionBridge session_;
    // Made once the session has set up its bridge, which it talks to.
    std::optional<ComManager> link_;
};

bool RequestRun::prepare(int argc, const char* const* argv) {
    // From here on, a signal that would end the run is dealt with as the action's policy says:
    // until the action begins, it ends the run with its reply (a connection's retry or a
    // session's request is stopped, and nothing was changed); the action then holds it, stops at
    // its next request or ends its loop; and it is held until the reply is written. One that came
    // since the program started is taken in now, as if it came at this moment.
    hold_ = holdSignals(policy_);
    // A session's cancel of this request stops it as a signal would.
    if (hold_ != nullptr) {
        attachedStop_.attach(env_.stop, hold_.get());
    }
    takeDeferredSignals();

    // A saved configuration is drawn offline: no link, no session, the rest of the flow as usual.
    offline_ = row_.drawsOffline(state_.options);
    // A file the run would write that is one it reads is refused first; a configuration to load
    // or compare is judged before anything is sent: a refused one opens no link and no session.
    judged_ = outputsApartFromInputs(state_, row_, env_) && row_.judgedBeforeSending(state_);
    // -mock sends nothing, so it neither replays nor records.
    linkless_ = state_.options.mockMode || offline_;
    // Opened only for a run that will use it: a refused or linkless one keeps its own outcome,
    // whatever stands for the bridge (the simulator's state) could be.
    if (judged_ && !linkless_ && !openBridge(env_)) {
        return false;
    }
    prepared_ = judged_ && !linkless_ && session_.prepare(env_, state_, argc, argv);
    proceed_ = judged_ && (linkless_ || prepared_);
    link_.emplace(session_.bridge());
    if (hold_ != nullptr) {
        SignalHold* const held = hold_.get();
        const auto stopped = [held] { return held->received() > 0; };
        link_->setStopCheck(stopped, true);
        Clock::instance().setSignalListener(held->wakeDescriptor(), stopped);
    }
    return true;
}

void RequestRun::connect() {
    if (judged_) {
        proceed_ = connectStage(state_, *link_, session_.bridge(), selector_, proceed_, linkless_,
                                [this] { return stoppedEarly(); });
    }
}

void RequestRun::openSession() {
    if (proceed_ && !offline_) {
        proceed_ = openSessionStage(state_, row_, *link_);
    }
    // The session is open (or never will be): its password is needed no more, but by a
    // password change, whose lost answer the old password may settle.
    if (!row_.has(kKeepsSessionPassword)) {
        forgetSessionPassword(state_);
    }
}

void RequestRun::dispatch() {
    if (judged_ && stoppedEarly()) {
        // Nothing was changed: the action never began.
        proceed_ = false;
        state_.cancelled = true;
        Logger::instance().log(0,
                               "Stopped by the user before the action began; nothing was changed");
    }
    if (proceed_) {
        dispatchUnderHold(state_, row_, *link_, env_, hold_.get(), policy_);
    }
    // A session's cancel from now on changes nothing: the run is past its action.
    attachedStop_.detach();
    Clock::instance().setSignalListener(-1, nullptr);
    link_->setStopCheck(nullptr);
    forgetActionSecrets(state_, row_);
}

void RequestRun::reply() {
    // A replay that no longer follows its recording fails as a lost link does.
    if ((prepared_ && !session_.finish()) || session_.bridge().lost()) {
        failAsBridgeLost(state_, *link_);
    }
    // What stands for the controller keeps what the run changed before the reply says so.
    if (env_.beforeReply && !env_.beforeReply()) {
        state_.actionResult = false;
        state_.reason = FailureReason::FileUnusable;
        replyAsNotKept(state_);
    }
    writeFinalReply(state_, *link_, session_.bridge(), env_.out);
    lastWord_.noteReplied();
    // The change, the state that keeps it and the reply that says it are whole: what came
    // meanwhile ends nothing more.
    attachedStop_.detach();
    hold_.reset();
    if (state_.options.jsonMode && env_.requestText == nullptr &&
        moreInputWaiting(env_.in, env_.inputDescriptor)) {
        Logger::instance().log(
            0,
            "More input followed the request and was not read: one run answers one request; "
            "start the program again for the next");
    }
}

// The run; should it end on an exception outside any action, lastWord holds what it says then.
int runUntilReply(int argc, const char* const* argv, RunEnvironment& env, LastWord& lastWord) {
    // A write past the file-size limit fails as on a full disk, and is said, for the whole run.
    const IgnoredSignal fileSizeLimit(SIGXFSZ);
    RunState state;
    if (!parseArguments(argc, argv, env, state)) {
        return kExitRefused;
    }
    lastWord.setJsonMode(state.options.jsonMode);
    // The switch wins over the environment.
    const std::string selector =
        !state.options.bridge.empty() ? state.options.bridge : env.bridgeSelector;
    env.bridge.selectBridge(selector);
    if (state.options.showVersion || state.options.listBridges) {
        return runOfItsOwn(state.options, env);
    }
    int status = kExitOk;
    if (!takeJsonRequest(state, env, lastWord, status)) {
        return status;
    }
    const ActionRow& row = actionRow(state.action());
    if (row.needs == Needs::Program) {
        // The program answers for itself: no link, no session.
        status = row.answer(state, env);
        lastWord.noteReplied();
        return status;
    }
    RequestRun run(state, row, env, lastWord, selector);
    if (!run.prepare(argc, argv)) {
        return kExitRefused;
    }
    run.connect();
    run.openSession();
    run.dispatch();
    run.reply();
    return run.exitStatus();
}

}  // namespace

int runProgram(int argc, const char* const* argv, RunEnvironment& env) {
    // A host still gets its one reply line, and the user the line that says whether the
    // controller was changed, when the run ends on an exception outside an action (an action
    // catches its own): memory exhausted while connecting, opening the session, keeping the
    // simulator's state or building the reply.
    // -json-session: a request a line, each run as below.
    if (env.requestText == nullptr && namesJsonSession(argc, argv)) {
        return runJsonSession(argc, argv, env);
    }
    LastWord own;
    LastWord& lastWord = env.lastWord != nullptr ? *env.lastWord : own;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        // Until the command line is read, as it will most likely be read.
        if (std::strcmp(argv[i], "-json-mode") == 0 || std::strcmp(argv[i], "-json-session") == 0) {
            lastWord.setJsonMode(true);
        }
    }
    try {
        return runUntilReply(argc, argv, env, lastWord);
    } catch (const std::bad_alloc&) {
        return lastWord.say(true, &env.out, env.err);
    } catch (const std::exception&) {
        return lastWord.say(false, &env.out, env.err);
    }
}

}  // namespace srx
