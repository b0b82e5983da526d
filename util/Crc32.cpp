#include "util/Crc32.h"

#include <zlib.h>

#include <array>

namespace srx {

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length) {
    // zlib takes lengths as uInt; feed larger buffers in slices.
    uLong value = crc;
    while (length > 0) {
        const uInt slice = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        value = crc32(value, data, slice);
        data += slice;
        length -= slice;
    }
    return static_cast<uint32_t>(value);
}

namespace {

// zlib only offers the reflected CRC, so the image CRC keeps its own table.
std::array<uint32_t, 256> makeImageCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
        }
        table[i] = r;
    }
    return table;
}

}  // namespace

uint32_t imageCrc(uint32_t crc, const uint8_t* data, size_t length) {
    static const std::array<uint32_t, 256> table = makeImageCrcTable();
    for (size_t i = 0; i < length; ++i) {
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFFu];
    }
    return crc;
}

}  // namespace srx
