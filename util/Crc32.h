#pragma once

#include <cstddef>
#include <cstdint>

namespace srx {

// Frame CRC: CRC-32 of IEEE 802.3 (reflected 0xEDB88320, complemented on entry and exit), so a
// CRC is continued by passing the previous result; start with 0. Check value 0xCBF43926.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length);

// Firmware image CRC: polynomial 0x04C11DB7, most significant bit first, register starting at
// the running value (0 to start), no final XOR. Check value 0x89A1897F.
uint32_t imageCrc(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace srx
