#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/ByteOrder.h"
#include "util/Crc32.h"

namespace srx {

constexpr size_t kFrameSize = 56;
constexpr size_t kPayloadSize = 48;
constexpr size_t kFrameCrcOffset = 52;

using SpiFrame = std::array<uint8_t, kFrameSize>;
using Payload = std::array<uint8_t, kPayloadSize>;

// Request codes (byte 0 of a request frame).
enum class CommandCode : uint8_t {
    GetVariable = 1,
    SetVariable = 2,
    Commit = 3,
    SetNodeId = 4,
    ResetNodeIds = 5,
    DiagnosticLogStart = 6,
    DiagnosticLogNext = 7,
    FormatLogs = 10,
    SetDefaults = 11,
    InjectFault = 12,
    SetSerialNumber = 13,
    GetSerialNumber = 14,
    ConfigurationLogStart = 15,
    ConfigurationLogNext = 16,
    BootGet = 17,
    BootSet = 18,
    VerifyPassword = 19,
    SetPassword = 20,
    GetRandom = 21,
    GetSessionState = 22,
    SetSensorVariable = 23,
    GetSensorVariable = 24,
    GetRevision = 25,
    GetSystemStatus = 26,
    GetParametersRevision = 27,
    BlinkLed = 28,
    GetAlarmStatus = 29,
    FixAngle = 30,
    SetSensorDefaults = 31,
    ValidationReadout = 32,
    GetMuting = 33,
};

// The command's name as the protocol calls it ("GetVariable"); "unknown" for other codes.
const char* commandName(CommandCode code);

// Whether the controller keeps what the command does (a setting, an ID, a log format, a fault),
// as opposed to a read that leaves everything as it was.
bool changesController(CommandCode code);

// Reply codes (byte 0 of a reply frame). Anything else is no valid answer.
enum class ReplyCode : uint8_t {
    Ack = 0,
    LogRecord = 8,
    LogEnd = 9,
};

// The reply code's name as the protocol calls it ("Ack"); "unknown" for other codes.
const char* replyName(uint8_t code);

// A decoded frame: code, sequence in host order, payload bytes 3..50 of the frame.
struct FrameRecord {
    uint8_t code = 0;
    uint16_t sequence = 0;
    Payload payload{};
};

inline FrameRecord makeRequest(CommandCode code, uint16_t sequence) {
    FrameRecord record;
    record.code = static_cast<uint8_t>(code);
    record.sequence = sequence;
    return record;
}

// Writes the 56-byte frame. 0 on success; -3 when capacity is below 56 (nothing written).
int encodeFrame(const FrameRecord& record, uint8_t* out, uint8_t capacity);

// Reads a 56-byte frame. 56 on success; -3 when length is below 56 (record untouched); -1 on a
// CRC mismatch (code and sequence already set, payload not).
int decodeFrame(const uint8_t* in, uint8_t length, FrameRecord& record);

// Payload shapes shared by most commands. Each works at p and needs no more than the 48 bytes
// of a payload from the payload start; each returns 0.
inline int putIndexValue(uint8_t* p, uint8_t index, uint32_t value) {
    p[0] = index;
    writeU32BE(value, p + 1);
    return 0;
}

inline int getIndexValue(const uint8_t* p, uint8_t& index, uint32_t& value) {
    index = p[0];
    value = readU32BE(p + 1);
    return 0;
}

inline int getIndexByte(const uint8_t* p, uint8_t& index, uint8_t& data) {
    index = p[0];
    data = p[1];
    return 0;
}

inline int getIndexVersion(const uint8_t* p, uint8_t& index, uint16_t& major, uint32_t& minor) {
    index = p[0];
    major = readU16BE(p + 1);
    minor = readU32BE(p + 3);
    return 0;
}

inline int putIndexValueBlock(uint8_t* p, uint8_t index, uint32_t value, const uint8_t* block32) {
    putIndexValue(p, index, value);
    for (size_t i = 0; i < 32; ++i) {
        p[5 + i] = block32[i];
    }
    return 0;
}

inline int putIndexBlock(uint8_t* p, uint8_t index, const uint8_t* block32) {
    p[0] = index;
    for (size_t i = 0; i < 32; ++i) {
        p[1 + i] = block32[i];
    }
    return 0;
}

}  // namespace srx
