#include "link/Frame.h"

#include <cstring>

namespace srx {

int encodeFrame(const FrameRecord& record, uint8_t* out, uint8_t capacity) {
    if (capacity < kFrameSize) {
        return -3;
    }
    std::memset(out, 0, kFrameSize);
    out[0] = record.code;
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
    std::memcpy(record.payload.data(), in + 3, kPayloadSize);
    return static_cast<int>(kFrameSize);
}

}  // namespace srx
