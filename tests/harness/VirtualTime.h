#pragma once

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>

#include "util/Clock.h"
#include "util/Logger.h"

#include <sstream>
#include <string>
#include <vector>

namespace srx {
namespace sim {

// Time that moves only when someone sleeps or a simulated transfer takes time.
// Kept in microseconds, so that what the bridge model charges below a millisecond adds up.
class VirtualTimeSource : public TimeSource {
  public:
    explicit VirtualTimeSource(uint64_t startMs = 1000) : nowUs_(startMs * 1000) {}
    uint64_t nowMs() override { return nowUs_ / 1000; }
    void sleepMs(uint32_t ms) override { nowUs_ += static_cast<uint64_t>(ms) * 1000; }
    uint64_t nowUs() override { return nowUs_; }
    void sleepUs(uint64_t us) override { nowUs_ += us; }
    int64_t calendarSeconds() override {
        return calendarBase_ + static_cast<int64_t>(nowUs_ / 1000000);
    }

    void advance(uint64_t ms) { nowUs_ += ms * 1000; }
    void setNow(uint64_t ms) { nowUs_ = ms * 1000; }
    void setCalendarBase(int64_t seconds) { calendarBase_ = seconds; }

  private:
    uint64_t nowUs_;
    int64_t calendarBase_ = 1700000000;
};

// A virtual clock that interrupts the program (SIGINT) at its n-th pause of 100 ms, as a user
// pressing Ctrl-C while the validation loop runs; after that it interrupts every such pause.
class InterruptingTimeSource : public VirtualTimeSource {
  public:
    explicit InterruptingTimeSource(int pauses) : pauses_(pauses) {}
    void sleepMs(uint32_t ms) override {
        VirtualTimeSource::sleepMs(ms);
        if (ms == 100 && --pauses_ <= 0) {
            std::raise(SIGINT);
        }
    }

  private:
    int pauses_;
};

// The system's virtual clock, with the user pressing Ctrl-C (or another signal coming) at the
// given moments, in milliseconds after the clock was taken over; raised at the first pause after.
class SignalsAt : public TimeSource {
  public:
    SignalsAt(VirtualTimeSource& time, std::vector<uint64_t> afterMs, int signal = SIGINT)
        : time_(time), start_(time.nowMs()), moments_(std::move(afterMs)), signal_(signal) {
        Clock::instance().setSource(this);
    }
    ~SignalsAt() override { Clock::instance().setSource(&time_); }
    uint64_t nowMs() override { return time_.nowMs(); }
    uint64_t nowUs() override { return time_.nowUs(); }
    void sleepUs(uint64_t us) override {
        time_.sleepUs(us);
        raiseDue();
    }
    int64_t calendarSeconds() override { return time_.calendarSeconds(); }
    void sleepMs(uint32_t ms) override {
        time_.sleepMs(ms);
        raiseDue();
    }
    // A pause that hears signals wakes at each signal's moment, as a real one does.
    void sleepHearing(uint32_t ms, int wake, const std::function<bool()>& heard) override {
        const uint64_t end = time_.nowUs() + static_cast<uint64_t>(ms) * 1000;
        while (next_ < moments_.size() && (start_ + moments_[next_]) * 1000 < end) {
            const uint64_t at = (start_ + moments_[next_]) * 1000;
            if (at > time_.nowUs()) {
                time_.sleepUs(at - time_.nowUs());
            }
            ++next_;
            std::raise(signal_);
            drain(wake);
            if (heard()) {
                return;
            }
        }
        time_.sleepUs(end - time_.nowUs());
        raiseDue();
        drain(wake);
        heard();
    }

  private:
    static void drain(int wake) {
        char bytes[64];
        while (wake >= 0 && read(wake, bytes, sizeof bytes) > 0) {
        }
    }
    void raiseDue() {
        while (next_ < moments_.size() && time_.nowMs() - start_ >= moments_[next_]) {
            ++next_;
            std::raise(signal_);
        }
    }

    VirtualTimeSource& time_;
    uint64_t start_;
    std::vector<uint64_t> moments_;
    int signal_;
    size_t next_ = 0;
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
