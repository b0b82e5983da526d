#include "app/UpdateTimeLeft.h"

#include "firmware/FirmwareImage.h"
#include "link/CommandTiming.h"

namespace srx {

namespace {

constexpr int kMostSensors = 6;
// What the read back asks of a controller at parameters version 5: its own variables, and
// those of each sensor (group, position, two distances, field of view, height, tilt, mode).
constexpr int kControllerVariables = 23;
constexpr int kSensorVariables = 8;

uint64_t requestMs(CommandCode code) {
    const CommandTiming* timing = findCommandTiming(code);
    return (timing != nullptr ? timing->preSendMs + timing->postSendMs : 0) + kWireMsPerRequest;
}

uint64_t variableMs() {
    return requestMs(CommandCode::GetVariable);
}

// Before the variables: the parameters version, the controller's revisions and serial number.
uint64_t identityReadMs() {
    return requestMs(CommandCode::GetParametersRevision) + 2 * requestMs(CommandCode::GetRevision) +
           requestMs(CommandCode::GetSerialNumber);
}

int sensorsOf(uint32_t mask) {
    int n = 0;
    for (int slave = 0; slave < SlaveStatusTable::kSlaves; ++slave) {
        n += slaveSelected(mask, slave) ? 1 : 0;
    }
    return n;
}

uint64_t leftOf(uint64_t planned, uint64_t spent) {
    return planned > spent ? planned - spent : 0;
}

}  // namespace

UpdateTimeLeft::UpdateTimeLeft(uint32_t nodeMask, uint32_t imageTotal, uint64_t afterUpdateMs)
    : plan_(nodeMask == 0 ? controllerDialoguePlan(kWireMsPerRequest)
                          : sensorDialoguePlan(sensorsOf(nodeMask), kWireMsPerRequest)),
      blocks_(static_cast<int>(imageTotal / kFlashBlockSize + 1)),
      afterUpdateMs_(afterUpdateMs) {}

uint64_t UpdateTimeLeft::sensorReadMs() {
    return kSensorVariables * variableMs() + 2 * requestMs(CommandCode::GetRevision) +
           requestMs(CommandCode::GetSerialNumber);
}

uint64_t UpdateTimeLeft::readBackMs() {
    return identityReadMs() + kControllerVariables * variableMs() + kMostSensors * sensorReadMs();
}

// The blocks from blocksDone on, with the sectors they erase first, and the restart.
uint64_t UpdateTimeLeft::programmingMs(int blocksDone) const {
    uint64_t ms = 0;
    for (int block = blocksDone; block < blocks_; ++block) {
        const uint32_t offset = static_cast<uint32_t>(block) * kFlashBlockSize;
        if ((kFlashBase + offset) % kFlashSectorSize == 0) {
            ms += plan_.sectorMs;
        }
        ms += plan_.blockMs;
    }
    return ms + plan_.restartMs;
}

// The dialogue's stages after stage, and what follows the dialogue.
uint64_t UpdateTimeLeft::dialogueAfter(const std::string& stage) const {
    uint64_t ms = afterUpdateMs_ + readBackMs();
    if (stage == "entering the bootloader") {
        ms += plan_.erasingMs + programmingMs(0);
    } else if (stage == "erasing") {
        ms += programmingMs(0);
    }
    return ms;
}

uint64_t UpdateTimeLeft::remainingMs(const DialogueStatus& status, uint64_t nowMs) {
    const std::string stage = status.stage;
    if (stage != stage_) {
        stage_ = stage;
        stageStartMs_ = nowMs;
    }
    // Across a wrap of the 32-bit tick, as every elapsed time.
    const uint64_t spent = static_cast<uint32_t>(nowMs - stageStartMs_);
    if (stage == "entering the bootloader") {
        return leftOf(plan_.enteringMs, spent) + dialogueAfter(stage);
    }
    if (stage == "erasing") {
        return leftOf(plan_.erasingMs, spent) + dialogueAfter(stage);
    }
    if (stage == "programming") {
        return programmingMs(status.done) + dialogueAfter(stage);
    }
    if (stage == "restarting") {
        return leftOf(plan_.restartMs, spent) + dialogueAfter(stage);
    }
    if (stage == "reading the configuration") {
        return leftOf(identityReadMs(), spent) + readBackMs() - identityReadMs();
    }
    if (stage == "reading the controller") {
        // The number of sensors is read among these; until then, as many as there can be.
        const int left = status.total > status.done ? status.total - status.done : 0;
        const int sensors = status.following >= 0 ? status.following : kMostSensors;
        return static_cast<uint64_t>(left) * variableMs() +
               static_cast<uint64_t>(sensors) * sensorReadMs();
    }
    if (stage == "reading the sensors") {
        const int left = status.total > status.done ? status.total - status.done : 0;
        return static_cast<uint64_t>(left) * sensorReadMs();
    }
    // The action's own waits and requests say what is left of them.
    return status.remainingMs + readBackMs();
}

}  // namespace srx
