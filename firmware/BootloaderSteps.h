#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "link/ComManager.h"

namespace srx {

// One kind of request of a bootloader dialogue: its command, its waits and its lines.
struct BootStep {
    CommandCode code;  // BootGet or BootSet
    uint32_t preSendMs;
    uint32_t postSendMs;
    uint32_t replyDeadlineMs;
    bool logsSetting;  // "Setting var %d" with the index before each attempt
    const char* okLine;
    const char* notOkLine;
    const char* name;  // for the line that reports where an update stopped
};

// How the values of a request are laid out and which of them the reply must echo.
enum class BootPayload {
    Value,       // index, value; the index is echoed (reads)
    EchoValue,   // index, value; index and value are echoed
    ValueBlock,  // index, address, 32 data bytes; index and address are echoed
    Block,       // index, 32 data bytes; the index is echoed
};

struct BootRequest {
    uint8_t index;
    uint32_t value;
    BootPayload layout;
    const uint8_t* block = nullptr;  // 32 bytes for the block layouts
};

enum class BootOutcome {
    Accepted,
    Rejected,  // an Ack that failed the checks, and the step stops at the first one
    Silent,    // no accepted reply within the attempts
};

// Sends one request (one sequence number for all its attempts) and judges the replies; on
// acceptance logs the step's success line and leaves the reply in reply. With stopOnRejection
// the first Ack that fails the checks ends the step.
BootOutcome bootExchange(ComManager& link, const BootStep& step, int attempts,
                         const BootRequest& request, FrameRecord& reply,
                         bool stopOnRejection = false);

// A write of index = value whose reply must echo both; a step the update cannot do without, so
// without an accepted answer it logs that the update stopped there and gives false.
bool bootSet(ComManager& link, const BootStep& step, int attempts, uint8_t index, uint32_t value);

// Logs, at level 0, that the update stopped because step got no accepted answer; gives false.
// Says nothing when the user stopped it (the action says where).
bool updateStopped(const ComManager& link, const BootStep& step);

// The status byte of a status reply.
uint8_t bootStatusOf(const FrameRecord& reply);

// Whether the controller is in its bootloader (an update that did not end left it there): its
// boot status, asked once. False when it does not answer that either.
bool controllerInBootloader(ComManager& link, bool& inBootloader);
// The same for the sensor with that node ID (1 to 6), through the controller.
bool sensorInBootloader(ComManager& link, int node, bool& inBootloader);

// The bootloader does not promise when a stage completes; the update stops polling after this
// long, so that a device that never gets there cannot hold the link for ever.
constexpr uint32_t kStagePollLimitMs = 30000;

// Measures one waiting stage against kStagePollLimitMs.
class StagePollLimit {
  public:
    StagePollLimit();
    // True (after a level-0 line naming the stage) once the limit has passed.
    bool expired(const char* stage) const;

  private:
    uint64_t startMs_;
};

// Boot statuses of the sensors, one per bootloader slave 0..7; unselected slaves stand at the
// stage's threshold so that they never hold a stage up.
class SlaveStatusTable {
  public:
    static constexpr int kSlaves = 8;
    void prepare(uint32_t nodeMask, uint8_t threshold);
    void set(int slave, uint8_t status) { status_[static_cast<size_t>(slave)] = status; }
    bool reached(uint8_t threshold) const;

  private:
    std::array<uint8_t, kSlaves> status_{};
};

inline bool slaveSelected(uint32_t nodeMask, int slave) {
    return (nodeMask >> slave) & 1u;
}

// What one block of the programming loop gave.
enum class BlockResult {
    Confirmed,
    Unconfirmed,  // no accepted reply: skipped, never sent again
    Failed,       // a step that must succeed did not: the update ends
};

struct FirmwareImage;

// The part both dialogues share: each sector erased as its first block comes up, each block
// programmed once, progress at every accepted 1024 bytes and at the end, then the restart, also
// after unconfirmed blocks. True only when the restart was confirmed and no block went
// unconfirmed.
// blockPauseMs: the pauses the protocol mandates for one block (for the time left);
// tailMs those of the restart.
bool programAndRestart(
    ComManager& link, const FirmwareImage& image, ProgressCallback progress, uint32_t blockPauseMs,
    const std::function<bool(uint32_t address)>& eraseSector,
    const std::function<BlockResult(uint32_t address, const uint8_t* block)>& programBlock,
    const std::function<bool()>& restart);

// What each stage of a dialogue takes when every stage is reached in its first pass: the pauses
// it mandates, and wireMs for each request (its transfers and the device's answer). The time left
// of an update is made of it.
struct DialoguePlan {
    uint64_t enteringMs = 0;  // from the report "entering the bootloader" to "erasing"
    uint64_t erasingMs = 0;   // from "erasing" to the first block
    uint64_t blockMs = 0;     // one block
    uint64_t sectorMs = 0;    // one sector's erase, before its first block
    uint64_t restartMs = 0;   // from "restarting" to the dialogue's end
};
DialoguePlan controllerDialoguePlan(uint64_t wireMs);
// sensors: how many the node mask selects.
DialoguePlan sensorDialoguePlan(int sensors, uint64_t wireMs);

// What one request takes beyond its mandated pauses (two 56-byte transfers through the bridge
// and the answer), as planned for the time left.
constexpr uint64_t kWireMsPerRequest = 1;

constexpr uint8_t kStatusInBootloader = 160;
constexpr uint8_t kStatusFlashErased = 161;
constexpr uint8_t kStatusSectorErased = 162;

}  // namespace srx
