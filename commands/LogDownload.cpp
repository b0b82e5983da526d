// Downloads of the diagnostic and the configuration log: a start request, then data requests
// until the controller reports the end of the log.
#include <sstream>

#include "commands/LogRecords.h"
#include "link/ComManager.h"
#include "util/Clock.h"
#include "util/Logger.h"
#include "util/ReplacingFile.h"

namespace srx {

namespace {

// The controller pages through at most this many payloads in one download.
constexpr int kMaxDataRequests = 512;

uint16_t clockLow16() {
    return static_cast<uint16_t>(Clock::instance().milliseconds() & 0xFFFFu);
}

bool isCode(const FrameRecord& frame, ReplyCode code) {
    return frame.code == static_cast<uint8_t>(code);
}

}  // namespace

void sayCannotWrite(const std::string& path, const std::string& why) {
    Logger& log = Logger::instance();
    log.log(0, "Cannot Open File %s", path.c_str());
    log.log(0, "%s cannot be written: %s; name a regular file (or a device or a pipe to write to)",
            path.c_str(), why.c_str());
}

bool keepPartial(ReplacingFile& file, const std::string& path) {
    Logger& log = Logger::instance();
    std::string where;
    if (file.inPlace()) {
        file.commit();
        log.log(0, "What arrived of the log was written to %s", path.c_str());
        return true;
    }
    if (!file.commitBeside(".partial", where)) {
        log.log(0,
                "What arrived of the log could not be kept beside %s (%s); %s was left as it was",
                path.c_str(), file.error().c_str(), path.c_str());
        return false;
    }
    log.log(0, "What arrived of the log is in %s; %s was left as it was", where.c_str(),
            path.c_str());
    return true;
}

ComManager::LogOutcome ComManager::downloadLog(CommandCode start, CommandCode next,
                                               int startAttempts,
                                               const std::function<int(const Payload&)>& consume) {
    Logger& log = Logger::instance();
    const CommandTiming* startTiming = findCommandTiming(start);
    const CommandTiming* nextTiming = findCommandTiming(next);
    if (!connected_ || startTiming == nullptr || nextTiming == nullptr) {
        return LogOutcome::NotStarted;
    }

    const FrameRecord startRequest = newRequest(start);
    log.log(1, "Asking event log with sequence number %d", startRequest.sequence);
    bool started = false;
    for (int attempt = 0; attempt < startAttempts && !started; ++attempt) {
        if (stopRequested()) {
            return LogOutcome::NotStarted;
        }
        FrameRecord reply;
        if (!transact(startRequest, *startTiming, reply)) {
            continue;
        }
        if (isCode(reply, ReplyCode::LogEnd)) {
            // The controller has nothing to send: the whole log is empty.
            log.log(1, "The log is empty");
            return LogOutcome::Complete;
        }
        started = isCode(reply, ReplyCode::LogRecord) && reply.sequence == startRequest.sequence;
    }
    if (!started) {
        noteFailure(FailureReason::NoReply);
        log.log(0,
                "The controller did not start the log download in %d attempts; check the bridge, "
                "its cable and the controller's power, then run it again",
                startAttempts);
        return LogOutcome::NotStarted;
    }
    log.log(1, "Download started...");
    reportStatus(DialogueStatus{"downloading the log", 0, 0, "records", 0});

    // Every data request of one download is the same frame. The controller moves to its next page
    // with every request it hears, so a page whose reply does not come is lost for this download;
    // one answered for another request is skipped, as the dialogue allows.
    const FrameRecord dataRequest = newRequest(next);
    bool ended = false;
    int lost = 0;
    // Answers to this very request with a code of refusal: the controller said no to the page,
    // and whether it moved on past it nobody can tell.
    int refused = 0;
    uint8_t refusalCode = 0;
    int records = 0;
    for (int sent = 0; sent < kMaxDataRequests && !ended; ++sent) {
        // Asked between two pages: a user's stop ends the download here.
        if (stopRequested()) {
            return LogOutcome::Incomplete;
        }
        FrameRecord reply;
        if (!transact(dataRequest, *nextTiming, reply)) {
            // The download has failed already, and a controller that stopped answering would
            // otherwise cost every one of the remaining requests: it ends here.
            noteFailure(FailureReason::NoReply);
            log.log(0,
                    "Page %d of the log went unanswered; the controller has moved on and cannot "
                    "send it again: check the bridge, its cable and the controller's power, then "
                    "run the download again",
                    sent + 1);
            return LogOutcome::Incomplete;
        }
        if (isCode(reply, ReplyCode::LogEnd)) {
            ended = true;
        } else if (isCode(reply, ReplyCode::LogRecord) && reply.sequence == dataRequest.sequence) {
            log.log(1, "Downloaded %d - %u", sent, readU32BE(reply.payload.data()));
            records += consume(reply.payload);
            reportStatus(DialogueStatus{"downloading the log", records, 0, "records", 0});
        } else if (reply.sequence == dataRequest.sequence && !isCode(reply, ReplyCode::LogRecord)) {
            ++refused;
            refusalCode = reply.code;
        } else {
            ++lost;
        }
    }
    log.log(1, "Event log event completed %d", clockLow16());
    if (!ended) {
        noteFailure(refused == kMaxDataRequests ? FailureReason::ControllerRefused
                                                : FailureReason::NoReply);
        if (refused == kMaxDataRequests) {
            log.log(0,
                    "The controller refused every request for a page of the log (reply code %d); "
                    "run the download again",
                    refusalCode);
        } else {
            log.log(0, "The log did not end within %d pages; run the download again",
                    kMaxDataRequests);
        }
        return LogOutcome::Incomplete;
    }
    if (lost > 0 || refused > 0) {
        noteFailure(lost > 0 ? FailureReason::NoReply : FailureReason::ControllerRefused);
        if (lost > 0) {
            log.log(0, "%d page(s) of the log were lost on the link; run the download again", lost);
        }
        if (refused > 0) {
            log.log(0,
                    "The controller refused %d request(s) for a page of the log (reply code %d); "
                    "whether records were left out cannot be told: run the download again",
                    refused, refusalCode);
        }
        return LogOutcome::Incomplete;
    }
    return LogOutcome::Complete;
}

bool ComManager::downloadEventLog(const char* path) {
    if (path == nullptr) {
        return false;
    }
    // Written into a new file that replaces the old one only at the end, so that a failed start
    // leaves an existing log as it was and an old log is never taken for the current one. A path
    // that may not be written is refused before anything is sent.
    ReplacingFile file(path);
    if (!file.isOpen()) {
        sayCannotWrite(path, file.error());
        noteFailure(FailureReason::FileUnusable);
        return false;
    }
    const LogOutcome outcome =
        downloadLog(CommandCode::DiagnosticLogStart, CommandCode::DiagnosticLogNext, 3,
                    [&](const Payload& payload) {
                        std::ostringstream lines;
                        const int records = writeEventRecords(payload, lines);
                        file.write(lines.str());
                        return records;
                    });
    switch (outcome) {
        case LogOutcome::NotStarted:
            if (stoppedByUser_) {
                Logger::instance().log(0, "Log download stopped by the user: %s was left as it was",
                                       path);
            }
            return false;
        case LogOutcome::Complete:
            if (!file.commit()) {
                sayCannotWrite(path, file.error());
                noteFailure(FailureReason::FileUnusable);
                return false;
            }
            return true;
        case LogOutcome::Incomplete:
            break;
    }
    if (stoppedByUser_) {
        Logger::instance().log(0, "Log download stopped by the user: %s was left as it was", path);
        return false;
    }
    keepPartial(file, path);
    return false;
}

bool ComManager::downloadConfigurationLog(std::vector<ConfigurationLogRecord>& records,
                                          int startAttempts) {
    records.clear();
    return downloadLog(CommandCode::ConfigurationLogStart, CommandCode::ConfigurationLogNext,
                       startAttempts, [&](const Payload& payload) {
                           records.push_back(decodeConfigurationLogRecord(payload));
                           return 1;
                       }) == LogOutcome::Complete;
}

}  // namespace srx
