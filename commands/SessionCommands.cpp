// Session opening, password verification and change, and formatting of the controller's logs.
#include <cstring>
#include <sstream>

#include "commands/LogRecords.h"
#include "link/ComManager.h"
#include "util/Digest.h"
#include "util/Logger.h"
#include "util/Secret.h"

namespace srx {

namespace {

constexpr size_t kChallengeSize = 8;
// Tied to the limit that setPassword applies, so that a password which can be set can also be
// verified. It also sizes the hash buffer in verifyPassword.
constexpr size_t kMaxVerifiedPassword = kMaxPasswordBytes;

Logger& logger() {
    return Logger::instance();
}

bool verifiable(const std::string& password) {
    if (password.size() > kMaxVerifiedPassword) {
        logger().log(0, "Password too long: at most %zu characters can be verified",
                     kMaxVerifiedPassword);
        return false;
    }
    return true;
}

}  // namespace

// Common path of the session commands and the log format. The caller's callback runs inside the
// exchange, after the reply has been accepted, and usually copies a result byte into a local. True
// therefore says only that the controller answered; what it answered is for the caller to judge.
bool ComManager::sessionExchange(const FrameRecord& request,
                                 const std::function<void(const FrameRecord&)>& onAccepted) {
    ReplyRules rules;
    rules.onAccepted = [&](const FrameRecord& reply) {
        // "Format complete" is true of a format only; the session commands say which answered.
        if (request.code == static_cast<uint8_t>(CommandCode::FormatLogs)) {
            logger().log(1, "Format complete");
        } else {
            logger().log(1, "%s answered", commandName(static_cast<CommandCode>(request.code)));
        }
        onAccepted(reply);
    };
    rules.failureLine = "Format error";
    return exchange(request, rules);
}

bool ComManager::getSessionState(uint8_t& state) {
    // Cleared first, so a failed read leaves 0. The return value is needed to tell that from a
    // reported state of 0.
    state = 0;
    return sessionExchange(newRequest(CommandCode::GetSessionState), [&](const FrameRecord& reply) {
        logger().log(1, "Session state %d", reply.payload[0]);
        state = reply.payload[0];
    });
}

bool ComManager::verifyOverChallenge(const std::string& password, PasswordStatus& status) {
    if (password.size() > kMaxVerifiedPassword) {
        return false;  // no room in the hash input; the callers said so already
    }
    // Without an accepted challenge there is nothing to answer: a response over bytes the
    // controller never gave would be refused, and that refusal would read as a wrong password.
    uint8_t challenge[kChallengeSize] = {};
    if (!sessionExchange(newRequest(CommandCode::GetRandom), [&](const FrameRecord& reply) {
            std::memcpy(challenge, reply.payload.data(), kChallengeSize);
            logger().log(1, "Random num: %lld",
                         static_cast<long long>(static_cast<int64_t>(readU64BE(challenge))));
        })) {
        return false;
    }

    uint8_t hashInput[kMaxVerifiedPassword + kChallengeSize];
    std::memcpy(hashInput, password.data(), password.size());
    std::memcpy(hashInput + password.size(), challenge, kChallengeSize);
    Sha256Digest digest;
    const bool hashed = sha256(hashInput, password.size() + kChallengeSize, digest);
    wipeSecret(hashInput, sizeof hashInput);
    if (!hashed) {
        logger().log(0, "SHA-256 computation failed");
        return false;
    }

    FrameRecord request = newRequest(CommandCode::VerifyPassword);
    request.payload[0] = static_cast<uint8_t>(digest.size());
    std::memcpy(&request.payload[1], digest.data(), digest.size());
    PasswordStatus verdict = PasswordStatus::Undefined;
    if (!sessionExchange(request, [&](const FrameRecord& reply) {
            const uint8_t result = reply.payload[0];
            logger().log(1, "Verify password result %d", result);
            verdict = result == 0   ? PasswordStatus::Accepted
                      : result == 1 ? PasswordStatus::Wrong
                                    : PasswordStatus::Undefined;
            logger().log(1, "Password status %d", static_cast<int>(verdict));
        })) {
        return false;
    }
    status = verdict;
    return true;
}

bool ComManager::verifyPassword(const std::string& password, PasswordStatus& status) {
    if (!verifiable(password) || !connected_) {
        return false;
    }
    uint8_t state = 0;
    return getSessionState(state) && confirmedVerdict(password, state != 0, status);
}

bool ComManager::confirmedVerdict(const std::string& password, bool sessionWasOpen,
                                  PasswordStatus& status, bool changeConfirms, int challenges) {
    for (int challenge = 1;; ++challenge) {
        PasswordStatus verdict = PasswordStatus::Undefined;
        if (!verifyOverChallenge(password, verdict)) {
            return false;
        }
        if (!sessionWasOpen && changeConfirms && verdict == PasswordStatus::Accepted) {
            // The change that follows tells as the session state would: the controller takes it
            // only in a session, and none was open before this verification.
            sessionToConfirm_ = true;
            status = verdict;
            return true;
        }
        // The verdict byte has no echo to guard it; the session it opens, or does not, tells.
        // A session open before tells nothing: the byte is all there is then.
        if (!sessionWasOpen) {
            uint8_t state = 0;
            if (!getSessionState(state)) {
                return false;
            }
            if (state != 0 && verdict != PasswordStatus::Accepted) {
                logger().log(1,
                             "The verification answer said %d, but the session is open: the "
                             "controller accepted the password",
                             static_cast<int>(verdict));
                verdict = PasswordStatus::Accepted;
            } else if (state == 0 && verdict == PasswordStatus::Accepted) {
                logger().log(0,
                             "The verification answer said accepted, but no session is open: "
                             "the controller did not accept the password");
                verdict = PasswordStatus::Wrong;
            }
        }
        if (verdict != PasswordStatus::Wrong || challenge >= challenges) {
            status = verdict;
            return true;
        }
        // No echo guards the challenge either: one garbled on its way makes the right
        // password's response wrong. Only a refusal over a second, fresh challenge is a verdict.
        logger().log(1, "The password was refused; verifying it again over a fresh challenge");
    }
}

bool ComManager::setPassword(const std::string& password, const std::string& current) {
    // The store would take 47 bytes, but what cannot be verified would lock everyone out.
    if (password.empty() || password.size() > kMaxPasswordBytes ||
        password.find('\0') != std::string::npos) {
        logger().log(0, "Password refused: a new password has 1 to %zu bytes and no zero byte",
                     kMaxPasswordBytes);
        return false;
    }
    FrameRecord request = newRequest(CommandCode::SetPassword);
    request.payload[0] = static_cast<uint8_t>(password.size());
    std::memcpy(&request.payload[1], password.data(), password.size());
    uint8_t result = 0;
    const bool answered = sessionExchange(request, [&](const FrameRecord& reply) {
        result = reply.payload[0];
        logger().log(1, "Set password result %d", result);
    });
    wipeSecret(request.payload.data(), request.payload.size());
    if (answered) {
        sessionToConfirm_ = false;  // taken, so in a session
    } else if (sessionToConfirm_ && lastEnd_ == ExchangeEnd::NotDone) {
        sessionToConfirm_ = false;
        return afterRefusalInUnconfirmedSession(password, current);
    }
    if (answered && result == 0) {
        return true;
    }
    if (answered) {
        // The result byte is no verdict the answer guards (no echo covers it): a challenge with
        // the new password tells whether the controller holds it.
        lastFailure_ =
            "the controller answered the new password with result " + std::to_string(result);
        changeFailure_ = lastFailure_;
        changeReason_ = FailureReason::ControllerRefused;
        failureReason_ = FailureReason::ControllerRefused;
        lastEnd_ = ExchangeEnd::Unanswered;
    }
    // Set with only its answers lost, or not set: the password the controller accepts tells, and
    // where none was set before, its password flag.
    const bool set = settleChange(Change::Password, "the new password", "", [&] {
        PasswordStatus status = PasswordStatus::Undefined;
        if (!verifyPassword(password, status)) {
            return ReadBack{LostReplyFinding::Unknown,
                            "no challenge with it was answered, so nothing about it is known"};
        }
        if (status == PasswordStatus::Accepted) {
            return ReadBack{LostReplyFinding::CarriedOut,
                            "the controller accepts the new password"};
        }
        if (current.empty()) {
            constexpr int kPasswordFlagVariable = 33;  // 1 while a password is set
            int32_t flag = 0;
            if (!getVariable(kPasswordFlagVariable, flag)) {
                return ReadBack{LostReplyFinding::Unknown,
                                "the new password was not accepted, and whether the controller "
                                "has a password could not be read"};
            }
            // With none before, the new one is the only one that can be in force.
            return flag == 1 ? ReadBack{LostReplyFinding::CarriedOut,
                                        "the controller now has a password, and had none before"}
                             : ReadBack{LostReplyFinding::NotCarriedOut,
                                        "the controller still has no password"};
        }
        if (verifyPassword(current, status) && status == PasswordStatus::Accepted) {
            return ReadBack{
                LostReplyFinding::NotCarriedOut,
                "the controller accepts the old password, so the old one stays in force"};
        }
        return ReadBack{LostReplyFinding::Unknown,
                        "the controller accepted neither the new password nor the old one"};
    });
    if (answered && !set && lastExchangeEnd() == ExchangeEnd::NotDone) {
        logger().log(0,
                     "The controller refused the new password (result %d); the old one stays in "
                     "force",
                     result);
    }
    return set;
}

bool ComManager::afterRefusalInUnconfirmedSession(const std::string& password,
                                                  const std::string& current) {
    // The refusal stays the change's failure, whatever the reads after it find.
    const ExchangeEnd end = lastEnd_;
    const std::string failure = lastFailure_;
    const FailureReason reason = failureReason_;
    const auto refused = [&] {
        lastEnd_ = end;
        lastFailure_ = failure;
        failureReason_ = reason;
        changeFailure_ = failure;
        changeReason_ = reason;
        return false;
    };
    // The verdict that opened the session had only its byte to say so; the session state tells
    // whether it was true. Open, the refusal is the controller's own.
    uint8_t state = 0;
    if (!getSessionState(state) || state != 0) {
        return refused();
    }
    logger().log(0,
                 "The verification answer said accepted, but no session is open: the controller "
                 "did not accept the password");
    // A garbled challenge makes the right password's response wrong: only a refusal over a
    // fresh one, confirmed by the session state after it, is a verdict.
    PasswordStatus status = PasswordStatus::Undefined;
    if (!confirmedVerdict(current, false, status, false, 1)) {
        return refused();
    }
    switch (status) {
        case PasswordStatus::Accepted:
            return setPassword(password, current);  // in the session now confirmed open
        case PasswordStatus::Wrong:
            refused();
            failureReason_ = FailureReason::WrongPassword;
            changeReason_ = failureReason_;
            lastEnd_ = ExchangeEnd::NotDone;
            return false;
        case PasswordStatus::Undefined:
            break;
    }
    refused();
    failureReason_ = FailureReason::UndefinedPassword;
    changeReason_ = failureReason_;
    return false;
}

bool ComManager::formatLogs() {
    uint8_t result = 0;
    const bool answered =
        sessionExchange(newRequest(CommandCode::FormatLogs), [&](const FrameRecord& reply) {
            result = reply.payload[0];
            if (result == 0) {
                logger().log(1, "Format success!!");
            } else {
                logger().log(0, "Format error!!");
            }
        });
    if (answered && result == 0) {
        return true;
    }
    if (answered) {
        // As a new password's: the result byte is no verdict an echo guards.
        lastFailure_ = "the controller answered the format with result " + std::to_string(result);
        changeFailure_ = lastFailure_;
        changeReason_ = FailureReason::ControllerRefused;
        failureReason_ = FailureReason::ControllerRefused;
        lastEnd_ = ExchangeEnd::Unanswered;
    }
    // Formatted with only its answers lost, or not: both logs empty tell.
    return settleChange(Change::LogFormat, "the format of the logs", "", [&] {
        std::vector<ConfigurationLogRecord> records;
        int events = 0;
        const bool read = downloadConfigurationLog(records, 3) &&
                          downloadLog(CommandCode::DiagnosticLogStart,
                                      CommandCode::DiagnosticLogNext, 3, [&](const Payload& page) {
                                          ++events;  // a page, whatever it holds
                                          std::ostringstream lines;
                                          return writeEventRecords(page, lines);
                                      }) == LogOutcome::Complete;
        if (!read) {
            return ReadBack{LostReplyFinding::Unknown, kReadFailed};
        }
        const bool empty = records.empty() && events == 0;
        return ReadBack{empty ? LostReplyFinding::CarriedOut : LostReplyFinding::NotCarriedOut,
                        empty ? "both logs are empty (or they were empty already)"
                              : "the logs still hold records"};
    });
}

bool ComManager::changesAllowed(const char* what) {
    constexpr int kPasswordFlagVariable = 33;  // 1 while a password is set
    int32_t flag = 0;
    flagUnreadWithoutSession_ = false;
    const bool flagKnown = getVariable(kPasswordFlagVariable, flag);
    if (flagKnown && flag != 1) {
        return true;
    }
    uint8_t state = 0;
    const bool stateKnown = getSessionState(state);
    if (stateKnown && state != 0) {
        return true;
    }
    if (!stateKnown) {
        // A controller that has (or may have) a password refuses every change outside a
        // session: without its state the changes would only be refused one by one.
        const std::string failure = lastFailure_;
        logger().log(0,
                     "The controller's session state could not be read (%s)%s, so whether it "
                     "takes changes is not known; %s. Check the bridge, its cable and the "
                     "controller's power, then run it again",
                     failure.c_str(),
                     flagKnown ? " and it has a password" : ", nor whether it has a password",
                     what);
        if (failureReason_ == FailureReason::None) {
            failureReason_ = FailureReason::NoReply;
        }
        lastEnd_ = ExchangeEnd::NotSent;
        return false;
    }
    if (!flagKnown) {
        // No session, and whether a password is set is not known: the changes go, unless a
        // later read finds the flag, and a controller that has one refuses them in its own way.
        flagUnreadWithoutSession_ = true;
        return true;
    }
    logger().log(0,
                 "The controller has a password and takes changes only in a session: give the "
                 "password with -password, or in the request's \"password\"; %s",
                 what);
    lastFailure_.clear();
    failureReason_ = FailureReason::SessionRefused;
    lastEnd_ = ExchangeEnd::NotSent;
    return false;
}

SessionOutcome ComManager::openSession(const std::string& password, bool changeConfirms) {
    uint8_t state = 0;
    if (!getSessionState(state)) {
        return SessionOutcome::AuthenticationFailure;
    }
    // An open session (someone else's, or one left by an earlier run) proves nothing about the
    // password given: it is verified all the same, so a wrong one never passes.
    PasswordStatus status = PasswordStatus::Undefined;
    if (!verifiable(password)) {
        return SessionOutcome::AuthenticationFailure;
    }
    if (!confirmedVerdict(password, state != 0, status, changeConfirms)) {
        return SessionOutcome::AuthenticationFailure;
    }
    logger().log(1, "Init session result: %d", static_cast<int>(status));
    switch (status) {
        case PasswordStatus::Accepted:
            return SessionOutcome::Ok;
        case PasswordStatus::Wrong:
            return SessionOutcome::WrongPassword;
        case PasswordStatus::Undefined:
            return SessionOutcome::UndefinedPassword;
    }
    return SessionOutcome::UndefinedPassword;
}

}  // namespace srx
