#include "link/ComManager.h"

#include "util/Clock.h"
#include "util/Logger.h"
#include "util/Secret.h"

namespace srx {

namespace {

constexpr uint8_t kChipSelectChannel = 0;
constexpr uint8_t kChipSelectExclusive = 2;  // enable channel 0, disable all others
constexpr uint8_t kSpiControlByte = 0x0B;    // SPI mode 0, push-pull chip select, 1.5 MHz
// Reads that bring no frame start at most this often: a late reply is seen at most this much
// later, and a silent controller is waited out without keeping the bus and a core busy.
constexpr uint64_t kEmptyReadPeriodUs = 2000;

std::string describeFailure(uint8_t code, bool answered, int attempts) {
    const std::string command = "command " + std::to_string(code) + " (" +
                                commandName(static_cast<CommandCode>(code)) + ")";
    return (answered ? "the controller's answers to " + command + " did not match the request"
                     : "the controller did not answer " + command) +
           " in " + std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts");
}

std::string describeRefusal(uint8_t code, uint8_t replyCode, int attempts) {
    return "the controller refused command " + std::to_string(code) + " (" +
           commandName(static_cast<CommandCode>(code)) + ") with reply code " +
           std::to_string(replyCode) + " in " + std::to_string(attempts) +
           (attempts == 1 ? " attempt" : " attempts");
}

// Why an open of the bridge failed, as the run explains it to the user.
ComManager::ConnectFailure connectFailureOf(int openStatus) {
    switch (openStatus) {
        case kBridgeAccessDenied:
            return ComManager::ConnectFailure::NoPermission;
        case kBridgeBusy:
            return ComManager::ConnectFailure::Busy;
        case kBridgeAmbiguous:
            return ComManager::ConnectFailure::Ambiguous;
        case kBridgeNotAttached:
            return ComManager::ConnectFailure::NotAttached;
        case kBridgeChanged:
            return ComManager::ConnectFailure::Changed;
        case kBridgeNoDevice:
            return ComManager::ConnectFailure::NoBridge;
        default:
            return ComManager::ConnectFailure::Other;
    }
}

}  // namespace

ComManager::ComManager(Bridge& bridge) : bridge_(bridge) {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&condition_, nullptr);
}

ComManager::~ComManager() {
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
}

bool ComManager::connect() {
    Logger& log = Logger::instance();
    if (sayConnecting_) {
        log.log(1, "Connecting to CP2130");
    }
    uint32_t count = 0;
    if (bridge_.getNumDevices(count) != kBridgeOk) {
        connectFailure_ = ConnectFailure::Other;
        return false;
    }
    if (count == 0) {
        connectFailure_ = ConnectFailure::NoBridge;
        return false;
    }
    const int opened = bridge_.openByIndex(0);
    if (opened != kBridgeOk) {
        connectFailure_ = connectFailureOf(opened);
        return false;
    }
    if (bridge_.setChipSelect(kChipSelectChannel, kChipSelectExclusive) != kBridgeOk ||
        bridge_.setSpiControlByte(kChipSelectChannel, kSpiControlByte) != kBridgeOk) {
        log.log(1, "ERROR: Could not init CP2130 parameters");
        connectFailure_ = ConnectFailure::Other;
        return false;
    }
    connectFailure_ = ConnectFailure::None;
    connected_ = true;
    return true;
}

bool ComManager::readReply(uint32_t timeoutMs, FrameRecord& reply) {
    if (!connected_ || bridge_.lost()) {
        return false;
    }
    Clock& clock = Clock::instance();
    const uint64_t start = clock.milliseconds();
    for (;;) {
        uint8_t buffer[kFrameSize] = {};
        uint32_t received = 0;
        const uint64_t readStartUs = clock.source().nowUs();
        // Status and count are not trusted: a cleared buffer fails the CRC when nothing came.
        bridge_.transferReadSync(buffer, kFrameSize, true, timeoutMs, received);
        if (decodeFrame(buffer, kFrameSize, reply) > 0) {
            return true;
        }
        // A signal that comes while a reply is awaited is told at once; a read ends there.
        const bool stopped = stopCheck_ && stopRequested();
        if (clock.elapsedMs(start) > timeoutMs || bridge_.lost() || (stopEndsWaits_ && stopped)) {
            return false;
        }
        // Nothing yet. This is no protocol pause, so it is not polled.
        const uint64_t readUs = clock.source().nowUs() - readStartUs;
        if (readUs < kEmptyReadPeriodUs) {
            clock.source().sleepUs(kEmptyReadPeriodUs - readUs);
        }
    }
}

bool ComManager::writeFrame(const FrameRecord& request) {
    Logger::instance().log(1, "Sending command %d", request.code);
    uint8_t buffer[kFrameSize];
    if (encodeFrame(request, buffer, kFrameSize) != 0) {
        return false;
    }
    changeSent_ = changeSent_ || changesController(static_cast<CommandCode>(request.code));
    // A sensor may take an ID, or come back from its bootloader: what was found free may not be.
    if (request.code == static_cast<uint8_t>(CommandCode::SetNodeId) ||
        request.code == static_cast<uint8_t>(CommandCode::BootSet)) {
        freeNodes_ = 0;
        freeNodesSaid_ = 0;
    }
    uint32_t written = 0;
    const bool sent =
        bridge_.transferWrite(buffer, kFrameSize, true, kWriteTimeoutMs, written) == kBridgeOk &&
        written == kFrameSize;
    // A password or its digest may have travelled in it.
    wipeSecret(buffer, sizeof buffer);
    return sent;
}

bool ComManager::sendFrame(const FrameRecord& request) {
    return connected_ && !bridge_.lost() && writeFrame(request);
}

bool ComManager::setProgressCallback(ProgressCallback callback) {
    if (callback == nullptr) {
        return false;
    }
    progressCallback_ = callback;
    return true;
}

FrameRecord ComManager::newRequest(CommandCode code) const {
    return makeRequest(code, static_cast<uint16_t>(Clock::instance().milliseconds() & 0xFFFFu));
}

bool ComManager::transact(const FrameRecord& request, const CommandTiming& timing,
                          FrameRecord& reply) {
    if (!connected_ || bridge_.lost()) {
        return false;
    }
    Clock& clock = Clock::instance();
    clock.sleepMs(timing.preSendMs);
    writeFrame(request);  // a failed write shows up as a missing reply
    clock.sleepMs(timing.postSendMs);
    return readReply(timing.replyDeadlineMs, reply);
}

ComManager::Attempt ComManager::attempt(const FrameRecord& request, const CommandTiming& timing,
                                        const ReplyRules& rules) {
    if (rules.onAttempt) {
        rules.onAttempt();
    }
    FrameRecord reply;
    if (!transact(request, timing, reply)) {
        return Attempt::Unanswered;
    }
    if (reply.code != static_cast<uint8_t>(ReplyCode::Ack)) {
        // A log dialogue's codes answer no other command: as good as no answer.
        if (reply.sequence != request.sequence ||
            reply.code == static_cast<uint8_t>(ReplyCode::LogRecord) ||
            reply.code == static_cast<uint8_t>(ReplyCode::LogEnd)) {
            return Attempt::Unanswered;  // no answer to this request
        }
        Logger::instance().log(1, "Command %d refused with reply code %d", request.code,
                               reply.code);
        otherRefusal_ = otherRefusal_ || (refusedCode_ != 0 && reply.code != refusedCode_);
        refusedCode_ = reply.code;
        return Attempt::Refused;
    }
    const bool ownSequence = reply.sequence == request.sequence;
    const bool matches = ownSequence && (!rules.echoMatches || rules.echoMatches(reply));
    if (!matches) {
        if (rules.onRejected) {
            rules.onRejected(reply);
        } else if (rules.failureLine != nullptr) {
            Logger::instance().log(1, "%s", rules.failureLine);
        }
        return ownSequence ? Attempt::Rejected : Attempt::Stale;
    }
    if (rules.onAccepted) {
        rules.onAccepted(reply);
    }
    return Attempt::Accepted;
}

bool ComManager::exchange(const FrameRecord& request, const ReplyRules& rules) {
    // An unopened link (mock mode, failed connect) must not reach the bridge; nothing answers.
    if (!connected_) {
        failureReason_ = FailureReason::NoReply;
        return false;
    }
    const CommandTiming* timing = findCommandTiming(static_cast<CommandCode>(request.code));
    if (timing == nullptr) {
        Logger::instance().log(0, "No timing for command %d", request.code);
        return false;
    }
    return exchange(request, *timing, rules);
}

bool ComManager::stopRequested() {
    if (!stoppedByUser_ && stopCheck_ && stopCheck_()) {
        stoppedByUser_ = true;
    }
    if (stoppedByUser_) {
        failureReason_ = FailureReason::Cancelled;
    }
    return stoppedByUser_;
}

bool ComManager::exchange(const FrameRecord& request, const CommandTiming& timing,
                          const ReplyRules& rules) {
    lastEnd_ = ExchangeEnd::NotSent;
    refusedCode_ = 0;
    otherRefusal_ = false;
    if (!connected_ || stopRequested() || bridge_.lost()) {
        return false;
    }
    bool answered = false;
    int refusals = 0;
    int notDone = 0;  // answers that say it was not done (a commit's failed result)
    // Whether the controller said, of this request, that it did not do it...
    bool saidNo = false;
    // ...and whether an attempt went unanswered that nothing read since has settled: it may have
    // been carried out, and a refusal after it may be that change's own consequence (a first
    // password set, and the next attempt refused for want of a session).
    bool uncertain = false;
    int attempts = 0;
    // Of a read that changes nothing (a session's challenge and verdict do), a refusal is the
    // controller's word whatever attempt went unanswered before it.
    const CommandCode code = static_cast<CommandCode>(request.code);
    const bool plainRead = !changesController(code) && code != CommandCode::VerifyPassword &&
                           code != CommandCode::GetRandom;
    const auto end = [&] {
        return (uncertain && !plainRead) || !saidNo ? ExchangeEnd::Unanswered
                                                    : ExchangeEnd::NotDone;
    };
    for (uint8_t pass = 0; pass < timing.passes; ++pass) {
        for (uint8_t n = 0; n < timing.attemptsPerPass; ++n) {
            if (attempts > 0 && stopEndsWaits_ && stopRequested()) {
                return false;
            }
            ++attempts;
            bool lost = false;
            switch (attempt(request, timing, rules)) {
                case Attempt::Accepted:
                    lastEnd_ = ExchangeEnd::Accepted;
                    return true;
                case Attempt::Rejected:
                    answered = true;
                    notDone += rules.rejectionMeansNotDone ? 1 : 0;
                    saidNo = saidNo || rules.rejectionMeansNotDone;
                    lost = !rules.rejectionMeansNotDone;
                    if (rules.endsAtRejection) {
                        lastFailure_ = describeFailure(request.code, true, attempts);
                        uncertain = uncertain || lost;
                        lastEnd_ = end();
                        failureReason_ = rules.rejectionMeansNotDone
                                             ? FailureReason::ControllerRefused
                                             : FailureReason::NoReply;
                        noteChangeFailure(request);
                        return false;
                    }
                    break;
                case Attempt::Stale:
                    answered = true;
                    lost = true;
                    // An earlier request's answer, come late: this request's own may be queued
                    // right behind it, and would answer the next request in its place.
                    bridge_.discardPending();
                    break;
                case Attempt::Refused:
                    ++refusals;
                    saidNo = true;
                    break;
                case Attempt::Unanswered:
                    lost = true;
                    break;
            }
            uncertain = uncertain || lost;
            // Nothing will answer a link that is gone for good.
            if (bridge_.lost()) {
                lastEnd_ = end();
                noteChangeFailure(request);
                return false;
            }
            // Not sent again before the controller shows that it was not done.
            if (lost && rules.findOutcome) {
                const ReadBack found = rules.findOutcome();
                switch (found.finding) {
                    case LostReplyFinding::CarriedOut:
                        return settleLostReply(rules.change, rules.what, found, "");
                    case LostReplyFinding::NotCarriedOut:
                        Logger::instance().log(1,
                                               "No valid answer to %s came; %s: it was not "
                                               "carried out",
                                               rules.what.c_str(), found.found.c_str());
                        saidNo = true;
                        uncertain = false;
                        break;
                    case LostReplyFinding::Unknown:
                        lastFailure_ = describeFailure(request.code, answered, attempts) +
                                       ", and whether it was carried out could not be read";
                        return settleLostReply(rules.change, rules.what, found, "");
                }
            }
        }
        if (timing.passes > 1) {
            // Swallow a straggling reply so that it cannot be taken for the next pass's answer.
            FrameRecord discarded;
            readReply(timing.drainDeadlineMs, discarded);
            Clock::instance().sleepMs(kPassPauseMs);
        }
    }
    lastFailure_ = refusals == attempts ? describeRefusal(request.code, refusedCode_, attempts)
                   : refusals > 0
                       ? describeFailure(request.code, answered, attempts) + " (refused " +
                             std::to_string(refusals) + " of them with reply code " +
                             std::to_string(refusedCode_) + ")"
                   : notDone > 0
                       // The controller's own word that it did not do it, not the link's fault.
                       ? describeFailure(request.code, answered, attempts) + " (" +
                             std::to_string(notDone) + " of them said it was not carried out)"
                       : describeFailure(request.code, answered, attempts);
    lastEnd_ = end();
    // Refused outside a session, an answer that says it was not done, or no answer to rely on.
    failureReason_ = refusals == attempts ? FailureReason::ControllerRefused
                     : answered && saidNo && rules.rejectionMeansNotDone
                         ? FailureReason::ControllerRefused
                         : FailureReason::NoReply;
    noteChangeFailure(request);
    return false;
}

void ComManager::noteChangeFailure(const FrameRecord& request) {
    if (changesController(static_cast<CommandCode>(request.code))) {
        changeFailure_ = lastFailure_;
        changeReason_ = failureReason_;
    }
}

bool ComManager::settleChange(Change change, const std::string& what,
                              const std::string& checkArguments,
                              const std::function<ReadBack()>& readBack) {
    if (lastEnd_ != ExchangeEnd::Unanswered) {
        return lastEnd_ == ExchangeEnd::Accepted;
    }
    return settleLostReply(change, what, readBack(), checkArguments);
}

bool ComManager::settleLostReply(Change change, const std::string& what, const ReadBack& found,
                                 const std::string& checkArguments) {
    Logger& log = Logger::instance();
    switch (found.finding) {
        case LostReplyFinding::CarriedOut:
            lastEnd_ = ExchangeEnd::Accepted;
            // What the read found, not a cause: the request may never have arrived, and the
            // controller held the change already.
            log.log(0, "No valid answer to %s came; %s: the controller holds what was asked for",
                    what.c_str(), found.found.c_str());
            return true;
        case LostReplyFinding::NotCarriedOut:
            lastEnd_ = ExchangeEnd::NotDone;
            // The change's own failure, not the reads' that found it out.
            lastFailure_ = changeFailure_ + "; " + found.found + ": it was not carried out";
            failureReason_ = changeReason_;
            return false;
        case LostReplyFinding::Unknown:
            break;
    }
    lastEnd_ = ExchangeEnd::Unanswered;
    outcomeUnknown_ = true;
    log.log(0, "No valid answer to %s came%s: it may have been carried out; %s", what.c_str(),
            found.found.empty() ? "" : (", and " + found.found).c_str(),
            checkAdvice(change, checkArguments).c_str());
    return false;
}

}  // namespace srx
