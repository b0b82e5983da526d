/*
 * Plays a parsed recording back in place of a bridge. Each live call except a read goes through
 * follow(), which compares it with the recorded call at next_, steps past it and lets
 * skipToNextCall() queue the reads recorded behind it. transferReadSync() then serves those
 * queues: reads_ sets how long a read takes, replies_ what it brings and when. The queues point
 * into recording_.calls, so that vector must not change while they are filled. A mismatch sets
 * lost_, which lasts until another recording is used, whereas unplugged_ ends with the next
 * matching open.
 */
#include "link/ReplayBridge.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/Cp2130Bridge.h"
#include "link/Frame.h"
#include "util/Logger.h"
#include "util/RegularFile.h"

namespace srx {

namespace {

// Payload bytes 0..7 of a commit are the calendar time it was made at.
constexpr size_t kCommitTimeEnd = 3 + 8;

}  // namespace

ReplayBridge::ReplayBridge(TimeSource& time) : time_(time) {}

// The current replay is replaced only once the whole file has been parsed, so a failed load leaves
// it as it was.
bool ReplayBridge::load(const std::string& path, std::string& error) {
    // Only a regular file has an end and a size to judge it by: /dev/zero or a pipe has neither.
    int fd = -1;
    FileReading reading;
    if (!openRegularFile(path, kMaxRecordingBytes, fd, reading)) {
        error = reading.refusal == FileRefusal::Open
                    ? "it cannot be opened: " + refusalText(reading, kMaxRecordingBytes)
                    : refusalText(reading, kMaxRecordingBytes);
        return false;
    }
    // Line by line: what is held is the calls, never the text, and no line beyond its bound.
    RecordingParser parser;
    // Start of a line whose end has not been read yet. If a block ends in "ab" and the next begins
    // with "c\n", the parser gets "abc".
    std::string pending;
    char buffer[65536];
    uint64_t total = 0;
    bool ok = true;
    ssize_t n = 0;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) {
        total += static_cast<uint64_t>(n);
        size_t start = 0;
        for (size_t i = 0; i < static_cast<size_t>(n) && ok; ++i) {
            if (buffer[i] == '\n') {
                pending.append(buffer + start, i - start);
                ok = parser.line(std::move(pending), true, error);
                pending.clear();
                start = i + 1;
            }
        }
        pending.append(buffer + start, static_cast<size_t>(n) - start);
        // Checked after each block, so a file without line breaks cannot pile up in memory;
        // pending outgrows the bound by one block at most.
        if (ok && pending.size() > kMaxRecordingLineBytes) {
            parser.line(std::move(pending), false, error);  // names the line that is too long
            ok = false;
        }
        if (ok && total > kMaxRecordingBytes) {
            error = largerThanText(kMaxRecordingBytes);  // it grew while read
            ok = false;
        }
    }
    const bool readFailed = n < 0;
    close(fd);
    if (readFailed) {
        error = std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    // What is left had no line break. Passing false for ended lets the parser drop it if it is a
    // half-written last line.
    if (!ok || (!pending.empty() && !parser.line(std::move(pending), false, error))) {
        return false;
    }
    Recording recording;
    if (!parser.finish(recording, error)) {
        return false;
    }
    use(std::move(recording), path);
    return true;
}

void ReplayBridge::use(Recording recording, const std::string& name) {
    recording_ = std::move(recording);
    name_ = name;
    next_ = 0;
    lost_ = false;
    unplugged_ = false;
    opened_ = false;
    sequenceShift_ = 0;
    // Reads recorded ahead of the first call get their delay counted from here.
    liveCallUs_ = time_.nowUs();
    replies_.clear();
    reads_.clear();
    readDurationUs_ = 0;
    skipToNextCall();
}

// Reads recorded before the next call are replies to the call before them (or, at the start, to
// nothing): queued with their delay after it.
void ReplayBridge::skipToNextCall() {
    // Time of the call just followed, or 0 at the start of the recording. With a write at 1000 and
    // reads at 1400 (no frame) and 2500 (a frame), reads_ gets both and replies_ gets the second
    // with a delay of 1500.
    const uint64_t callUs =
        next_ > 0 && next_ <= recording_.calls.size() ? recording_.calls[next_ - 1].atUs : 0;
    for (; next_ < recording_.calls.size() &&
           recording_.calls[next_].kind == RecordedCall::Kind::Read;
         ++next_) {
        const RecordedCall& read = recording_.calls[next_];
        reads_.push_back(&read);
        if (read.frame) {
            // The delay is held at 0 if the times run backwards, as the unsigned difference would
            // otherwise wrap to a huge wait.
            replies_.push_back({read.atUs > callUs ? read.atUs - callUs : 0, &read});
        }
    }
}

size_t ReplayBridge::unplayed() const {
    size_t n = 0;
    for (size_t i = next_; i < recording_.calls.size(); ++i) {
        n += recording_.calls[i].kind != RecordedCall::Kind::Read ? 1 : 0;
    }
    return n;
}

size_t ReplayBridge::nextLine() const {
    return next_ < recording_.calls.size() ? recording_.calls[next_].line : 0;
}

// Ends the replay: follow() and the reads fail from here on, and only use() clears lost_.
void ReplayBridge::stop(const std::string& reason) {
    lost_ = true;
    replies_.clear();
    reads_.clear();
    Logger::instance().log(0,
                           "The replay of %s stopped: %s; the program no longer runs as it ran "
                           "when recorded",
                           name_.c_str(), reason.c_str());
}

// Unlike stop(), this follows the recording: later calls are still matched and return their
// recorded status, while reads fail until an open is matched.
void ReplayBridge::unplug() {
    unplugged_ = true;
    replies_.clear();
    reads_.clear();
    Cp2130Bridge::sayDisconnected(recording_.bridge);
}

bool ReplayBridge::sameCall(const RecordedCall& recorded, const RecordedCall& live) const {
    if (recorded.kind != live.kind) {
        return false;
    }
    switch (live.kind) {
        case RecordedCall::Kind::Count:
        case RecordedCall::Kind::Open:
        case RecordedCall::Kind::Read:
            return true;
        case RecordedCall::Kind::ChipSelect:
        case RecordedCall::Kind::SpiControl:
            return recorded.channel == live.channel && recorded.value == live.value;
        case RecordedCall::Kind::Write:
            break;
    }
    const std::vector<uint8_t>& a = recorded.bytes;
    const std::vector<uint8_t>& b = live.bytes;
    // Equal sizes keep the comparison below within both vectors, and the test for empty must come
    // before a[0].
    if (a.size() != b.size() || a.empty() || a[0] != b[0]) {
        return false;
    }
    // The recorded payload was blanked to zeros, so it could not equal the live one; size and code
    // have to do.
    if (carriesSecret(a[0]) || recorded.redacted) {
        return true;
    }
    // The sequence number is the clock's and the CRC covers it: neither is compared.
    const size_t from =
        a[0] == static_cast<uint8_t>(CommandCode::Commit) ? kCommitTimeEnd : kRedactedFrom;
    // A write shorter than a frame is compared to its end. For a commit the comparison starts at
    // byte 11, past the code, the sequence number and 8 bytes of time.
    const size_t end = a.size() >= kFrameSize ? kFrameCrcOffset : a.size();
    // With nothing left between from and end, size and code have already decided.
    return from >= end || std::equal(a.begin() + from, a.begin() + end, b.begin() + from);
}

// Returns the recorded call, or nullptr once the replay has stopped, which callers turn into
// kBridgeError. On a match the order matters: next_ moves before skipToNextCall(), which looks
// back at next_ - 1, and unplug() comes last so that it also empties the queues just filled.
const RecordedCall* ReplayBridge::follow(const RecordedCall& live) {
    if (lost_) {
        return nullptr;
    }
    if (next_ >= recording_.calls.size()) {
        const size_t last = recording_.calls.empty() ? 1 : recording_.calls.back().line;
        stop("the program sent " + describeCall(live) + " after the recording's last line (" +
             std::to_string(last) + ")");
        return nullptr;
    }
    const RecordedCall& recorded = recording_.calls[next_];
    if (!sameCall(recorded, live)) {
        stop("at line " + std::to_string(recorded.line) + " the recording has " +
             describeCall(recorded) + ", the program sent " + describeCall(live));
        return nullptr;
    }
    // Taken before the call's duration is slept, because recorded delays also run from the start
    // of the call. Replies to the previous call that were never read are dropped below.
    liveCallUs_ = time_.nowUs();
    replies_.clear();
    reads_.clear();
    ++next_;
    // Opened again, the bridge is back.
    unplugged_ = unplugged_ && recorded.kind != RecordedCall::Kind::Open;
    skipToNextCall();
    time_.sleepUs(recorded.durationUs);
    if (recorded.lost) {
        unplug();
    }
    return &recorded;
}

int ReplayBridge::getNumDevices(uint32_t& count) {
    RecordedCall live;
    live.kind = RecordedCall::Kind::Count;
    const RecordedCall* recorded = follow(live);
    if (recorded == nullptr) {
        return kBridgeError;
    }
    if (recorded->status == kBridgeOk) {
        count = recorded->count;
    }
    return recorded->status;
}

// The index is not in the recording, so any index matches.
int ReplayBridge::openByIndex(uint32_t index) {
    (void)index;
    RecordedCall live;
    live.kind = RecordedCall::Kind::Open;
    const RecordedCall* recorded = follow(live);
    if (recorded == nullptr) {
        return kBridgeError;
    }
    opened_ = recorded->status == kBridgeOk;
    return recorded->status;
}

int ReplayBridge::setChipSelect(uint8_t channel, uint8_t mode) {
    RecordedCall live;
    live.kind = RecordedCall::Kind::ChipSelect;
    live.channel = channel;
    live.value = mode;
    const RecordedCall* recorded = follow(live);
    return recorded == nullptr ? kBridgeError : recorded->status;
}

int ReplayBridge::setSpiControlByte(uint8_t channel, uint8_t controlByte) {
    RecordedCall live;
    live.kind = RecordedCall::Kind::SpiControl;
    live.channel = channel;
    live.value = controlByte;
    const RecordedCall* recorded = follow(live);
    return recorded == nullptr ? kBridgeError : recorded->status;
}

int ReplayBridge::transferWrite(const uint8_t* data, uint32_t length, bool releaseBus,
                                uint32_t timeoutMs, uint32_t& written) {
    (void)releaseBus;
    (void)timeoutMs;
    written = 0;
    RecordedCall live;
    live.kind = RecordedCall::Kind::Write;
    live.bytes.assign(data, data + length);
    const RecordedCall* recorded = follow(live);
    if (recorded == nullptr) {
        return kBridgeError;
    }
    // follow() matched the sizes, so the recorded write has these bytes too; redaction leaves them
    // in place. A live sequence of 261 against a recorded 256 gives a shift of 5.
    if (length >= 3) {
        sequenceShift_ = static_cast<int32_t>(readU16BE(data + 1)) -
                         static_cast<int32_t>(readU16BE(recorded->bytes.data() + 1));
    }
    written = std::min(recorded->count, length);
    return recorded->status;
}

int ReplayBridge::transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus,
                                   uint32_t timeoutMs, uint32_t& read) {
    (void)releaseBus;
    (void)timeoutMs;
    read = 0;
    if (lost_ || unplugged_) {
        return kBridgeError;
    }
    // Each live read uses up one recorded read for its duration, whether or not it brings a reply.
    // When none is left, the last duration is used again.
    if (!reads_.empty()) {
        const RecordedCall& recorded = *reads_.front();
        readDurationUs_ = recorded.durationUs;
        reads_.pop_front();
        if (recorded.lost) {
            time_.sleepUs(readDurationUs_);
            unplug();
            return recorded.status;
        }
    }
    // Judged before sleeping, by when the read starts: with a delay of 1500, a read begun 400
    // after the call times out and one begun at 1600 gets the reply.
    if (replies_.empty() || time_.nowUs() - liveCallUs_ < replies_.front().delayUs) {
        time_.sleepUs(readDurationUs_);
        return kBridgeTimeout;  // nothing came (yet)
    }
    const RecordedCall& reply = *replies_.front().read;
    replies_.pop_front();
    time_.sleepUs(readDurationUs_);
    // A copy, since the recording itself must stay as it was read.
    std::vector<uint8_t> bytes = reply.bytes;
    // The reply answers this run's request: its sequence number moves with the request's.
    if (bytes.size() >= kFrameSize && sequenceShift_ != 0) {
        // The cast wraps as a 16-bit counter does: 65534 with a shift of 5 becomes 3. The CRC
        // covers these bytes, so it is computed after they are written.
        const uint16_t sequence =
            static_cast<uint16_t>(readU16BE(bytes.data() + 1) + sequenceShift_);
        writeU16BE(sequence, bytes.data() + 1);
        writeU32BE(crc32Update(0, bytes.data(), kFrameCrcOffset), bytes.data() + kFrameCrcOffset);
    }
    // Never copies more than the caller's buffer holds, and read never reports more than was
    // copied.
    const size_t n = std::min<size_t>(length, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    read = std::min<uint32_t>(reply.count, static_cast<uint32_t>(n));
    return reply.status;
}

int ReplayBridge::listBridges(bool probe, std::vector<BridgeInfo>& bridges) {
    (void)probe;
    bridges.clear();
    if (!recording_.bridge.path.empty() || !recording_.bridge.serial.empty()) {
        bridges.push_back(recording_.bridge);
    }
    return kBridgeOk;
}

bool ReplayBridge::openedBridge(BridgeInfo& info) const {
    // A stopped replay names no bridge; an unplugged one still does.
    if (!opened_ || lost_) {
        return false;
    }
    info = recording_.bridge;
    return true;
}

}  // namespace srx
