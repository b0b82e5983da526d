#include "commands/CommitName.h"

#include <cstdint>

namespace srx {

namespace {

constexpr size_t kCommitNameMax = 23;

}  // namespace

std::string commitName(const std::string& name) {
    size_t length = name.size() < kCommitNameMax ? name.size() : kCommitNameMax;
    // Back off over UTF-8 continuation bytes when the cut falls inside a character.
    if (length < name.size()) {
        while (length > 0 && (static_cast<uint8_t>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    return name.substr(0, length);
}

}  // namespace srx
