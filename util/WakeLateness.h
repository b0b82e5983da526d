#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace srx {

// How late this machine's timed sleeps wake, learned from the recent ones: a pause sleeps until
// this margin before its deadline and polls the clock only for what is left. Until enough
// sleeps were seen, the margin is a whole millisecond, as polling the last millisecond of every
// pause would.
class WakeLateness {
  public:
    static constexpr size_t kSamples = 64;
    static constexpr size_t kLearnedAfter = 8;
    static constexpr int64_t kFallbackNanos = 1000000;
    static constexpr int64_t kMinimumNanos = 20000;  // below this, a wake-up is never that exact
    // Which of the recent wake-ups the margin covers. Measured side by side with busy polling on
    // a virtual machine whose sleeps wake with a long tail: the 95th percentile spent 4 % of a
    // core on a firmware update, the 80th lost 0.5 % of its pace, the 90th neither.
    static constexpr size_t kPercentile = 90;

    // How much later than asked a sleep woke (0 when it woke on time or early).
    void record(int64_t lateNanos);
    // The margin to wake before a deadline: the kPercentile-th percentile of the recent lateness
    // (at least kMinimumNanos, at most kFallbackNanos); kFallbackNanos until it was learned.
    int64_t margin() const { return margin_; }

  private:
    std::array<int64_t, kSamples> samples_{};
    size_t count_ = 0;
    size_t next_ = 0;
    int64_t margin_ = kFallbackNanos;
};

}  // namespace srx
