#pragma once

#include <cstdint>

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
};

class SteadyTimeSource : public TimeSource {
  public:
    SteadyTimeSource();
    uint64_t nowMs() override;
    void sleepMs(uint32_t ms) override;
};

// Process-wide millisecond tick and sleep.
class Clock {
  public:
    static Clock& instance();

    // A 32-bit tick count zero-extended: it wraps after 2^32 ms like the platform tick.
    uint64_t milliseconds();
    void sleepMs(uint32_t ms);
    int64_t calendarSeconds() { return source_->calendarSeconds(); }

    // Replaces the time source (null restores the monotonic clock). The caller keeps ownership.
    void setSource(TimeSource* source);
    TimeSource& source() { return *source_; }

  private:
    Clock();
    SteadyTimeSource steady_;
    TimeSource* source_;
};

}  // namespace srx
