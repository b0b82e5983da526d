// Downloads of the diagnostic and the configuration log: a start request, then data requests
// until the controller reports the end of the log.
#include <fstream>
#include <memory>

#include "commands/LogRecords.h"
#include "link/ComManager.h"
#include "util/Clock.h"
#include "util/Logger.h"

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

bool ComManager::downloadLog(CommandCode start, CommandCode next, int startAttempts,
                             const std::function<void()>& onStarted,
                             const std::function<void(const Payload&)>& consume) {
    Logger& log = Logger::instance();
    const CommandTiming* startTiming = findCommandTiming(start);
    const CommandTiming* nextTiming = findCommandTiming(next);
    if (!connected_ || startTiming == nullptr || nextTiming == nullptr) {
        return false;
    }

    const FrameRecord startRequest = newRequest(start);
    log.log(1, "Asking event log with sequence number %d", startRequest.sequence);
    bool started = false;
    for (int attempt = 0; attempt < startAttempts && !started; ++attempt) {
        FrameRecord reply;
        if (!transact(startRequest, *startTiming, reply)) {
            continue;
        }
        if (isCode(reply, ReplyCode::LogEnd)) {
            return false;  // nothing to download
        }
        started = isCode(reply, ReplyCode::LogRecord) && reply.sequence == startRequest.sequence;
    }
    if (!started) {
        return false;
    }
    log.log(1, "Download started...");
    onStarted();

    // Every data request of one download is the same frame.
    const FrameRecord dataRequest = newRequest(next);
    bool ended = false;
    for (int sent = 0; sent < kMaxDataRequests && !ended; ++sent) {
        FrameRecord reply;
        if (!transact(dataRequest, *nextTiming, reply)) {
            continue;
        }
        if (isCode(reply, ReplyCode::LogEnd)) {
            ended = true;
        } else if (isCode(reply, ReplyCode::LogRecord) && reply.sequence == dataRequest.sequence) {
            log.log(1, "Downloaded %d - %u", sent, readU32BE(reply.payload.data()));
            consume(reply.payload);
        }
    }
    log.log(1, "Event log event completed %d", clockLow16());
    return ended;
}

bool ComManager::downloadEventLog(const char* path) {
    if (path == nullptr) {
        return false;
    }
    // Opened only once the controller has acknowledged the start, so that a failed start leaves
    // an existing file as it was.
    std::unique_ptr<std::ofstream> file;
    return downloadLog(
        CommandCode::DiagnosticLogStart, CommandCode::DiagnosticLogNext, 3,
        [&] { file.reset(new std::ofstream(path, std::ios::out | std::ios::trunc)); },
        [&](const Payload& payload) {
            if (file && *file) {
                writeEventRecords(payload, *file);
                file->flush();
            }
        });
}

bool ComManager::downloadConfigurationLog(std::vector<ConfigurationLogRecord>& records,
                                          int startAttempts) {
    records.clear();
    return downloadLog(
        CommandCode::ConfigurationLogStart, CommandCode::ConfigurationLogNext, startAttempts, [] {},
        [&](const Payload& payload) { records.push_back(decodeConfigurationLogRecord(payload)); });
}

}  // namespace srx
