#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace srx {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 (FIPS 180-4) of length bytes. Gives false only if the crypto library fails.
bool sha256(const uint8_t* data, size_t length, Sha256Digest& digest);

// Standard Base64 (RFC 4648 section 4, "=" padding, no line breaks). Writes exactly
// 4 * ceil(length / 3) characters and returns that count, without a terminating zero; writes
// nothing and returns 0 when length is 0 or capacity is smaller than the count.
size_t base64Encode(const uint8_t* data, size_t length, char* out, size_t capacity);

// Convenience for callers that want a string: empty for empty input.
std::string base64String(const uint8_t* data, size_t length);

// Lowercase hexadecimal, two digits a byte.
std::string hexString(const uint8_t* data, size_t length);

}  // namespace srx
