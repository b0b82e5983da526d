/*
 * Shows a dialogue's progress as a single status line on the terminal. The constructor quiets the
 * log and registers an observer on the link; each status the link reports then goes through show,
 * which formats it and passes it to the Logger if the text changed. The destructor undoes this, so
 * the link must outlive the object.
 */
#include "app/TerminalProgress.h"

#include <cstdio>

#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

// Rounds to the nearest second before splitting, so 59500 ms gives 1:00 and never 0:60.
std::string minutesSeconds(uint64_t ms) {
    const uint64_t seconds = (ms + 500) / 1000;
    char text[32];
    std::snprintf(text, sizeof(text), "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace

std::string statusLineText(const DialogueStatus& status, uint64_t elapsedMs, uint64_t tailMs) {
    std::string text = status.stage;
    if (status.total > 0) {
        // The long long factor keeps the product from overflowing a narrower type, and the
        // division truncates: 412 of 1881 shows 21%, not 22%.
        text += ": " + std::to_string(status.done) + "/" + std::to_string(status.total) + " " +
                status.unit + " (" + std::to_string(100LL * status.done / status.total) + "%)";
    } else if (status.done > 0) {
        std::string unit = status.unit;
        if (status.done == 1 && !unit.empty() && unit.back() == 's') {
            unit.pop_back();  // "1 page", not "1 pages"
        }
        text += ": " + std::to_string(status.done) + " " + unit;
    }
    text += ", " + minutesSeconds(elapsedMs) + " elapsed";
    // With nothing left and no tail the estimate is dropped; a tail alone still shows as time
    // left.
    if (status.remainingMs + tailMs > 0) {
        text += ", about " + minutesSeconds(status.remainingMs + tailMs) + " left";
    }
    return text;
}

TerminalProgress::TerminalProgress(ComManager& link, bool active) : link_(link), active_(active) {
    if (!active_) {
        return;
    }
    Logger& log = Logger::instance();
    // Read before it is lowered, since the destructor puts this value back.
    savedThreshold_ = log.threshold();
    log.setThreshold(0);  // only what the user must see goes above the status line
    startMs_ = Clock::instance().milliseconds();
    link_.setStatusObserver([this](const DialogueStatus& status) { show(status); });
}

TerminalProgress::~TerminalProgress() {
    if (!active_) {
        return;
    }
    // The observer holds this object's address, so it is removed before the object goes and before
    // the line is cleared, or a later status could draw it again.
    link_.setStatusObserver(nullptr);
    Logger& log = Logger::instance();
    log.clearStatusLine();
    log.setThreshold(savedThreshold_);
}

void TerminalProgress::show(const DialogueStatus& status) {
    if (!active_) {
        return;
    }
    const std::string text = statusLineText(status, Clock::instance().elapsedMs(startMs_), tailMs_);
    // Times are shown in whole seconds, so many reports give the same text and need no redraw.
    if (text != shown_) {
        shown_ = text;
        Logger::instance().setStatusLine(text);
    }
}

}  // namespace srx
