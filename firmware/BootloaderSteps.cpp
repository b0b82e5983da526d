/*
 * Holds what bootloader dialogues have in common: one checked request, the programming loop and
 * the wait for a stage. bootExchange lays a request out in a frame and turns the result of the
 * link's exchange into a BootOutcome; bootSet builds on it for writes that must succeed and leaves
 * the log line of a failure to updateStopped. programAndRestart fixes the order of erasing,
 * programming and restarting, but sends only through the callbacks it is given, so the requests
 * stay with the caller. StagePollLimit and SlaveStatusTable hold the state of one waiting stage
 * and are set up as that stage begins.
 */
#include "firmware/BootloaderSteps.h"

#include <algorithm>

#include "firmware/FirmwareImage.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

// The reply argument is written only on acceptance, so a caller must look at the outcome before it
// reads the reply.
BootOutcome bootExchange(ComManager& link, const BootStep& step, int attempts,
                         const BootRequest& request, FrameRecord& reply, bool stopOnRejection) {
    FrameRecord frame = link.newRequest(step.code);
    uint8_t* p = frame.payload.data();
    switch (request.layout) {
        case BootPayload::Value:
        case BootPayload::EchoValue:
            putIndexValue(p, request.index, request.value);
            break;
        case BootPayload::ValueBlock:
            putIndexValueBlock(p, request.index, request.value, request.block);
            break;
        case BootPayload::Block:
            putIndexBlock(p, request.index, request.block);
            break;
    }
    // For these two layouts payload bytes 1 to 4, read big-endian, must equal the value sent. A
    // read has only its index compared, because the bytes after the index are the answer itself.
    const bool echoesValue =
        request.layout == BootPayload::EchoValue || request.layout == BootPayload::ValueBlock;

    Logger& log = Logger::instance();
    bool rejected = false;
    ReplyRules rules;
    if (step.logsSetting) {
        rules.onAttempt = [&] { log.log(1, "Setting var %d", request.index); };
    }
    rules.echoMatches = [&](const FrameRecord& r) {
        return r.payload[0] == request.index &&
               (!echoesValue || readU32BE(&r.payload[1]) == request.value);
    };
    rules.onAccepted = [&](const FrameRecord& r) {
        reply = r;
        log.log(1, "%s", step.okLine);
    };
    rules.onRejected = [&](const FrameRecord&) {
        rejected = true;
        log.log(1, "%s", step.notOkLine);
    };
    rules.endsAtRejection = stopOnRejection;
    const CommandTiming timing{step.code,
                               step.preSendMs,
                               step.postSendMs,
                               step.replyDeadlineMs,
                               static_cast<uint8_t>(attempts),
                               1,
                               0};
    if (link.exchange(frame, timing, rules)) {
        return BootOutcome::Accepted;
    }
    // A rejection counts as Rejected only when it was allowed to end the step; otherwise a step
    // that saw nothing but failed replies comes out as Silent, the same as one without any reply.
    return rejected && stopOnRejection ? BootOutcome::Rejected : BootOutcome::Silent;
}

// The right side of the || is there for its log line: updateStopped gives false, so only an
// accepted reply makes this true.
bool bootSet(ComManager& link, const BootStep& step, int attempts, uint8_t index, uint32_t value) {
    FrameRecord reply;
    return bootExchange(link, step, attempts, {index, value, BootPayload::EchoValue}, reply) ==
               BootOutcome::Accepted ||
           updateStopped(link, step);
}

bool updateStopped(const ComManager& link, const BootStep& step) {
    if (!link.stoppedByUser()) {
        Logger::instance().log(0, "Firmware update stopped: no accepted answer to the %s request",
                               step.name);
    }
    return false;
}

uint8_t bootStatusOf(const FrameRecord& reply) {
    uint8_t index = 0;
    uint8_t status = 0;
    getIndexByte(reply.payload.data(), index, status);
    return status;
}

bool programAndRestart(
    ComManager& link, const FirmwareImage& image, ProgressCallback progress, uint32_t blockPauseMs,
    const std::function<bool(uint32_t address)>& eraseSector,
    const std::function<BlockResult(uint32_t address, const uint8_t* block)>& programBlock,
    const std::function<bool()>& restart) {
    constexpr uint32_t kProgressStep = 1024;
    Logger& log = Logger::instance();
    const int total = static_cast<int>(image.total);
    // The loop below includes offset == total, hence the one extra block. An application of 1000
    // bytes is rounded up to 1024 and gets 128 more, so total is 1152; with 32-byte blocks that
    // makes 1152 / 32 + 1 = 37.
    const int blocks = static_cast<int>(image.total / kFlashBlockSize + 1);
    int unconfirmed = 0;
    int reported = -1;  // each amount is reported once, never beyond the total
    for (uint32_t offset = 0; offset <= image.total; offset += kFlashBlockSize) {
        const uint32_t address = kFlashBase + offset;
        const int block = static_cast<int>(offset / kFlashBlockSize) + 1;
        // Counts the blocks already behind, while the time left still includes the current one: at
        // the first of 37 blocks with 6 ms of pauses each, 0 blocks are done and 222 ms remain.
        link.reportStatus(DialogueStatus{"programming", block - 1, blocks, "blocks",
                                         static_cast<uint64_t>(blocks - block + 1) * blockPauseMs});
        // Tests the absolute flash address, not the offset, and runs before the block is sent, so
        // a sector is erased before its first block is written.
        if (address % kFlashSectorSize == 0 && !eraseSector(address)) {
            return false;
        }
        // Capped because the last block starts at total. The last two blocks therefore both give
        // total, and reported keeps that amount from going out twice.
        const int done = std::min(static_cast<int>(offset + kFlashBlockSize), total);
        switch (programBlock(address, image.block(offset))) {
            case BlockResult::Failed:
                return false;
            case BlockResult::Unconfirmed:
                // A stop by the user refuses the block unsent: it is no unconfirmed block. Nor
                // are the blocks after a lost link, which no bridge can carry.
                if (link.stoppedByUser() || link.linkLost()) {
                    return false;
                }
                ++unconfirmed;
                // Goes on to the next block and skips the progress call, so a 1024-byte mark that
                // falls on an unconfirmed block is not reported.
                continue;
            case BlockResult::Confirmed:
                break;
        }
        log.log(1, "Program Flash Address %d", static_cast<int>(address));
        if (progress != nullptr && done % kProgressStep == 0 && done != reported) {
            progress(done, total);
            reported = done;
        }
    }
    // Needed when total is no multiple of 1024, such as 1152, or when the block that would have
    // reported it went unconfirmed.
    if (progress != nullptr && reported != total) {
        progress(total, total);
    }

    link.reportStatus(DialogueStatus{"restarting", blocks, blocks, "blocks", 0});
    const bool restarted = restart();
    if (restarted) {
        log.log(1, "SRX is reset");
    }
    if (unconfirmed > 0) {
        // The restart still goes out, but an image with unconfirmed blocks is no success.
        log.log(0, "%d program blocks were not confirmed; run the update again", unconfirmed);
        return false;
    }
    return restarted;
}

// The time runs from construction, so the object has to be created where the stage starts and kept
// through all its polls.
StagePollLimit::StagePollLimit() : startMs_(Clock::instance().milliseconds()) {}

bool StagePollLimit::expired(const char* stage) const {
    if (Clock::instance().elapsedMs(startMs_) < kStagePollLimitMs) {
        return false;
    }
    Logger::instance().log(0, "Bootloader did not reach the %s stage within %u ms", stage,
                           kStagePollLimitMs);
    return true;
}

// With nodeMask 0x06 and threshold 161, slaves 1 and 2 start at 0 and the other six at 161, so
// reached(161) waits for those two alone. Prepare again before a stage with a higher threshold:
// unselected slaves left at 161 would keep reached(162) false.
void SlaveStatusTable::prepare(uint32_t nodeMask, uint8_t threshold) {
    for (int slave = 0; slave < kSlaves; ++slave) {
        status_[static_cast<size_t>(slave)] = slaveSelected(nodeMask, slave) ? 0 : threshold;
    }
}

bool SlaveStatusTable::reached(uint8_t threshold) const {
    for (uint8_t status : status_) {
        if (status < threshold) {
            return false;
        }
    }
    return true;
}

}  // namespace srx
