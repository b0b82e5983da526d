#include "link/Frame.h"

#include <cstring>

namespace srx {

int encodeFrame(const FrameRecord& record, uint8_t* out, uint8_t capacity) {
    // Checked before the first write, because the memset below clears the full 56 bytes whatever
    // the size of the caller's buffer.
    if (capacity < kFrameSize) {
        return -3;
    }
    std::memset(out, 0, kFrameSize);
    out[0] = record.code;
    // Sequence 0x0102 goes out as 0x01 at byte 1 and 0x02 at byte 2.
    writeU16BE(record.sequence, out + 1);
    std::memcpy(out + 3, record.payload.data(), kPayloadSize);
    // Byte 51 is reserved: it stays 0 and is covered by the CRC.
    writeU32BE(crc32Update(0, out, kFrameCrcOffset), out + kFrameCrcOffset);
    return 0;
}

int decodeFrame(const uint8_t* in, uint8_t length, FrameRecord& record) {
    if (length < kFrameSize) {
        return -3;
    }
    record.code = in[0];
    record.sequence = readU16BE(in + 1);
    if (crc32Update(0, in, kFrameCrcOffset) != readU32BE(in + kFrameCrcOffset)) {
        return -1;
    }
    // Copied only once the CRC matched, so a damaged frame leaves the record's earlier payload in
    // place.
    std::memcpy(record.payload.data(), in + 3, kPayloadSize);
    // Success is 56 here but 0 in encodeFrame, so one shared test for 0 would not work.
    return static_cast<int>(kFrameSize);
}

bool changesController(CommandCode code) {
    switch (code) {
        case CommandCode::SetVariable:
        case CommandCode::Commit:
        case CommandCode::SetNodeId:
        case CommandCode::ResetNodeIds:
        case CommandCode::FormatLogs:
        case CommandCode::SetDefaults:
        case CommandCode::InjectFault:
        case CommandCode::SetSerialNumber:
        case CommandCode::BootSet:
        case CommandCode::SetPassword:
        case CommandCode::SetSensorVariable:
        case CommandCode::FixAngle:
        case CommandCode::SetSensorDefaults:
            return true;
        case CommandCode::GetVariable:
        case CommandCode::DiagnosticLogStart:
        case CommandCode::DiagnosticLogNext:
        case CommandCode::GetSerialNumber:
        case CommandCode::ConfigurationLogStart:
        case CommandCode::ConfigurationLogNext:
        case CommandCode::BootGet:
        case CommandCode::VerifyPassword:
        case CommandCode::GetRandom:
        case CommandCode::GetSessionState:
        case CommandCode::GetSensorVariable:
        case CommandCode::GetRevision:
        case CommandCode::GetSystemStatus:
        case CommandCode::GetParametersRevision:
        case CommandCode::BlinkLed:
        case CommandCode::GetAlarmStatus:
        case CommandCode::ValidationReadout:
        case CommandCode::GetMuting:
            break;
    }
    return false;  // a read, or a bootloader's command (the update says its own stop)
}

const char* commandName(CommandCode code) {
    // Without a default, a value with no enumerator leaves the switch: 8, a reply code and not a
    // request, ends as "unknown".
    switch (code) {
        case CommandCode::GetVariable:
            return "GetVariable";
        case CommandCode::SetVariable:
            return "SetVariable";
        case CommandCode::Commit:
            return "Commit";
        case CommandCode::SetNodeId:
            return "SetNodeId";
        case CommandCode::ResetNodeIds:
            return "ResetNodeIds";
        case CommandCode::DiagnosticLogStart:
            return "DiagnosticLogStart";
        case CommandCode::DiagnosticLogNext:
            return "DiagnosticLogNext";
        case CommandCode::FormatLogs:
            return "FormatLogs";
        case CommandCode::SetDefaults:
            return "SetDefaults";
        case CommandCode::InjectFault:
            return "InjectFault";
        case CommandCode::SetSerialNumber:
            return "SetSerialNumber";
        case CommandCode::GetSerialNumber:
            return "GetSerialNumber";
        case CommandCode::ConfigurationLogStart:
            return "ConfigurationLogStart";
        case CommandCode::ConfigurationLogNext:
            return "ConfigurationLogNext";
        case CommandCode::BootGet:
            return "BootGet";
        case CommandCode::BootSet:
            return "BootSet";
        case CommandCode::VerifyPassword:
            return "VerifyPassword";
        case CommandCode::SetPassword:
            return "SetPassword";
        case CommandCode::GetRandom:
            return "GetRandom";
        case CommandCode::GetSessionState:
            return "GetSessionState";
        case CommandCode::SetSensorVariable:
            return "SetSensorVariable";
        case CommandCode::GetSensorVariable:
            return "GetSensorVariable";
        case CommandCode::GetRevision:
            return "GetRevision";
        case CommandCode::GetSystemStatus:
            return "GetSystemStatus";
        case CommandCode::GetParametersRevision:
            return "GetParametersRevision";
        case CommandCode::BlinkLed:
            return "BlinkLed";
        case CommandCode::GetAlarmStatus:
            return "GetAlarmStatus";
        case CommandCode::FixAngle:
            return "FixAngle";
        case CommandCode::SetSensorDefaults:
            return "SetSensorDefaults";
        case CommandCode::ValidationReadout:
            return "ValidationReadout";
        case CommandCode::GetMuting:
            return "GetMuting";
    }
    return "unknown";
}

const char* replyName(uint8_t code) {
    // The cast is defined for any byte because ReplyCode has uint8_t as its fixed underlying type;
    // 3 matches no case and gives "unknown".
    switch (static_cast<ReplyCode>(code)) {
        case ReplyCode::Ack:
            return "Ack";
        case ReplyCode::LogRecord:
            return "LogRecord";
        case ReplyCode::LogEnd:
            return "LogEnd";
    }
    return "unknown";
}

}  // namespace srx
