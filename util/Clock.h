#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/WakeLateness.h"

namespace srx {

// Where time comes from. The program uses the monotonic clock; tests plug in a virtual source
// whose sleep advances time at once, so every protocol pause and deadline can be checked exactly.
class TimeSource {
  public:
    virtual ~TimeSource() = default;
    // Milliseconds since an arbitrary fixed start; never decreases.
    virtual uint64_t nowMs() = 0;
    // Blocks (or, for a virtual source, advances time) for ms milliseconds.
    virtual void sleepMs(uint32_t ms) = 0;
    // Calendar time in seconds since 1970-01-01 00:00 UTC.
    virtual int64_t calendarSeconds();
    // Microseconds, for what models the bridge's own time (a transfer on the wire); the
    // program's logic keeps to milliseconds. By default the millisecond clock.
    virtual uint64_t nowUs() { return nowMs() * 1000; }
    // A wait that is no protocol minimum (how long a transfer takes): it may end a little late
    // and is not polled. By default whole milliseconds, rounded up.
    virtual void sleepUs(uint64_t us) {
        if (us > 0) {
            sleepMs(static_cast<uint32_t>((us + 999) / 1000));
        }
    }
    // A pause that hears signals: as sleepMs, but whenever wake (a descriptor) becomes readable
    // meanwhile, heard() is called at once (it empties wake and says what came), and the pause
    // ends there when it returns true. By default (a source no signal interrupts) heard() is
    // called once, after the pause.
    virtual void sleepHearing(uint32_t ms, int wake, const std::function<bool()>& heard) {
        (void)wake;
        sleepMs(ms);
        heard();
    }
};

// The monotonic clock. Every pause is a minimum the controller needs and is never cut short;
// to keep it without spending a core, a pause sleeps until shortly before its deadline (by how
// late this machine's sleeps have been waking) and polls the clock only for what is left.
class SteadyTimeSource : public TimeSource {
  public:
    SteadyTimeSource();
    uint64_t nowMs() override;
    void sleepMs(uint32_t ms) override;
    uint64_t nowUs() override;
    void sleepUs(uint64_t us) override;
    void sleepHearing(uint32_t ms, int wake, const std::function<bool()>& heard) override;
    const WakeLateness& lateness() const { return lateness_; }
    // Pauses taken, and by how much in all they ended after their deadline (for measurements).
    uint64_t pauses() const { return pauses_; }
    int64_t overshootNanos() const { return overshootNanos_; }

  private:
    WakeLateness lateness_;
    uint64_t pauses_ = 0;
    int64_t overshootNanos_ = 0;
};

// Process-wide millisecond tick and sleep.
class Clock {
  public:
    static Clock& instance();

    // A 32-bit tick count zero-extended: it wraps after 2^32 ms (49.7 days) like the platform
    // tick. Sequence numbers and log time stamps take it as it is.
    uint64_t milliseconds();
    // Milliseconds since start (a tick milliseconds() gave), counted across a wrap of the tick:
    // every deadline and elapsed time goes through this, never through a plain difference.
    uint32_t elapsedMs(uint64_t start);
    // A pause the protocol needs: never shorter than ms. A signal the run holds that comes
    // meanwhile is said at once by the listener, and the pause goes on.
    void sleepMs(uint32_t ms);
    // A wait that nothing sent depends on (devices restarting): as sleepMs, but it ends as soon
    // as the listener says the run stops. False when it ended early.
    bool waitMs(uint32_t ms);
    // While set, every pause wakes when wake becomes readable (a held signal came) and calls
    // heard, which says it and returns whether the run stops (util/SignalHold). Null: none.
    void setSignalListener(int wake, std::function<bool()> heard);
    int64_t calendarSeconds() { return source_->calendarSeconds(); }

    // Replaces the time source (null restores the monotonic clock). The caller keeps ownership.
    void setSource(TimeSource* source);
    TimeSource& source() { return *source_; }

  private:
    Clock();
    SteadyTimeSource steady_;
    TimeSource* source_;
    int wake_ = -1;
    std::function<bool()> heard_;
};

// Calendar seconds as UTC text in a strftime format ("%Y-%m-%d %H:%M:%S UTC"); empty when the
// time cannot be told.
std::string utcTimeText(int64_t seconds, const char* format);

}  // namespace srx
