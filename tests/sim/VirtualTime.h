#pragma once

#include <cstdint>

#include "util/Clock.h"
#include "util/Logger.h"

#include <sstream>
#include <string>

namespace srx {
namespace sim {

// Time that moves only when someone sleeps or a simulated transfer takes time.
class VirtualTimeSource : public TimeSource {
  public:
    explicit VirtualTimeSource(uint64_t startMs = 1000) : now_(startMs) {}
    uint64_t nowMs() override { return now_; }
    void sleepMs(uint32_t ms) override { now_ += ms; }
    int64_t calendarSeconds() override { return calendarBase_ + static_cast<int64_t>(now_ / 1000); }

    void advance(uint64_t ms) { now_ += ms; }
    void setNow(uint64_t ms) { now_ = ms; }
    void setCalendarBase(int64_t seconds) { calendarBase_ = seconds; }

  private:
    uint64_t now_;
    int64_t calendarBase_ = 1700000000;
};

// Installs a virtual clock for the lifetime of the object.
class ScopedVirtualClock {
  public:
    explicit ScopedVirtualClock(uint64_t startMs = 1000) : time(startMs) {
        Clock::instance().setSource(&time);
    }
    ~ScopedVirtualClock() { Clock::instance().setSource(nullptr); }
    VirtualTimeSource time;
};

// Captures every log line (console echo on, all levels) for the lifetime of the object.
class ScopedLogCapture {
  public:
    ScopedLogCapture() {
        Logger& log = Logger::instance();
        log.reset();
        log.setConsole(&stream_);
        log.setConsoleEcho(true);
        log.setThreshold(2);
    }
    ~ScopedLogCapture() { Logger::instance().reset(); }
    std::string text() const { return stream_.str(); }
    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }
    void clear() { stream_.str(std::string()); }

  private:
    std::ostringstream stream_;
};

}  // namespace sim
}  // namespace srx
