/*
 * Wraps OpenSSL's one-shot SHA-256 and its block Base64 encoder, and adds a hexadecimal printer.
 * The string form of Base64 only sizes a buffer and leaves the checks to the raw-buffer form.
 */
#include "util/Digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace srx {

bool sha256(const uint8_t* data, size_t length, Sha256Digest& digest) {
    // Filled aside, so a failure leaves the caller's digest as it was.
    Sha256Digest result{};
    unsigned int size = 0;
    if (EVP_Digest(data, length, result.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != result.size()) {
        return false;
    }
    digest = result;
    return true;
}

size_t base64Encode(const uint8_t* data, size_t length, char* out, size_t capacity) {
    // Keeps the int length and the int result in range: 1,073,741,823 bytes, the most accepted,
    // give 1,431,655,764 characters.
    if (length == 0 || length > 0x7FFFFFFFu / 2) {
        return 0;
    }
    // Rounds up to whole groups of three: 4 bytes give 4 * (6 / 3) = 8 characters.
    const size_t needed = 4 * ((length + 2) / 3);
    if (capacity < needed) {
        return 0;
    }
    // OpenSSL appends a terminating zero that the contract does not allow; encode aside.
    std::vector<unsigned char> encoded(needed + 1);
    const int written = EVP_EncodeBlock(encoded.data(), data, static_cast<int>(length));
    if (written < 0 || static_cast<size_t>(written) != needed) {
        return 0;
    }
    std::memcpy(out, encoded.data(), needed);
    return needed;
}

std::string base64String(const uint8_t* data, size_t length) {
    std::string text(4 * ((length + 2) / 3), '\0');
    const size_t count = base64Encode(data, length, text.data(), text.size());
    // A refusal counts 0, which empties the string instead of leaving it full of zeros.
    text.resize(count);
    return text;
}

std::string hexString(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

}  // namespace srx
