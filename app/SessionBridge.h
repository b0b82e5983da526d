#pragma once

#include <memory>

#include "app/RunFlow.h"
#include "app/RunState.h"
#include "link/Bridge.h"
#include "link/RecordingBridge.h"
#include "link/ReplayBridge.h"

namespace srx {

// The bridge one run talks to: the one it was given, or the replay of a recording in its place
// (SRX_REPLAY), with a recorder on top (SRX_RECORD).
class SessionBridge {
  public:
    explicit SessionBridge(Bridge& given) : bridge_(&given) {}

    // Sets up what the environment asks for, before anything is sent. False, after a level-0
    // line saying why, when the run cannot go on: both a replay and the simulator named, a
    // recording that cannot be replayed, a recording file that cannot be created.
    bool prepare(const RunEnvironment& env, const RunState& state, int argc,
                 const char* const* argv);
    Bridge& bridge() { return *bridge_; }
    // At the end of the run: false, after a level-0 line, when a replay left calls of its
    // recording unmade (the run no longer follows it).
    bool finish();

  private:
    Bridge* bridge_;
    std::unique_ptr<ReplayBridge> replay_;
    // Declared after the replay: destroyed first, while what it records from still exists.
    std::unique_ptr<RecordingBridge> recording_;
};

}  // namespace srx
