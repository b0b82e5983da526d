#pragma once

#include <cstdint>
#include <string>

#include "firmware/BootloaderSteps.h"
#include "link/ComManager.h"

namespace srx {

// The time left of a firmware update, from every step still to come: the dialogue's stages
// (entering the bootloader, erasing, each block and sector, the restart), the waits and requests
// after it, and the configuration read back, each at its mandated pauses plus the wire's time
// per request. Within a stage that reports no progress, the time spent in it is taken off its
// plan (never below what comes after it), so the estimate falls steadily; it rises only when a
// step takes more than planned and then reports again (a stage passed twice).
class UpdateTimeLeft {
  public:
    // afterUpdateMs: what the action plans after the dialogue, up to the read back; the action
    // reports it itself (as the status's time left) while it waits.
    UpdateTimeLeft(uint32_t nodeMask, uint32_t imageTotal, uint64_t afterUpdateMs);
    uint64_t remainingMs(const DialogueStatus& status, uint64_t nowMs);

    // The configuration read back, from its start, for a controller not yet heard (its latest
    // parameters version, six sensors: never less than it takes).
    static uint64_t readBackMs();
    // One sensor of the read back (its variables, revisions and serial number): what the
    // estimate is high by for each sensor fewer than six, until the controller has said how many.
    static uint64_t sensorReadMs();

  private:
    uint64_t dialogueAfter(const std::string& stage) const;
    uint64_t programmingMs(int blocksDone) const;

    DialoguePlan plan_;
    int blocks_;
    uint64_t afterUpdateMs_;
    std::string stage_;
    uint64_t stageStartMs_ = 0;
};

}  // namespace srx
