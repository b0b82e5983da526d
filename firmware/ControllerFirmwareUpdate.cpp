// The controller's bootloader dialogue: version, status, force, erase, program, restart.
#include "firmware/BootloaderGuard.h"
#include "firmware/BootloaderSteps.h"
#include "firmware/FirmwareImage.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

using C = CommandCode;

// The controller needs exactly these waits; they are not tunable.
// clang-format off
//                                  command     pre post deadline setting  lines, name
constexpr BootStep kVersion      = {C::BootGet, 10, 200, 500, false, "Var get ok", "Var get NOT ok", "version"};
constexpr BootStep kStatus       = {C::BootGet, 10,  10, 500, false, "Var get ok", "Var get NOT ok", "status"};
constexpr BootStep kForce        = {C::BootSet, 10,  10, 500, true,  "Var set ok", "Var set NOT ok", "force"};
constexpr BootStep kPrepareErase = {C::BootSet, 20,  10, 500, false, "Boot set ok", "Boot set NOT ok", "prepare erase"};
constexpr BootStep kEraseSector  = {C::BootSet, 10,  10, 500, true,  "Boot set ok", "Boot set NOT ok", "sector erase"};
// The two 3 ms waits also feed the estimate of the time left, as 6 ms for each block.
constexpr BootStep kProgram      = {C::BootSet,  3,   3, 500, false, "App Progr ok", "App Progr NOT ok", "program block"};
constexpr BootStep kRestart      = {C::BootSet, 10,  10, 500, true,  "Var set ok", "Var set NOT ok", "restart"};
// clang-format on

constexpr uint8_t kIndexVersion = 0;
constexpr uint8_t kIndexStatus = 1;
constexpr uint8_t kIndexForce = 2;
// Serves two requests: with value 0 it prepares the erase, with a flash address it erases the
// sector there.
constexpr uint8_t kIndexErase = 3;
constexpr uint8_t kIndexProgram = 4;
constexpr uint8_t kIndexRestart = 5;

constexpr uint32_t kAfterForceMs = 1000;
constexpr uint32_t kAfterPrepareEraseMs = 500;
// Each pass of eraseSector spends these three waits, 220 ms together, on top of the waits of its
// two requests.
constexpr uint32_t kBeforeSectorEraseMs = 10;
constexpr uint32_t kAfterSectorEraseMs = 200;
constexpr uint32_t kBeforeSectorStatusMs = 10;

}  // namespace

namespace {

uint64_t stepMs(const BootStep& step, uint64_t wireMs) {
    return step.preSendMs + step.postSendMs + wireMs;
}

}  // namespace

DialoguePlan controllerDialoguePlan(uint64_t wireMs) {
    DialoguePlan plan;
    // "entering the bootloader" is said once the version and the first status are read.
    plan.enteringMs = stepMs(kForce, wireMs) + kAfterForceMs + stepMs(kStatus, wireMs);
    plan.erasingMs = stepMs(kPrepareErase, wireMs) + kAfterPrepareEraseMs;
    plan.blockMs = stepMs(kProgram, wireMs);
    plan.sectorMs = kBeforeSectorEraseMs + stepMs(kEraseSector, wireMs) + kAfterSectorEraseMs +
                    kBeforeSectorStatusMs + stepMs(kStatus, wireMs);
    plan.restartMs = stepMs(kRestart, wireMs);
    return plan;
}

// Asks with a single attempt and leaves inBootloader untouched when no reply is accepted, so the
// return value must be checked first. The comparison is >= because the erase statuses 161 and 162
// are also reached inside the bootloader.
bool controllerInBootloader(ComManager& link, bool& inBootloader) {
    FrameRecord reply;
    if (bootExchange(link, kStatus, 1, {kIndexStatus, 0, BootPayload::Value}, reply) !=
        BootOutcome::Accepted) {
        return false;
    }
    inBootloader = bootStatusOf(reply) >= kStatusInBootloader;
    return true;
}

namespace {

// A missing answer ends the whole update: it is logged through updateStopped, and status keeps the
// value it had.
bool readStatus(ComManager& link, int attempts, uint8_t& status) {
    FrameRecord reply;
    if (bootExchange(link, kStatus, attempts, {kIndexStatus, 0, BootPayload::Value}, reply) !=
        BootOutcome::Accepted) {
        return updateStopped(link, kStatus);
    }
    status = bootStatusOf(reply);
    return true;
}

// Forces the controller into its bootloader; once only when it was there already.
bool force(ComManager& link, int attempts, uint8_t firstStatus) {
    Logger& log = Logger::instance();
    // Created once, outside the loop, so the limit covers all the repeated requests together and
    // not each pass anew.
    const StagePollLimit limit;
    for (;;) {
        if (!bootSet(link, kForce, attempts, kIndexForce, kBootloaderGuard)) {
            return false;
        }
        log.log(1, "SRX forced in bootloader");
        Clock::instance().sleepMs(kAfterForceMs);
        uint8_t status = 0;
        if (!readStatus(link, attempts, status)) {
            return false;
        }
        // Only the low four bits are logged: 160 shows as 0, 161 as 1 and 162 as 2.
        log.log(1, "Boot Status is %d", status & 0x0F);
        // When the first status already stood at 160 or more, one accepted force request is
        // enough, whatever the status read after it says.
        if (status >= kStatusInBootloader || firstStatus >= kStatusInBootloader) {
            return true;
        }
        if (limit.expired("bootloader")) {
            return false;
        }
    }
}

// Sends the erase request again on every pass, then reads the status, until it is at least 162;
// 161 is not enough here. The limit is tested only after a pass that fell short, so a sector gets
// at least one full try, and a pass under way is not cut off by it.
bool eraseSector(ComManager& link, int attempts, uint32_t address) {
    Logger& log = Logger::instance();
    Clock& clock = Clock::instance();
    const StagePollLimit limit;
    for (;;) {
        clock.sleepMs(kBeforeSectorEraseMs);
        if (!bootSet(link, kEraseSector, attempts, kIndexErase, address)) {
            return false;
        }
        log.log(1, "Erase Flash Sector %d", static_cast<int>(address));
        clock.sleepMs(kAfterSectorEraseMs);
        clock.sleepMs(kBeforeSectorStatusMs);
        uint8_t status = 0;
        if (!readStatus(link, attempts, status)) {
            return false;
        }
        log.log(1, "Boot Status is %d", status & 0x0F);
        if (status >= kStatusSectorErased) {
            return true;
        }
        if (limit.expired("sector erase")) {
            return false;
        }
    }
}

}  // namespace

// Runs the dialogue in a fixed order: load the image, read version and status, force the
// bootloader, prepare the erase, then program and restart. The steps before programming each
// return false at once on failure, so nothing is erased unless the controller has answered and the
// force step has succeeded.
bool ComManager::updateControllerFirmware(int attempts, const std::string& path) {
    Logger& log = Logger::instance();
    log.log(1, "Opening controller file: %s", path.c_str());
    FirmwareImage image;
    // Comes before the first request, so a file that is unreadable, too long or fails its CRC
    // leaves the controller as it was.
    if (!loadFirmwareImage(path, image)) {
        return false;
    }

    FrameRecord reply;
    if (bootExchange(*this, kVersion, attempts, {kIndexVersion, 0, BootPayload::Value}, reply) !=
        BootOutcome::Accepted) {
        return updateStopped(*this, kVersion);
    }
    uint8_t index = 0;
    uint16_t major = 0;
    uint32_t minor = 0;
    getIndexVersion(reply.payload.data(), index, major, minor);
    log.log(1, "Bootloader Version is %u.%u", static_cast<unsigned>(major), minor);

    // Read before forcing, since force needs to know whether the controller was in its bootloader
    // beforehand.
    uint8_t firstStatus = 0;
    if (!readStatus(*this, attempts, firstStatus)) {
        return false;
    }
    log.log(1, "Boot Status is %d", firstStatus);
    reportStatus(DialogueStatus{"entering the bootloader", 0, 0, "", 0});
    if (!force(*this, attempts, firstStatus)) {
        return false;
    }

    reportStatus(DialogueStatus{"erasing", 0, 0, "", 0});
    if (!bootSet(*this, kPrepareErase, attempts, kIndexErase, 0)) {
        return false;
    }
    log.log(1, "Erase Flash");
    // No status is polled after the prepare request; this fixed wait is all that separates it from
    // the first sector erase.
    Clock::instance().sleepMs(kAfterPrepareEraseMs);

    // The callbacks capture locals by reference, which holds because programAndRestart calls them
    // before it returns. The programming callback never gives Failed, so a block without an
    // accepted reply is counted and passed over, and the loop ends early only through a failed
    // sector erase, a stop by the user or a lost link. The restart has one attempt and carries the
    // same guard value as the force request; without its echo the update gives false.
    return programAndRestart(
        *this, image, progressCallback_, kProgram.preSendMs + kProgram.postSendMs,
        [&](uint32_t address) { return eraseSector(*this, attempts, address); },
        [&](uint32_t address, const uint8_t* block) {
            // A block is sent once: the bootloader cannot tell a repeated block from a new one.
            return bootExchange(*this, kProgram, 1,
                                {kIndexProgram, address, BootPayload::ValueBlock, block},
                                reply) == BootOutcome::Accepted
                       ? BlockResult::Confirmed
                       : BlockResult::Unconfirmed;
        },
        [&] { return bootSet(*this, kRestart, 1, kIndexRestart, kBootloaderGuard); });
}

}  // namespace srx
