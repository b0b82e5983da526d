// Any text as a recording to replay: refused with a reason, or read; a recording that was read
// writes back to lines that read the same calls, and replaying it ends (no crash, no hang)
// whatever it says the bridge gave back.
#include <cstdlib>
#include <string>

#include "harness/SimulatedSystem.h"
#include "harness/VirtualTime.h"
#include "link/ReplayBridge.h"
#include "link/SessionRecording.h"

namespace {

bool sameCall(const srx::RecordedCall& a, const srx::RecordedCall& b) {
    return a.kind == b.kind && a.atUs == b.atUs && a.durationUs == b.durationUs &&
           a.status == b.status && a.count == b.count && a.channel == b.channel &&
           a.value == b.value && a.bytes == b.bytes && a.redacted == b.redacted &&
           a.frame == b.frame && a.lost == b.lost;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace srx;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Recording recording;
    std::string error;
    if (!parseRecording(text, recording, error)) {
        if (error.empty()) {
            std::abort();  // a refusal must say why
        }
        return 0;
    }
    std::string written = recording.header.dump() + "\n";
    for (const RecordedCall& call : recording.calls) {
        written += recordedLine(call) + "\n";
    }
    Recording again;
    if (!parseRecording(written, again, error) || again.calls.size() != recording.calls.size()) {
        std::abort();
    }
    for (size_t i = 0; i < again.calls.size(); ++i) {
        if (!sameCall(again.calls[i], recording.calls[i])) {
            std::abort();
        }
    }
    // The replay itself, on a virtual clock: a read and a session of the text mode.
    sim::ScopedVirtualClock clock;
    ReplayBridge replay(clock.time);
    replay.use(std::move(recording), "fuzz.jsonl");
    sim::runProgramWith(replay, {"-g", "5", "-password", "secret"});
    return 0;
}
