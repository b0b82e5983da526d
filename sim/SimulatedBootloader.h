#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace srx {
namespace sim {

// The bootloader of one device (the controller or a sensor) and its flash: a status byte that
// moves through the stages as they complete, possibly a few status polls late, and NOR flash
// that only erasing sets back to 0xFF (programming can only clear bits).
class SimulatedBootloader {
  public:
    static constexpr uint32_t kFlashStart = 0x20000;
    static constexpr uint32_t kFlashSize = 0x80000;  // four sectors of 128 KiB
    static constexpr uint32_t kSectorSize = 0x20000;
    static constexpr uint8_t kApplicationStatus = 0x01;
    static constexpr uint8_t kInBootloader = 160;
    static constexpr uint8_t kFlashErased = 161;
    static constexpr uint8_t kSectorErased = 162;

    // What a status poll shows; a change of stage shows only after pollsLate further polls.
    uint8_t pollStatus();

    void force();
    void prepareErase();  // the controller's "prepare the flash for erasing"
    void eraseAll();      // the sensors' "erase the flash"
    void eraseSector(uint32_t address);
    void program(uint32_t address, const uint8_t* block, size_t length);
    void restart();

    // Flash contents from address on (what a programmer would read back).
    std::vector<uint8_t> read(uint32_t address, size_t length) const;

    // What was programmed, as a digest: the bytes from the start of the flash to the end of the
    // highest block written since its sector was erased, and their SHA-256 in hexadecimal.
    // None (bytes 0) while nothing was programmed.
    struct FlashDigest {
        uint32_t bytes = 0;
        std::string sha256;
    };
    FlashDigest flashDigest() const;
    // A digest kept from an earlier run stands for the flash until it is erased or programmed
    // (the contents themselves are not kept).
    void restoreFlashDigest(const FlashDigest& digest) { restored_ = digest; }
    // The stage the device has reached, and whether it runs its bootloader.
    uint8_t stage() const { return target_; }
    void restoreStage(bool inBootloader, uint8_t status);

    // Arrangements.
    uint16_t versionMajor = 2;
    uint32_t versionMinor = 7;
    int pollsLate = 0;
    int stuckStatus = -1;                  // >= 0: every poll shows this status
    std::deque<uint8_t> scriptedStatuses;  // shown by the next polls, before anything else
    bool silent = false;                   // never answers (a sensor that is not there)
    void startInBootloader(uint8_t status = kInBootloader);

    // Observations.
    bool inBootloader() const { return inBootloader_; }
    int forces = 0;
    int restarts = 0;
    int programmedBlocks = 0;
    int unerasedWrites = 0;  // blocks programmed over bytes that were not erased
    std::vector<std::string> violations;

  private:
    void moveTo(uint8_t status);
    uint8_t byteAt(uint32_t offset) const;

    bool inBootloader_ = false;
    uint8_t shown_ = kApplicationStatus;
    uint8_t target_ = kApplicationStatus;
    int pending_ = 0;
    uint32_t erasingSector_ = 0;
    // The flash, sparsely: blocks written since their sector was last erased, and per sector
    // whether it was erased (0xFF) or still holds the older firmware.
    std::map<uint32_t, std::array<uint8_t, 32>> blocks_;  // by offset from kFlashStart
    std::array<bool, kFlashSize / kSectorSize> erased_{};
    FlashDigest restored_;
};

}  // namespace sim
}  // namespace srx
