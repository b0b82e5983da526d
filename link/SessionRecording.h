#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/Bridge.h"

namespace srx {

// A recorded session is JSON lines: a header, then one line per call the program made on the
// bridge, with what the bridge gave back. The raw bytes are what counts; the decoded members
// (code, command, seq, payload) are for people reading the file.
constexpr int kRecordingFormat = 1;

// One call on the bridge as recorded.
struct RecordedCall {
    enum class Kind { Count, Open, ChipSelect, SpiControl, Write, Read };
    Kind kind = Kind::Write;
    uint64_t atUs = 0;        // since the recording began
    uint64_t durationUs = 0;  // how long the call took
    int status = kBridgeOk;
    uint32_t count = 0;  // Count: bridges found; Write, Read: bytes moved
    uint8_t channel = 0;
    uint8_t value = 0;           // ChipSelect: the mode; SpiControl: the control byte
    std::vector<uint8_t> bytes;  // Write: what went out; Read: the buffer after the read
    bool redacted = false;       // Write: bytes from kRedactedFrom on were not kept
    bool frame = false;          // Read: a frame with a valid CRC came
    bool lost = false;           // the bridge left the bus during this call
    size_t line = 0;             // 1-based line of the file (0: not read from a file)
};

// Requests whose payload carries a password or its hash: from this byte on (payload and CRC,
// which would let a short password be found) their bytes are never written to a recording.
constexpr size_t kRedactedFrom = 3;
bool carriesSecret(uint8_t code);
// The command names of those requests, for the header.
std::vector<std::string> secretCommandNames();

// The line (no line feed) that records call.
std::string recordedLine(const RecordedCall& call);

// A whole recording, read back. False with a one-line reason (naming the line) when the text is
// not one: any line that is not JSON, a header or a call with a missing or wrong member.
struct Recording {
    nlohmann::json header;
    BridgeInfo bridge;
    // Never moved as it grows: no copy of it all while it is read, and a call's address stays.
    std::deque<RecordedCall> calls;
};
constexpr size_t kMaxRecordingBytes = size_t{256} << 20;
// A call's line holds a few hundred bytes; anything much longer is no recording's.
constexpr size_t kMaxRecordingLineBytes = 64 * 1024;
// The memory the calls read take is bounded in proportion to the text they were read from: at
// most as many bytes as the lines held, beyond a first allowance. A call of a real recording
// takes less than its line (80 bytes and its frame, for a line of 150 to 300); a recording of
// tiny lines is refused before it takes more than its size (at most 257 MiB for 256 MiB).
constexpr size_t kReplayMemoryAllowance = size_t{1} << 20;
// What one call read takes in memory.
size_t heldBytes(const RecordedCall& call);
// What one call on the bridge can take, which a replay spends again.
constexpr double kMaxCallMs = 60000;
bool parseRecording(const std::string& text, Recording& recording, std::string& error);

// The same, line by line, so that a file is never held whole: line() for each line without its
// line feed (ended: a line feed followed it), then finish(). False with the reason at the first
// line that is no recording's.
class RecordingParser {
  public:
    bool line(std::string text, bool ended, std::string& error);
    bool finish(Recording& recording, std::string& error);

  private:
    Recording recording_;
    size_t number_ = 0;
    bool done_ = false;  // a half-written last line ended it
    uint64_t textBytes_ = 0;  // the lines read, with their line feeds
    uint64_t heldBytes_ = 0;  // what the calls read take
};

// "GetVariable (1)" and the like, for lines about a call.
std::string describeCall(const RecordedCall& call);

}  // namespace srx
