// The sensors' bootloader dialogue, relayed by the controller to every sensor of the node mask at
// once: versions, force, erase, program, restart, each stage awaited on every selected sensor.
#include "firmware/BootloaderGuard.h"
#include "firmware/BootloaderSteps.h"
#include "firmware/FirmwareImage.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

using C = CommandCode;

// The sensors need exactly these waits; they are not tunable.
// clang-format off
//                                    command     pre post deadline setting  lines, name
constexpr BootStep kVersion        = {C::BootGet, 10, 200, 500, false, "Var get ok", "Var get NOT ok", "version"};
constexpr BootStep kForce          = {C::BootSet, 10, 100, 100, true,  "Var set ok", "Var set NOT ok", "force"};
constexpr BootStep kStatusForced   = {C::BootGet, 10, 200, 100, false, "Var get ok", "Var get NOT ok", "status"};
constexpr BootStep kEraseFlash     = {C::BootSet, 10, 100, 100, true,  "Boot set ok", "Boot set NOT ok", "flash erase"};
constexpr BootStep kStatusErased   = {C::BootGet, 10, 100, 100, false, "Var get ok", "Var get NOT ok", "status"};
constexpr BootStep kEraseSector    = {C::BootSet, 10,  10, 500, true,  "Boot set ok", "Boot set NOT ok", "sector erase"};
constexpr BootStep kStatusSector   = {C::BootGet, 10,  10, 500, false, "Var get ok", "Var get NOT ok", "status"};
constexpr BootStep kSetAddress     = {C::BootSet,  3,   3, 500, true,  "Var set ok", "Var set NOT ok", "set address"};
constexpr BootStep kDataBlock      = {C::BootSet,  3,   3, 500, false, "App Progr ok", "App Progr NOT ok", "data block"};
constexpr BootStep kRestart        = {C::BootSet, 10,  10, 500, true,  "Var set ok", "Var set NOT ok", "restart"};
// clang-format on

constexpr uint8_t kIndexVersion = 6;
constexpr uint8_t kIndexStatus = 7;
constexpr uint8_t kIndexForce = 8;
// Shared by both erases, which differ in the value sent: 0 in eraseFlash, the address in
// eraseSector.
constexpr uint8_t kIndexErase = 9;
constexpr uint8_t kIndexAddress = 10;
constexpr uint8_t kIndexData = 11;
constexpr uint8_t kIndexRestart = 12;

// When no pass succeeds, the force stage sleeps 4 x 2000 ms after the commands and 3 x 2000 ms
// between passes, 14 s plus the exchanges, before it gives up.
constexpr int kForcePasses = 4;
constexpr uint32_t kAfterForceMs = 2000;
constexpr uint32_t kBetweenForcePassesMs = 2000;
constexpr uint32_t kBeforeEraseMs = 10;
constexpr uint32_t kAfterEraseFlashMs = 2000;
constexpr uint32_t kAfterSectorEraseMs = 200;
constexpr uint32_t kBeforeEachStatusMs = 10;
constexpr uint32_t kBeforeProgrammingMs = 100;

}  // namespace

namespace {

uint64_t stepMs(const BootStep& step, uint64_t wireMs) {
    return step.preSendMs + step.postSendMs + wireMs;
}

}  // namespace

DialoguePlan sensorDialoguePlan(int sensors, uint64_t wireMs) {
    const uint64_t k = static_cast<uint64_t>(sensors);
    DialoguePlan plan;
    // "entering the bootloader" is said before the versions are read.
    plan.enteringMs = k * stepMs(kVersion, wireMs) + stepMs(kForce, wireMs) + kAfterForceMs +
                      k * stepMs(kStatusForced, wireMs);
    plan.erasingMs = kBeforeEraseMs + stepMs(kEraseFlash, wireMs) + kAfterEraseFlashMs +
                     k * (kBeforeEachStatusMs + stepMs(kStatusErased, wireMs)) +
                     kBeforeProgrammingMs;
    plan.blockMs = stepMs(kSetAddress, wireMs) + stepMs(kDataBlock, wireMs);
    plan.sectorMs = kBeforeEraseMs + stepMs(kEraseSector, wireMs) + kAfterSectorEraseMs +
                    k * (kBeforeEachStatusMs + stepMs(kStatusSector, wireMs));
    plan.restartMs = stepMs(kRestart, wireMs);
    return plan;
}

// The return value says whether an accepted reply came, inBootloader what it said; on false
// inBootloader keeps the caller's value. Node 1 maps to slave 0 and node 6 to slave 5; any other
// node is refused before a frame is sent. A status numerically above kStatusInBootloader counts as
// in the bootloader too.
bool sensorInBootloader(ComManager& link, int node, bool& inBootloader) {
    FrameRecord reply;
    // Slave j is the sensor with node ID j + 1.
    if (node < 1 || node > 6 ||
        bootExchange(link, kStatusSector, 1,
                     {kIndexStatus, static_cast<uint32_t>(node - 1), BootPayload::Value},
                     reply) != BootOutcome::Accepted) {
        return false;
    }
    inBootloader = bootStatusOf(reply) >= kStatusInBootloader;
    return true;
}

namespace {

// Asks every selected slave for its status, each after beforeEachMs. False when a slave stayed
// silent: that ends the pass's queries, and the pass is incomplete.
bool queryStatuses(ComManager& link, const BootStep& step, int attempts, uint32_t nodeMask,
                   uint32_t beforeEachMs, SlaveStatusTable& table) {
    Logger& log = Logger::instance();
    for (int slave = 0; slave < SlaveStatusTable::kSlaves; ++slave) {
        if (!slaveSelected(nodeMask, slave)) {
            continue;
        }
        Clock::instance().sleepMs(beforeEachMs);
        FrameRecord reply;
        // A refused reply ends the pass just as silence does. Later slaves are not asked, so this
        // pass records nothing for them.
        if (bootExchange(link, step, attempts,
                         {kIndexStatus, static_cast<uint32_t>(slave), BootPayload::Value},
                         reply) != BootOutcome::Accepted) {
            return false;
        }
        const uint8_t status = bootStatusOf(reply);
        // The table gets the whole status, the log only its low four bits: 0x13 would be logged as
        // 3.
        table.set(slave, status);
        log.log(1, "Boot Status of Slave %d is %d", slave, status & 0x0F);
    }
    return true;
}

// A stage reached while a selected sensor stayed silent in that pass ends the update.
bool incompletePass(const ComManager& link) {
    // The result is always false, so callers can write complete || incompletePass(link) and log
    // only in the incomplete case. After a user stop the message is left out, since silence may
    // not be what ended the pass.
    if (!link.stoppedByUser()) {
        Logger::instance().log(
            0, "Firmware update stopped: a selected sensor did not answer its status request");
    }
    return false;
}

// False when the last selected slave did not answer at all, or no slave is selected.
bool readVersions(ComManager& link, int attempts, uint32_t nodeMask) {
    Logger& log = Logger::instance();
    // Overwritten for each selected slave, so the last one decides: with slaves 0 and 2 selected,
    // silence from 0 and an answer from 2 gives true.
    bool lastAnswered = false;
    for (int slave = 0; slave < SlaveStatusTable::kSlaves; ++slave) {
        if (!slaveSelected(nodeMask, slave)) {
            continue;
        }
        FrameRecord reply;
        const BootOutcome outcome = bootExchange(
            link, kVersion, attempts,
            {kIndexVersion, static_cast<uint32_t>(slave), BootPayload::Value}, reply, true);
        switch (outcome) {
            case BootOutcome::Accepted: {
                uint8_t index = 0;
                uint16_t major = 0;
                uint32_t minor = 0;
                getIndexVersion(reply.payload.data(), index, major, minor);
                // Slave j is the sensor with node ID j + 1.
                log.log(1, "Bootloader version of sensor %d is %d.%d", slave + 1, major,
                        static_cast<int>(minor));
                lastAnswered = true;
                break;
            }
            case BootOutcome::Rejected:
                log.log(1, "Bootloader version of sensor %d is not known (refused)", slave + 1);
                // A refusal is still an answer: the sensor is reachable, so the update may go on
                // without knowing its version.
                lastAnswered = true;
                break;
            case BootOutcome::Silent:
                lastAnswered = false;
                break;
        }
    }
    if (!lastAnswered && !link.stoppedByUser()) {
        Logger::instance().log(
            0, "Firmware update stopped: the last selected sensor did not answer (mask %u)",
            nodeMask);
    }
    return lastAnswered;
}

// Each pass sends the force command to the whole mask, waits, then polls the sensors one by one. A
// force command that fails ends the stage at once; only statuses that fall short lead to another
// pass.
bool forceIntoBootloader(ComManager& link, int attempts, uint32_t nodeMask) {
    Logger& log = Logger::instance();
    Clock& clock = Clock::instance();
    SlaveStatusTable table;
    // Prepared once, before the loop, so that statuses gathered in one pass can carry over to the
    // next. A stage can therefore count as reached in a pass that broke off early, the case
    // incompletePass handles.
    table.prepare(nodeMask, kStatusInBootloader);
    for (int pass = 1;; ++pass) {
        if (!bootSet(link, kForce, attempts, kIndexForce, nodeMask)) {
            return false;
        }
        log.log(1, "SRX forced in bootloader");
        clock.sleepMs(kAfterForceMs);
        const bool complete = queryStatuses(link, kStatusForced, attempts, nodeMask, 0, table);
        if (table.reached(kStatusInBootloader)) {
            return complete || incompletePass(link);
        }
        // Tested before the pass limit, so a user stop ends the stage without the message about
        // failed attempts and without another 2 s sleep.
        if (link.stoppedByUser()) {
            return false;
        }
        if (pass == kForcePasses) {
            log.log(0, "Sensors did not enter their bootloaders after %d attempts", kForcePasses);
            return false;
        }
        clock.sleepMs(kBetweenForcePassesMs);
        log.log(1, "Waiting for restart update query...");
    }
}

// Follows the cycle of the force stage, but is bounded by StagePollLimit instead of a pass count.
// Each pass sends the erase command again, not just the status queries.
bool eraseFlash(ComManager& link, int attempts, uint32_t nodeMask) {
    Logger& log = Logger::instance();
    Clock& clock = Clock::instance();
    SlaveStatusTable table;
    table.prepare(nodeMask, kStatusFlashErased);
    // Created outside the loop so that one limit spans all passes. It is consulted only after a
    // pass that fell short, so a success in the first pass never depends on it.
    const StagePollLimit limit;
    for (;;) {
        clock.sleepMs(kBeforeEraseMs);
        if (!bootSet(link, kEraseFlash, attempts, kIndexErase, 0)) {
            return false;
        }
        log.log(1, "Erase Flash");
        clock.sleepMs(kAfterEraseFlashMs);
        const bool complete =
            queryStatuses(link, kStatusErased, attempts, nodeMask, kBeforeEachStatusMs, table);
        if (table.reached(kStatusFlashErased)) {
            return complete || incompletePass(link);
        }
        if (limit.expired("flash erase")) {
            return false;
        }
    }
}

// Erases for one address per call, as a callback handed to programAndRestart. It waits 200 ms
// after the command, against 2000 ms for the whole flash.
bool eraseSector(ComManager& link, int attempts, uint32_t nodeMask, uint32_t address) {
    Logger& log = Logger::instance();
    Clock& clock = Clock::instance();
    SlaveStatusTable table;
    table.prepare(nodeMask, kStatusSectorErased);
    const StagePollLimit limit;
    for (;;) {
        clock.sleepMs(kBeforeEraseMs);
        if (!bootSet(link, kEraseSector, attempts, kIndexErase, address)) {
            return false;
        }
        log.log(1, "Erase Flash Sector %d", static_cast<int>(address));
        clock.sleepMs(kAfterSectorEraseMs);
        const bool complete =
            queryStatuses(link, kStatusSector, attempts, nodeMask, kBeforeEachStatusMs, table);
        if (table.reached(kStatusSectorErased)) {
            return complete || incompletePass(link);
        }
        if (limit.expired("sector erase")) {
            return false;
        }
    }
}

}  // namespace

// The image is loaded and checked before the first frame goes out, so a bad file leaves the
// sensors untouched. The stages then run in a fixed order, and the first failure ends the update:
// erasing needs sensors in their bootloaders, and programming needs erased flash.
bool ComManager::updateSensorFirmware(int attempts, uint32_t nodeMask, const std::string& path) {
    Logger& log = Logger::instance();
    log.log(1, "Opening sensor file: %s", path.c_str());
    FirmwareImage image;
    if (!loadFirmwareImage(path, image)) {
        return false;
    }
    reportStatus(DialogueStatus{"entering the bootloader", 0, 0, "", 0});
    if (!readVersions(*this, attempts, nodeMask) ||
        !forceIntoBootloader(*this, attempts, nodeMask)) {
        return false;
    }
    reportStatus(DialogueStatus{"erasing", 0, 0, "", 0});
    if (!eraseFlash(*this, attempts, nodeMask)) {
        return false;
    }
    Clock::instance().sleepMs(kBeforeProgrammingMs);

    // The four 3 ms waits add up to 12 ms per block. The longest APP, 524,032 bytes, gives a range
    // of 524,160 bytes, about 16,380 blocks of 32, so these waits alone take about 197 s.
    return programAndRestart(
        *this, image, progressCallback_,
        kSetAddress.preSendMs + kSetAddress.postSendMs + kDataBlock.preSendMs +
            kDataBlock.postSendMs,
        [&](uint32_t address) { return eraseSector(*this, attempts, nodeMask, address); },
        [&](uint32_t address, const uint8_t* block) {
            // The data frame carries no address, so it must be set first. If that fails, no block
            // was sent and the result is Failed; once the block has been handed to the link,
            // anything but an accepted reply gives Unconfirmed.
            if (!bootSet(*this, kSetAddress, attempts, kIndexAddress, address)) {
                return BlockResult::Failed;
            }
            FrameRecord reply;
            // A block is sent once: the bootloader cannot tell a repeated block from a new one.
            return bootExchange(*this, kDataBlock, 1, {kIndexData, 0, BootPayload::Block, block},
                                reply) == BootOutcome::Accepted
                       ? BlockResult::Confirmed
                       : BlockResult::Unconfirmed;
        },
        [&] { return bootSet(*this, kRestart, 1, kIndexRestart, kBootloaderGuard); });
}

// Mask 0 selects no sensor and so stands for the controller. On the sensor path the three attempts
// do not apply to the data blocks and the restart, which are sent once.
bool ComManager::updateFirmware(uint32_t nodeMask, const std::string& path) {
    constexpr int kAttempts = 3;
    return nodeMask == 0 ? updateControllerFirmware(kAttempts, path)
                         : updateSensorFirmware(kAttempts, nodeMask, path);
}

}  // namespace srx
