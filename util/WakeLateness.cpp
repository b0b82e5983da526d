/*
 * Keeps recent lateness values in a ring and, once enough have come, recomputes the margin at
 * every record().
 */
#include "util/WakeLateness.h"

#include <algorithm>

namespace srx {

void WakeLateness::record(int64_t lateNanos) {
    samples_[next_] = lateNanos > 0 ? lateNanos : 0;
    next_ = (next_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
    if (count_ < kLearnedAfter) {
        return;
    }
    std::array<int64_t, kSamples> sorted = samples_;
    const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
    // With 8 samples this is 819 / 100 - 1 = 7, the largest; with 64 it is 57.
    const size_t rank = (count_ * kPercentile + 99) / 100 - 1;  // rounded up
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), end);
    margin_ = std::clamp(sorted[rank], kMinimumNanos, kFallbackNanos);
}

}  // namespace srx
