/*
 * Wraps a bridge so that counting, opening, chip-select, SPI-control, write and read calls are
 * forwarded, timed and kept as JSON lines. started stamps a call, the inner bridge carries it out,
 * and record completes the line. Lines wait in memory until a bridge is open, because the header
 * that precedes them names it; after that they go straight to the file. Recording begins with
 * create and ends with finish, and without an open file the calls still pass through.
 */
#include "link/RecordingBridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/Frame.h"
#include "util/Logger.h"
#include "util/OutputPath.h"

namespace srx {

RecordingBridge::RecordingBridge(Bridge& inner, TimeSource& time) : inner_(inner), time_(time) {}

// Covers a run that never reached finish, writing the waiting lines even if no bridge was opened.
// Errors of the close go unreported here; only finish returns them.
RecordingBridge::~RecordingBridge() {
    if (fd_ >= 0) {
        writeHeader();
        close(fd_);
    }
}

bool RecordingBridge::create(const std::string& path, const nlohmann::ordered_json& run,
                             std::string& error) {
    // The same rules as every file the program writes; a recording is written line by line (a
    // killed run leaves every call up to its last), so an older file is emptied, not replaced.
    OutputPath target;
    if (!resolveOutputPath(path, target, error)) {
        return false;
    }
    int fd = -1;
    switch (target.kind) {
        case OutputPath::Kind::New:
            // In the folder that was walked; never through a link, nor onto a file that appeared
            // meanwhile.
            if (!target.folder.valid()) {
                errno = ENOENT;  // a folder on the way is missing
                break;
            }
            fd = openat(target.folder.get(), target.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            break;
        case OutputPath::Kind::Regular: {
            // It keeps its mode; O_NONBLOCK so that a pipe put there meanwhile is not waited for.
            fd = openat(target.folder.get(), target.name.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat info {};
            // The checks use the descriptor, not the path, so they concern the very file that was
            // opened. Their order matters: ftruncate runs only once the file is known to be a
            // regular one.
            if (fd >= 0 &&
                (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0 ||
                 fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
                close(fd);
                fd = -1;
                errno = errno == 0 ? EINVAL : errno;
            }
            break;
        }
        case OutputPath::Kind::Stream:
            // openOutputStream gives its own reason in error, so this failure returns before the
            // errno text below could overwrite it.
            fd = openOutputStream(target, error);
            if (fd < 0) {
                return false;
            }
            break;
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // An earlier recording is closed only once the new file is open, so a failed create leaves it
    // running. Its lines still waiting for a header are dropped below; call finish first to keep
    // them.
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
    path_ = path;
    run_ = run;
    startUs_ = time_.nowUs();
    headerWritten_ = false;
    pending_.clear();
    return true;
}

bool RecordingBridge::finish(std::string& error) {
    if (fd_ < 0) {
        return true;
    }
    writeHeader();
    if (fd_ < 0) {
        return true;  // a line that could not be written was said when it failed
    }
    const int result = close(fd_);
    // Forgotten whether or not the close succeeded, so that the destructor does not close the same
    // number again.
    fd_ = -1;
    if (result != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

RecordedCall RecordingBridge::started(RecordedCall::Kind kind) const {
    RecordedCall call;
    call.kind = kind;
    call.atUs = time_.nowUs() - startUs_;
    return call;
}

// write may take only part of the text: of 300 bytes it may accept 200, and the next round sends
// the other 100. After a failure fd_ is -1, which turns later appends into no-ops.
void RecordingBridge::append(const std::string& text) {
    size_t done = 0;
    while (fd_ >= 0 && done < text.size()) {
        const ssize_t n = write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The run itself may be half way through a firmware update: it goes on.
            Logger::instance().log(0,
                                   "The recording %s could not be written (%s); the run goes on "
                                   "without it",
                                   path_.c_str(), n < 0 ? std::strerror(errno) : "nothing written");
            close(fd_);
            fd_ = -1;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Takes effect once per recording, on the first successful open or else at the end. A bridge
// opened later adds only its call line; the header keeps naming the first.
void RecordingBridge::writeHeader() {
    if (headerWritten_ || fd_ < 0) {
        return;
    }
    headerWritten_ = true;
    nlohmann::ordered_json header = {{"recording", "srx-cmd-line session"},
                                     {"format", kRecordingFormat}};
    if (run_.is_object()) {
        for (auto it = run_.begin(); it != run_.end(); ++it) {
            header[it.key()] = it.value();
        }
    }
    BridgeInfo opened;
    if (inner_.openedBridge(opened)) {
        header["bridge"] = {{"path", opened.path}, {"serial", opened.serial}};
    } else {
        header["bridge"] = nullptr;
    }
    header["redacted"] = {
        {"commands", secretCommandNames()},
        {"from_byte", kRedactedFrom},
        {"marker", "**"},
        {"note",
         "the payload and CRC of these requests carry a password or its hash and are not kept"}};
    // The replace handler turns invalid UTF-8, which a command line may hold, into a replacement
    // character; the default would throw.
    std::string text =
        header.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    for (const std::string& line : pending_) {
        text += line;
    }
    pending_.clear();
    append(text);
}

void RecordingBridge::record(RecordedCall& call) {
    // The call during which the bridge left the bus: a replay loses it at the same point.
    const bool lost = inner_.lost();
    // Only the change from present to lost is marked: lost() giving false, true, true over three
    // calls marks the second alone. The state is tracked even when no file is open.
    call.lost = lost && !lostBefore_;
    lostBefore_ = lost;
    if (fd_ < 0) {
        return;
    }
    // With a start at 1000, a call begun at 1500 (atUs 500) and now 1800, the duration is 300 µs.
    // Work done between the inner call and this line would count as part of the call.
    call.durationUs = time_.nowUs() - startUs_ - call.atUs;
    const std::string line = recordedLine(call) + "\n";
    if (!headerWritten_) {
        pending_.push_back(line);
        return;
    }
    append(line);
}

int RecordingBridge::getNumDevices(uint32_t& count) {
    RecordedCall call = started(RecordedCall::Kind::Count);
    uint32_t found = 0;
    call.status = inner_.getNumDevices(found);
    if (call.status == kBridgeOk) {
        count = found;
        call.count = found;
    }
    record(call);
    return call.status;
}

int RecordingBridge::openByIndex(uint32_t index) {
    RecordedCall call = started(RecordedCall::Kind::Open);
    call.status = inner_.openByIndex(index);
    // Recorded before the header is written, so the first open joins the waiting lines and comes
    // out after the header in its proper place.
    record(call);
    if (call.status == kBridgeOk) {
        writeHeader();
    }
    return call.status;
}

int RecordingBridge::setChipSelect(uint8_t channel, uint8_t mode) {
    RecordedCall call = started(RecordedCall::Kind::ChipSelect);
    call.channel = channel;
    call.value = mode;
    call.status = inner_.setChipSelect(channel, mode);
    record(call);
    return call.status;
}

int RecordingBridge::setSpiControlByte(uint8_t channel, uint8_t controlByte) {
    RecordedCall call = started(RecordedCall::Kind::SpiControl);
    call.channel = channel;
    call.value = controlByte;
    call.status = inner_.setSpiControlByte(channel, controlByte);
    record(call);
    return call.status;
}

int RecordingBridge::transferWrite(const uint8_t* data, uint32_t length, bool releaseBus,
                                   uint32_t timeoutMs, uint32_t& written) {
    RecordedCall call = started(RecordedCall::Kind::Write);
    call.bytes.assign(data, data + length);
    call.redacted = length > 0 && carriesSecret(data[0]);
    if (call.redacted) {
        // Not even in memory longer than needed.
        std::fill(call.bytes.begin() + std::min<size_t>(length, kRedactedFrom), call.bytes.end(),
                  0);
    }
    written = 0;
    call.status = inner_.transferWrite(data, length, releaseBus, timeoutMs, written);
    call.count = written;
    record(call);
    return call.status;
}

int RecordingBridge::transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus,
                                      uint32_t timeoutMs, uint32_t& read) {
    RecordedCall call = started(RecordedCall::Kind::Read);
    read = 0;
    call.status = inner_.transferReadSync(buffer, length, releaseBus, timeoutMs, read);
    call.count = read;
    // The whole buffer is kept, not just the bytes read, so it must hold length bytes even when
    // the read fails; count tells how many came.
    call.bytes.assign(buffer, buffer + length);
    FrameRecord ignored;
    // The length test comes first so that decodeFrame never looks beyond a short buffer.
    call.frame = length >= kFrameSize && decodeFrame(buffer, kFrameSize, ignored) == kFrameSize;
    record(call);
    return call.status;
}

}  // namespace srx
