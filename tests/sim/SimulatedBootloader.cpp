/*
 * Plays a device's bootloader in memory: a status that a host polls and a flash that it erases and
 * programs. Requests set the status to reach through moveTo, and pollStatus lets it appear only
 * after pollsLate polls. Erasing or programming outside the bootloader changes nothing and is
 * noted in violations. The flash is filled with old content on its first erase or write, and
 * restart leaves that content in place.
 */
#include "sim/SimulatedBootloader.h"

#include <algorithm>

namespace srx {
namespace sim {

namespace {

// What the flash held before: an older firmware, anything but erased.
uint8_t oldContent(size_t i) {
    // The mask keeps the top bit clear, so no byte can be 0xFF and pass for erased: index 18 gives
    // 129 & 127 = 1.
    return static_cast<uint8_t>((i * 7 + 3) & 0x7F);
}

}  // namespace

void SimulatedBootloader::ensureFlash() {
    if (flash_.empty()) {
        flash_.resize(kFlashSize);
        for (size_t i = 0; i < flash_.size(); ++i) {
            flash_[i] = oldContent(i);
        }
    }
}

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
    // Scripted answers come first and leave pending_ alone, so a delayed move still needs its full
    // count of polls afterwards.
    if (!scriptedStatuses.empty()) {
        const uint8_t status = scriptedStatuses.front();
        scriptedStatuses.pop_front();
        return status;
    }
    if (stuckStatus >= 0) {
        return static_cast<uint8_t>(stuckStatus);
    }
    // With pollsLate at 2, two polls still return the old status and the third returns the new
    // one.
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
    // A target at or above kInBootloader is kept, so a repeated request does not restart the
    // countdown.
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
    ensureFlash();
    std::fill(flash_.begin(), flash_.end(), 0xFF);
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
    ensureFlash();
    const size_t start = address - kFlashStart;
    std::fill(flash_.begin() + static_cast<long>(start),
              flash_.begin() + static_cast<long>(start + kSectorSize), 0xFF);
    // Busy at once, done a little later.
    shown_ = kFlashErased;
    // Must follow the busy status, which it replaces at once when pollsLate is 0.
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
    ensureFlash();
    ++programmedBlocks;
    uint8_t* target = flash_.data() + (address - kFlashStart);
    bool erased = true;
    for (size_t i = 0; i < length; ++i) {
        // Tested before the AND changes the byte: 0xF0 programmed with 0x3C ends as 0x30, and the
        // block counts once in unerasedWrites.
        erased = erased && target[i] == 0xFF;
        target[i] &= block[i];  // NOR flash: programming only clears bits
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
        // Widened to 64 bits so that a range near the top of the address space does not wrap;
        // bytes outside the flash stay 0.
        const uint64_t at = static_cast<uint64_t>(address) + i;
        if (at >= kFlashStart && at < kFlashStart + kFlashSize) {
            const size_t k = static_cast<size_t>(at - kFlashStart);
            bytes[i] = flash_.empty() ? oldContent(k) : flash_[k];
        }
    }
    return bytes;
}

}  // namespace sim
}  // namespace srx
