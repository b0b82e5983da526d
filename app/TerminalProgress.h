#pragma once

#include <cstdint>
#include <string>

#include "link/ComManager.h"

namespace srx {

// While a firmware update or a log download runs on a terminal: one status line redrawn in place
// (stage, how far, percent, elapsed and remaining time) instead of a line per request. Level-0
// lines still appear, each on its own line above the status line. Everything is put back, and
// the line erased, when the object goes.
class TerminalProgress {
  public:
    // Inactive (does nothing at all) unless active is true.
    TerminalProgress(ComManager& link, bool active);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    bool active() const { return active_; }
    // The pauses mandated after the dialogue under way (added to its remaining time).
    void setTailMs(uint64_t ms) { tailMs_ = ms; }
    void show(const DialogueStatus& status);

  private:
    ComManager& link_;
    bool active_;
    int savedThreshold_ = 0;
    uint64_t startMs_ = 0;
    uint64_t tailMs_ = 0;
    std::string shown_;
};

// The status line's text, e.g. "programming: 412/1881 blocks (21%), 0:03 elapsed, about 0:09
// left".
std::string statusLineText(const DialogueStatus& status, uint64_t elapsedMs, uint64_t tailMs);

}  // namespace srx
