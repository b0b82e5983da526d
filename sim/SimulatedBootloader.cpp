#include "sim/SimulatedBootloader.h"

#include <algorithm>

#include "util/Digest.h"

namespace srx {
namespace sim {

namespace {

// What the flash held before: an older firmware, anything but erased.
uint8_t oldContent(size_t i) {
    // The mask keeps every value at or below 0x7F, so old content can never pass for erased 0xFF:
    // offset 0 gives 3, offset 18 gives 129 & 0x7F = 1.
    return static_cast<uint8_t>((i * 7 + 3) & 0x7F);
}

}  // namespace

// Takes an offset from kFlashStart, which must be below kFlashSize because erased_ is indexed
// unchecked. A written block wins over its sector's state.
uint8_t SimulatedBootloader::byteAt(uint32_t offset) const {
    const auto block = blocks_.find(offset - offset % 32);
    if (block != blocks_.end()) {
        return block->second[offset % 32];
    }
    return erased_[offset / kSectorSize] ? 0xFF : oldContent(offset);
}

// With pollsLate at 2, the next two polls still return the old status and the third shows the new
// one.
void SimulatedBootloader::moveTo(uint8_t status) {
    target_ = status;
    pending_ = pollsLate;
    if (pending_ == 0) {
        shown_ = status;
    }
}

void SimulatedBootloader::startInBootloader(uint8_t status) {
    inBootloader_ = true;
    shown_ = target_ = status;
    pending_ = 0;
}

uint8_t SimulatedBootloader::pollStatus() {
    if (!scriptedStatuses.empty()) {
        const uint8_t status = scriptedStatuses.front();
        scriptedStatuses.pop_front();
        return status;
    }
    // Scripted and stuck answers return before the countdown, so a pending change does not advance
    // while they last.
    if (stuckStatus >= 0) {
        return static_cast<uint8_t>(stuckStatus);
    }
    if (pending_ > 0) {
        --pending_;
        return shown_;
    }
    shown_ = target_;
    return shown_;
}

void SimulatedBootloader::force() {
    ++forces;
    inBootloader_ = true;
    // A device already at a later stage, such as 161 after an erase, keeps it when forced again.
    if (target_ < kInBootloader) {
        moveTo(kInBootloader);
    }
}

void SimulatedBootloader::prepareErase() {
    if (!inBootloader_) {
        violations.push_back("erase prepared outside the bootloader");
        return;
    }
    moveTo(kFlashErased);
}

void SimulatedBootloader::eraseAll() {
    if (!inBootloader_) {
        violations.push_back("flash erased outside the bootloader");
        return;
    }
    restored_ = FlashDigest();
    blocks_.clear();
    erased_.fill(true);
    moveTo(kFlashErased);
}

void SimulatedBootloader::eraseSector(uint32_t address) {
    if (!inBootloader_) {
        violations.push_back("sector erased outside the bootloader");
        return;
    }
    if (address < kFlashStart || address >= kFlashStart + kFlashSize ||
        (address - kFlashStart) % kSectorSize != 0) {
        violations.push_back("erase of a sector that does not exist: " + std::to_string(address));
        return;
    }
    // A repeated request while the sector is still being erased does not start it again.
    if (target_ == kSectorErased && shown_ != target_ && address == erasingSector_) {
        return;
    }
    erasingSector_ = address;
    restored_ = FlashDigest();
    const uint32_t start = address - kFlashStart;
    // Drops the half-open range of block offsets in this sector: address 0x40000 gives start
    // 0x20000 and removes keys 0x20000 to 0x3FFE0.
    blocks_.erase(blocks_.lower_bound(start), blocks_.lower_bound(start + kSectorSize));
    erased_[start / kSectorSize] = true;
    // Busy at once, done a little later.
    shown_ = kFlashErased;
    moveTo(kSectorErased);
}

void SimulatedBootloader::program(uint32_t address, const uint8_t* block, size_t length) {
    if (!inBootloader_) {
        violations.push_back("block programmed outside the bootloader");
        return;
    }
    if (address < kFlashStart || address + length > kFlashStart + kFlashSize) {
        violations.push_back("block outside the flash: " + std::to_string(address));
        return;
    }
    ++programmedBlocks;
    restored_ = FlashDigest();
    bool erased = true;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t offset = address - kFlashStart + static_cast<uint32_t>(i);
        const uint32_t base = offset - offset % 32;
        auto it = blocks_.find(base);
        if (it == blocks_.end()) {
            // The first write to a block copies what the flash shows there, so bytes this call
            // does not touch keep their value.
            std::array<uint8_t, 32> current{};
            for (uint32_t k = 0; k < 32; ++k) {
                current[k] = byteAt(base + k);
            }
            it = blocks_.emplace(base, current).first;
        }
        uint8_t& cell = it->second[offset % 32];
        // Tested before the write changes the cell; one byte that is not 0xFF marks the whole call
        // as unerased, counted once.
        erased = erased && cell == 0xFF;
        cell &= block[i];  // NOR flash: programming only clears bits
    }
    if (!erased) {
        ++unerasedWrites;
    }
}

void SimulatedBootloader::restart() {
    ++restarts;
    inBootloader_ = false;
    shown_ = target_ = kApplicationStatus;
    pending_ = 0;
}

std::vector<uint8_t> SimulatedBootloader::read(uint32_t address, size_t length) const {
    std::vector<uint8_t> bytes(length, 0);
    for (size_t i = 0; i < length; ++i) {
        // The 64-bit sum cannot wrap for addresses near the top of the range; bytes outside the
        // flash read as 0.
        const uint64_t at = static_cast<uint64_t>(address) + i;
        if (at >= kFlashStart && at < kFlashStart + kFlashSize) {
            bytes[i] = byteAt(static_cast<uint32_t>(at - kFlashStart));
        }
    }
    return bytes;
}

SimulatedBootloader::FlashDigest SimulatedBootloader::flashDigest() const {
    if (blocks_.empty()) {
        return restored_;
    }
    FlashDigest digest;
    // With the highest block at offset 0x40 the digest covers 96 bytes, including any gaps below
    // it as byteAt() shows them.
    digest.bytes = blocks_.rbegin()->first + 32;
    const std::vector<uint8_t> bytes = read(kFlashStart, digest.bytes);
    Sha256Digest sum{};
    sha256(bytes.data(), bytes.size(), sum);
    digest.sha256 = hexString(sum.data(), sum.size());
    return digest;
}

void SimulatedBootloader::restoreStage(bool inBootloader, uint8_t status) {
    inBootloader_ = inBootloader;
    // A running bootloader reports 160 or more from the moment it starts: a device set in its
    // bootloader with an application's stage shows the stage it enters with, as one an update
    // left there does.
    if (inBootloader && status < kInBootloader) {
        status = kInBootloader;
    }
    shown_ = target_ = status;
    pending_ = 0;
}

}  // namespace sim
}  // namespace srx
