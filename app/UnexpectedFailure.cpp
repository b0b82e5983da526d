#include "app/UnexpectedFailure.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "app/RunFlow.h"
#include "link/ComManager.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

// The firmware update's stages in which the device has left its application.
bool inBootloaderStage(const char* stage) {
    for (const char* s : {"entering the bootloader", "erasing", "programming", "restarting"}) {
        if (std::strcmp(stage, s) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void sayActionEndedUnexpectedly(RunState& state, ComManager& link, const std::exception& error,
                                const ActionRow& row) {
    // What the action set up for itself points into what the exception unwound.
    link.setProgressCallback(nullptr);
    link.setStatusObserver(nullptr);
    link.setStopCheck(nullptr);
    Clock::instance().setSignalListener(-1, nullptr);
    // Whatever reply the action was building is not what it found.
    state.reply.reset();
    state.actionResult = false;
    state.reason = FailureReason::InternalError;
    const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
    // The exception's own text may quote what was being read: not said.
    const char* what = memory ? "The program ran out of memory"
                              : "The action ended on an unexpected internal failure";
    const char* retry = memory ? "free memory (or raise the limit) and" : "report it, then";
    Logger& log = Logger::instance();
    if (row.has(kMayLeaveBootloader)) {
        state.errorCode = row.failureErrorCode;
        const DialogueStatus& at = link.lastStatus();
        if (inBootloaderStage(at.stage)) {
            log.log(0,
                    "%s during the firmware update (%s): the device may be left in its "
                    "bootloader; %s run the same update again (-bs %d IMAGE, or "
                    "\"firmware_update\") to recover it",
                    what, at.stage, retry, state.options.numArg1);
        } else {
            log.log(0,
                    "%s before the firmware update began programming: the device runs its "
                    "firmware as before; %s run the update again",
                    what, retry);
        }
    } else if (row.changesController() && link.changeSent()) {
        log.log(0,
                "%s while the controller was being changed: it may hold only part of the "
                "change; %s read back what the action changes (-identify, or "
                "\"controller_cfg_get\") and run it again",
                what, retry);
    } else if (!row.filesWritten(state.options).empty()) {
        log.log(0, "%s: the file being written was left as it was; %s run it again", what, retry);
    } else {
        log.log(0, "%s: nothing was changed; %s run it again", what, retry);
    }
}

void sayRunEndedUnexpectedly(bool outOfMemory) {
    // A fixed text, straight to the descriptor: the streams may need memory there is not.
    static const char kMemory[] =
        "srx-cmd-line: the program ran out of memory; the run ended without completing (the "
        "controller may hold part of a change it was making); free memory (or raise the limit) "
        "and run it again\n";
    static const char kOther[] =
        "srx-cmd-line: the run ended on an unexpected internal failure (the controller may hold "
        "part of a change it was making); report it, then run it again\n";
    const char* text = outOfMemory ? kMemory : kOther;
    const size_t length = outOfMemory ? sizeof kMemory - 1 : sizeof kOther - 1;
    if (write(STDERR_FILENO, text, length) < 0) {
    }
}

namespace {

// Writes text whole on the stream (or standard error), taking no memory; a stream the exception
// left in a failed state is cleared first.
void writeFixed(const char* text, size_t length, std::ostream* stream,
                int descriptor = STDERR_FILENO) {
    if (stream == nullptr) {
        if (write(descriptor, text, length) < 0) {
        }
        return;
    }
    try {
        stream->clear();
        stream->write(text, static_cast<std::streamsize>(length));
        stream->flush();
    } catch (...) {
        // Nothing more can be said.
    }
}

void writeFixed(const char* text, std::ostream* stream) {
    writeFixed(text, std::strlen(text), stream);
}

}  // namespace

void LastWord::prepareReply(const std::string& line) {
    if (!line.empty() && line.size() < sizeof reply_) {
        std::memcpy(reply_, line.data(), line.size());
        replyLength_ = line.size();
    }
}

int LastWord::say(bool outOfMemory, std::ostream* out, std::ostream* err) {
    said_ = true;
    // Fixed texts only: the memory may be gone.
    writeFixed(outOfMemory ? "srx-cmd-line: the program ran out of memory"
                           : "srx-cmd-line: the run ended on an unexpected internal failure",
               err);
    writeFixed(changeSent_
                   ? " after it had sent a change to the controller, which may hold all of it, "
                     "part of it or none: read back what the run changes (-identify, or "
                     "\"controller_cfg_get\"), then"
                   : " before it sent anything that changes the controller: nothing was changed;",
               err);
    writeFixed(outOfMemory ? " free memory (or raise the limit) and run it again\n"
                           : " report it, then run it again\n",
               err);
    if (!jsonMode_) {
        return kExitActionFailed;
    }
    if (!replied_) {
        writeFixed(reply_, replyLength_, out, STDOUT_FILENO);
        writeFixed("\n", 1, out, STDOUT_FILENO);
    }
    return kExitOk;
}

}  // namespace srx
