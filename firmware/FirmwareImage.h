#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace srx {

constexpr size_t kImageBufferSize = 1024 * 1024;
constexpr size_t kImageHeaderSize = 40;
constexpr uint32_t kMaxAppLength = 0x7FF00;  // 524,032 bytes
constexpr uint32_t kFlashBase = 0x20000;     // image offset 0 is programmed here
constexpr uint32_t kFlashSectorSize = 0x20000;
constexpr uint32_t kFlashBlockSize = 32;

// A checked firmware image, ready to be programmed.
struct FirmwareImage {
    // The file, then erased flash (0xFF) to the end of the last block, so that every block of
    // the programmed range has defined contents.
    std::vector<uint8_t> bytes;
    uint32_t fileLength = 0;
    uint32_t appLength = 0;
    uint32_t total = 0;  // the last programmed offset and the total of the progress reports

    const uint8_t* block(uint32_t offset) const { return bytes.data() + offset; }
};

// The programmed range for an APP length: rounded up to 128 bytes, plus 128.
uint32_t firmwareTotal(uint32_t appLength);

// Reads the image file at path and checks its size, header, APP length and CRC, logging each
// step. Writes image only when every check passed.
bool loadFirmwareImage(const std::string& path, FirmwareImage& image);

}  // namespace srx
