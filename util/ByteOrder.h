/*
 * Builds values by shifting single bytes, so the result does not depend on the host's byte order
 * or on the alignment of p. The caller must provide 2, 4 or 8 bytes, as nothing checks the pointer
 * or the length.
 */
#pragma once

#include <cstdint>

namespace srx {

// Big-endian (most significant byte first) reads and writes, the byte order of every frame field.

inline uint16_t readU16BE(const uint8_t* p) {
    return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}

inline uint32_t readU32BE(const uint8_t* p) {
    // Widened before the shift: a byte of 0x80 or more, promoted to int, would not fit after <<
    // 24.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint64_t readU64BE(const uint8_t* p) {
    return (static_cast<uint64_t>(readU32BE(p)) << 32) | readU32BE(p + 4);
}

inline void writeU16BE(uint16_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void writeU32BE(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void writeU64BE(uint64_t v, uint8_t* p) {
    writeU32BE(static_cast<uint32_t>(v >> 32), p);
    writeU32BE(static_cast<uint32_t>(v), p + 4);
}

}  // namespace srx
