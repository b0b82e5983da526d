/*
 * Defines the text form of a recording: one JSON header line, then one JSON line per bridge call.
 * recordedLine() writes a call, and RecordingParser with readCall() reads it back, so member names
 * and value ranges must agree on both sides. The parser takes lines in file order, counts them for
 * its error texts and bounds line length, nesting and memory as it goes; finish() then hands the
 * result over. Redaction also spans both directions: blanked bytes are written as "**" and read
 * back as zeros, which keeps the length of the write.
 */
#include "link/SessionRecording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "link/Frame.h"
#include "util/Digest.h"
#include "util/JsonText.h"
#include "util/RegularFile.h"

namespace srx {

namespace {

using Json = nlohmann::json;

// Upper limit for "moved" and for the bytes of one transfer when a line is read.
constexpr size_t kMaxTransferBytes = 4096;
constexpr const char* kRedactedByte = "**";

// These words are part of the format: readCall() compares against the same ones.
const char* callName(RecordedCall::Kind kind) {
    switch (kind) {
        case RecordedCall::Kind::Count:
            return "count";
        case RecordedCall::Kind::Open:
            return "open";
        case RecordedCall::Kind::ChipSelect:
            return "chip_select";
        case RecordedCall::Kind::SpiControl:
            return "spi_control";
        case RecordedCall::Kind::Write:
            return "write";
        case RecordedCall::Kind::Read:
            return "read";
    }
    return "unknown";
}

// Milliseconds with the microseconds as a fraction, written exactly ("1503.217").
nlohmann::ordered_json millisecondsOf(uint64_t us) {
    // Padding the remainder to three digits keeps its place value: 5 microseconds give "0.005",
    // not "0.5". The largest 64-bit value needs 21 characters, so the buffer suffices.
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
    return nlohmann::ordered_json::parse(text);
}

// Every byte takes two characters, blanked or not, so the length of the write can still be read
// from the text. A redacted write of 5 bytes might read "0a0001****".
std::string bytesText(const RecordedCall& call) {
    if (!call.redacted) {
        return hexString(call.bytes.data(), call.bytes.size());
    }
    const size_t kept = std::min(call.bytes.size(), kRedactedFrom);
    std::string text = hexString(call.bytes.data(), kept);
    for (size_t i = kept; i < call.bytes.size(); ++i) {
        text += kRedactedByte;
    }
    return text;
}

// Returns -1 for anything that is not a hexadecimal digit, which bytes() tests for.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one call line's members; the first fault, without the line number, into error.
class CallReader {
  public:
    // Holds references only: the line and the error text must outlive the reader.
    CallReader(const Json& line, std::string& error) : line_(line), error_(error) {}

    // Both bounds are inclusive. A number with a fraction or exponent is a floating-point value to
    // the JSON library and is refused, even 3.0. high must not be negative, as it is cast to
    // unsigned below.
    bool integer(const char* name, int64_t low, int64_t high, int64_t& value) {
        const auto it = line_.find(name);
        if (it == line_.end() || !it->is_number_integer()) {
            return fail(name, "a whole number");
        }
        // Tested before the conversion to a signed type: 18446744073709551615 would turn into -1
        // there and pass as a valid status.
        const bool tooLarge =
            it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(high);
        value = tooLarge ? high : it->get<int64_t>();
        if (tooLarge || value < low || value > high) {
            return fail(
                name, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
        }
        return true;
    }

    bool byte(const char* name, uint8_t& value) {
        int64_t v = 0;
        if (!integer(name, 0, 255, v)) {
            return false;
        }
        value = static_cast<uint8_t>(v);
        return true;
    }

    // Only an absent member gets the default; one of another type, null included, is an error.
    bool flag(const char* name, bool absentValue, bool& value) {
        const auto it = line_.find(name);
        if (it == line_.end()) {
            value = absentValue;
            return true;
        }
        if (!it->is_boolean()) {
            return fail(name, "true or false");
        }
        value = it->get<bool>();
        return true;
    }

    bool milliseconds(const char* name, bool required, double most, uint64_t& us) {
        const auto it = line_.find(name);
        if (it == line_.end() && !required) {
            us = 0;
            return true;
        }
        if (it == line_.end() || !it->is_number()) {
            return fail(name, "a number of milliseconds");
        }
        const double ms = it->get<double>();
        // The range is checked before the conversion, because casting a double that does not fit
        // an integer is undefined.
        if (!std::isfinite(ms) || ms < 0 || ms > most) {
            return fail(name, "a number of milliseconds from 0 to " +
                                  std::to_string(static_cast<uint64_t>(most)));
        }
        // Rounds instead of cutting off, since a decimal fraction is rarely exact in binary: if
        // 1503.217 * 1000 comes out just below 1503217, it still gives 1503217.
        us = static_cast<uint64_t>(std::llround(ms * 1000.0));
        return true;
    }

    // Turns the text back into bytes. In a redacted line each byte from kRedactedFrom on must be
    // "**" and becomes 0, so "0a0001****" gives 0a 00 01 00 00. In a line not marked as redacted,
    // "**" fails as a non-digit.
    bool bytes(bool redacted, std::vector<uint8_t>& out) {
        const auto it = line_.find("bytes");
        if (it == line_.end() || !it->is_string()) {
            return fail("bytes", "a string of hexadecimal digits");
        }
        const std::string& text = it->get_ref<const std::string&>();
        if (text.size() % 2 != 0 || text.size() > 2 * kMaxTransferBytes) {
            return fail("bytes", "an even number of hexadecimal digits, at most " +
                                     std::to_string(2 * kMaxTransferBytes));
        }
        out.clear();
        for (size_t i = 0; i < text.size(); i += 2) {
            // i counts characters, two to a byte, hence the doubled limit.
            if (redacted && i >= 2 * kRedactedFrom) {
                if (text.compare(i, 2, kRedactedByte) != 0) {
                    return fail("bytes", "\"**\" for every byte from byte 3 on (redacted)");
                }
                out.push_back(0);
                continue;
            }
            const int high = hexDigit(text[i]);
            const int low = hexDigit(text[i + 1]);
            if (high < 0 || low < 0) {
                return fail("bytes", "a string of hexadecimal digits");
            }
            out.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        return true;
    }

    // Returns false so that a check can report and leave in one statement.
    bool fail(const char* name, const std::string& what) {
        error_ = std::string("member \"") + name + "\" must be " + what;
        return false;
    }

  private:
    const Json& line_;
    std::string& error_;
};

// Reads the members shared by all calls first, then those of the kind. On failure call may be
// partly filled, so the caller must drop it. Members that only help a person, such as "command" or
// "payload", are not looked at.
bool readCall(const Json& line, RecordedCall& call, std::string& error) {
    if (!line.is_object()) {
        error = "not a JSON object";
        return false;
    }
    CallReader r(line, error);
    int64_t status = 0;
    // The replay spends "took" as the call did: no call on the bridge takes a minute.
    if (!r.milliseconds("ms", true, 1e12, call.atUs) ||
        !r.milliseconds("took", false, kMaxCallMs, call.durationUs) ||
        !r.integer("status", INT32_MIN, INT32_MAX, status)) {
        return false;
    }
    call.status = static_cast<int>(status);
    // May be left out, as recordedLine() writes it only when true.
    if (!r.flag("lost", false, call.lost)) {
        return false;
    }
    const auto dir = line.find("dir");
    const auto name = line.find("call");
    // "dir" is looked at first, so a line with both members counts as a transfer.
    if (dir != line.end() && dir->is_string()) {
        const std::string d = dir->get<std::string>();
        if (d != "write" && d != "read") {
            return r.fail("dir", "\"write\" or \"read\"");
        }
        call.kind = d == "write" ? RecordedCall::Kind::Write : RecordedCall::Kind::Read;
        int64_t moved = 0;
        if (!r.integer("moved", 0, kMaxTransferBytes, moved)) {
            return false;
        }
        call.count = static_cast<uint32_t>(moved);
        const bool write = call.kind == RecordedCall::Kind::Write;
        // "redacted" has to be read before the bytes, because it decides how they are decoded.
        if (write ? !r.flag("redacted", false, call.redacted) || !r.bytes(call.redacted, call.bytes)
                  : !r.flag("frame", false, call.frame) || !r.bytes(false, call.bytes)) {
            return false;
        }
        // A frame the program sent, or one the controller answered with: its bytes must hold
        // their CRC. The replay moves sequence numbers and computes CRCs anew, so a damaged
        // byte would otherwise pass for the controller's answer.
        FrameRecord decoded;
        // A redacted write cannot be checked: its CRC bytes were blanked too. Other writes are
        // checked only when they are exactly one frame long, while a read marked as a frame must
        // have that length and a valid CRC.
        const bool checked = write ? !call.redacted && call.bytes.size() == kFrameSize : call.frame;
        if (checked && (call.bytes.size() != kFrameSize ||
                        decodeFrame(call.bytes.data(), kFrameSize, decoded) != kFrameSize)) {
            error = "its frame fails its CRC: the recording is damaged";
            return false;
        }
        return true;
    }
    if (name == line.end() || !name->is_string()) {
        error = "neither \"dir\" (a transfer) nor \"call\" (a set-up call) is given";
        return false;
    }
    const std::string c = name->get<std::string>();
    if (c == "count") {
        call.kind = RecordedCall::Kind::Count;
        int64_t count = 0;
        if (!r.integer("count", 0, UINT32_MAX, count)) {
            return false;
        }
        call.count = static_cast<uint32_t>(count);
        return true;
    }
    if (c == "open") {
        call.kind = RecordedCall::Kind::Open;
        return true;
    }
    if (c == "chip_select") {
        call.kind = RecordedCall::Kind::ChipSelect;
        // "mode" here and "byte" below both end up in value, as recordedLine() took them from
        // there.
        return r.byte("channel", call.channel) && r.byte("mode", call.value);
    }
    if (c == "spi_control") {
        call.kind = RecordedCall::Kind::SpiControl;
        return r.byte("channel", call.channel) && r.byte("byte", call.value);
    }
    return r.fail("call", "\"count\", \"open\", \"chip_select\" or \"spi_control\"");
}

bool readHeader(const Json& line, Recording& recording, std::string& error) {
    // The object test must come first, as value() throws on any other JSON type. A missing member
    // compares as null and so fails.
    if (!line.is_object() || line.value("recording", Json()) != "srx-cmd-line session") {
        error =
            "it does not start with a recording's header (\"recording\": "
            "\"srx-cmd-line session\")";
        return false;
    }
    if (line.value("format", Json()) != kRecordingFormat) {
        error = "its format is not " + std::to_string(kRecordingFormat) +
                " (made by another version of the program)";
        return false;
    }
    recording.header = line;
    recording.bridge = BridgeInfo{};
    const auto bridge = line.find("bridge");
    // The recorder writes null when no bridge was open; path and serial then stay empty, and so
    // does the replay's list of bridges.
    if (bridge != line.end() && bridge->is_object()) {
        const Json path = bridge->value("path", Json());
        const Json serial = bridge->value("serial", Json());
        recording.bridge.path = path.is_string() ? path.get<std::string>() : "";
        recording.bridge.serial = serial.is_string() ? serial.get<std::string>() : "";
    }
    return true;
}

}  // namespace

// The one test for secrets, by code byte alone: the recorder blanks by it, the replay skips the
// payload comparison and describeCall() hides the payload. A new command that carries a secret
// must be added here and to the list below, which the header shows.
bool carriesSecret(uint8_t code) {
    return code == static_cast<uint8_t>(CommandCode::SetPassword) ||
           code == static_cast<uint8_t>(CommandCode::VerifyPassword);
}

std::vector<std::string> secretCommandNames() {
    return {commandName(CommandCode::VerifyPassword), commandName(CommandCode::SetPassword)};
}

// Produces one line without its line break; the caller adds that. The call should already be
// blanked if it is secret: redacted decides how the bytes are printed.
std::string recordedLine(const RecordedCall& call) {
    // In the order a person reads it: when, what, how it went, the bytes, then what they say.
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["ms"] = millisecondsOf(call.atUs);
    const bool transfer =
        call.kind == RecordedCall::Kind::Write || call.kind == RecordedCall::Kind::Read;
    // Transfers and set-up calls use different member names, and readCall() tells them apart by
    // that.
    line[transfer ? "dir" : "call"] = callName(call.kind);
    line["took"] = millisecondsOf(call.durationUs);
    line["status"] = call.status;
    if (call.lost) {
        line["lost"] = true;
    }
    switch (call.kind) {
        case RecordedCall::Kind::Count:
            line["count"] = call.count;
            break;
        case RecordedCall::Kind::Open:
            break;
        case RecordedCall::Kind::ChipSelect:
            line["channel"] = call.channel;
            line["mode"] = call.value;
            break;
        case RecordedCall::Kind::SpiControl:
            line["channel"] = call.channel;
            line["byte"] = call.value;
            break;
        case RecordedCall::Kind::Write:
        case RecordedCall::Kind::Read: {
            line["moved"] = call.count;
            if (call.kind == RecordedCall::Kind::Read) {
                line["frame"] = call.frame;
            }
            if (call.redacted) {
                line["redacted"] = true;
            }
            line["bytes"] = bytesText(call);
            // For people: what the frame says.
            FrameRecord record;
            const bool whole = call.bytes.size() >= kFrameSize;
            const bool valid =
                whole && decodeFrame(call.bytes.data(), kFrameSize, record) == kFrameSize;
            // A whole write is described even if its CRC does not hold, a read only when it
            // decodes. In a redacted write the code and sequence number are still shown, the
            // payload is not.
            if (call.kind == RecordedCall::Kind::Write && whole) {
                line["code"] = call.bytes[0];
                line["command"] = commandName(static_cast<CommandCode>(call.bytes[0]));
                line["seq"] = readU16BE(call.bytes.data() + 1);
                if (!call.redacted) {
                    line["payload"] = hexString(call.bytes.data() + 3, kPayloadSize);
                }
            } else if (valid) {
                line["code"] = record.code;
                line["reply"] = replyName(record.code);
                line["seq"] = record.sequence;
                line["payload"] = hexString(record.payload.data(), kPayloadSize);
            }
            break;
        }
    }
    // Invalid UTF-8 is replaced, since dump() would otherwise throw in the middle of a run.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool RecordingParser::line(std::string text, bool ended, std::string& error) {
    if (done_) {
        return true;
    }
    ++number_;
    // Counts the line break as well, to stay level with the size of the file.
    textBytes_ += text.size() + 1;
    if (text.size() > kMaxRecordingLineBytes) {
        error = "line " + std::to_string(number_) + " is longer than " +
                std::to_string(kMaxRecordingLineBytes) + " bytes";
        return false;
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    // Checked on the raw text, before the parser builds nested values from it.
    if (!jsonDepthWithin(text)) {
        error = "line " + std::to_string(number_) + ": " + tooDeepText();
        return false;
    }
    // With exceptions switched off, a syntax error gives a discarded value. If the line had no
    // line break it is dropped and the calls before it stand; a cut-off header is still an error,
    // as nothing could be replayed.
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        // A run that was killed may have left its last line half written.
        if (!ended && number_ > 1) {
            done_ = true;
            return true;
        }
        error = "line " + std::to_string(number_) + " is not a JSON value";
        return false;
    }
    if (number_ == 1) {
        return readHeader(value, recording_, error);
    }
    RecordedCall call;
    call.line = number_;
    if (!readCall(value, call, error)) {
        error = "line " + std::to_string(number_) + ": " + error;
        return false;
    }
    // A parsed call can take far more memory than its text, so the sum is held to the text read so
    // far plus a fixed allowance. Checking at each line stops a file of very short lines early
    // instead of after it has filled the memory.
    heldBytes_ += heldBytes(call);
    if (heldBytes_ > textBytes_ + kReplayMemoryAllowance) {
        error = "line " + std::to_string(number_) +
                ": its calls would take more memory than the recording's size (lines this short "
                "are no recording's)";
        return false;
    }
    recording_.calls.push_back(std::move(call));
    return true;
}

// Counts the capacity, not the size, because that is what the vector has allocated.
size_t heldBytes(const RecordedCall& call) {
    return sizeof(RecordedCall) + call.bytes.capacity();
}

// Call it once, after the last line. A header without calls is a valid recording; only a parser
// that was given no line fails. The line count is not reset, so each recording needs a parser of
// its own.
bool RecordingParser::finish(Recording& recording, std::string& error) {
    if (number_ == 0) {
        error = "it is empty";
        return false;
    }
    recording = std::move(recording_);
    recording_ = Recording{};
    return true;
}

// Same rules as for a file, for text already in memory. For "h\nc" the parser gets "h" as ended
// and "c" as not ended; a final line break adds no empty line, because start then equals the size.
bool parseRecording(const std::string& text, Recording& recording, std::string& error) {
    if (text.size() > kMaxRecordingBytes) {
        error = largerThanText(kMaxRecordingBytes);
        return false;
    }
    RecordingParser parser;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) {
            end = text.size();
        }
        if (!parser.line(text.substr(start, end - start), ended, error)) {
            return false;
        }
        start = end + 1;
    }
    return parser.finish(recording, error);
}

// Wording for the message of a replay that stopped.
std::string describeCall(const RecordedCall& call) {
    switch (call.kind) {
        case RecordedCall::Kind::Write: {
            if (call.bytes.empty()) {
                return "an empty write";
            }
            const uint8_t code = call.bytes[0];
            std::string text = std::string(commandName(static_cast<CommandCode>(code))) + " (" +
                               std::to_string(code) + ")";
            // The code is tested as well as the flag: a live call from the replay is never marked
            // as redacted and still holds the real password bytes, which must not get into the
            // log.
            if (call.redacted || carriesSecret(code)) {
                return text + " with its secret payload";
            }
            if (call.bytes.size() >= kFrameSize) {
                return text + " with payload " + hexString(call.bytes.data() + 3, kPayloadSize);
            }
            return text + " of " + std::to_string(call.bytes.size()) + " bytes";
        }
        case RecordedCall::Kind::ChipSelect:
            return "chip_select (channel " + std::to_string(call.channel) + ", mode " +
                   std::to_string(call.value) + ")";
        case RecordedCall::Kind::SpiControl:
            return "spi_control (channel " + std::to_string(call.channel) + ", byte " +
                   std::to_string(call.value) + ")";
        case RecordedCall::Kind::Count:
        case RecordedCall::Kind::Open:
        case RecordedCall::Kind::Read:
            break;
    }
    // These kinds have no arguments that the replay compares, so the name is enough.
    return callName(call.kind);
}

}  // namespace srx
