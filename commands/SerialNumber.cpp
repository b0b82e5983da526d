#include "commands/SerialNumber.h"

namespace srx {

namespace {

// Sign-extends like a signed char and continues in unsigned arithmetic, which keeps the bits of
// the firmware's signed formula without its undefined shifts of negative values.
uint32_t signedByte(char c) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
}

}  // namespace

uint32_t packSerialNumber(const char serial[5]) {
    const uint32_t letters = ((signedByte(serial[0]) << 7) | signedByte(serial[1])) << 10;
    // 5328 is 111 times the code of '0'.
    const uint32_t number =
        100u * signedByte(serial[2]) + 10u * signedByte(serial[3]) + signedByte(serial[4]) - 5328u;
    return letters | number;
}

std::string unpackSerialNumber(uint32_t value) {
    const uint32_t n = value & 0x3FFu;
    std::string text;
    text.push_back(static_cast<char>((value >> 17) & 0x7Fu));
    text.push_back(static_cast<char>((value >> 10) & 0x7Fu));
    text.push_back(static_cast<char>('0' + n / 100));
    text.push_back(static_cast<char>('0' + (n / 10) % 10));
    text.push_back(static_cast<char>('0' + n % 10));
    return text;
}

}  // namespace srx
