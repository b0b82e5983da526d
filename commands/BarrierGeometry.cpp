// The barrier search: the smallest sensor range whose neighbouring detection circles meet at the
// barrier depth, inside the field of view, for the largest sensor spacing that has one.
#include <cmath>

#include "commands/GeometricalUtilities.h"
#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint32_t kLengthTolerance = 200;
constexpr uint32_t kSmallestSpacing = 600;
constexpr uint32_t kSmallestAcceptedSpacing = 1000;
constexpr uint32_t kDepthTolerance = 150;
constexpr float kFieldOfViewDegrees = 40;
// Beyond the largest area the configuration can describe the search would run for hours.
constexpr uint32_t kLargestDimension = 0xFFFF;

}  // namespace

uint32_t ComManager::computeBarrierGeometry(uint32_t sensors, uint32_t length, uint32_t depth) {
    Logger& log = Logger::instance();
    if (length > kLargestDimension || depth > kLargestDimension) {
        log.log(0, "Barrier length and depth must be at most %u", kLargestDimension);
        return 0;
    }
    const uint32_t hi = length + kLengthTolerance;
    const uint32_t lo = length - kLengthTolerance;  // wraps below 200: then no spacing fits
    const uint32_t limit = depth + kDepthTolerance;
    if (hi < kSmallestSpacing) {
        return 0;
    }
    const double halfView = Veltrix::GeometricalUtilities().degreesToRadians(kFieldOfViewDegrees);
    const double t = std::tan(halfView / 2);
    const double s = std::sqrt(t * t + 1);  // 1 / cos 20 degrees

    uint32_t result = 0;
    for (uint32_t i = kSmallestSpacing; i <= hi; ++i) {
        const uint32_t k = lo / i + 1;
        const uint32_t span = k * i;
        if (span < lo || span > hi || k < 2 || k > sensors) {
            continue;
        }
        for (uint32_t j = depth;; ++j) {
            Veltrix::GeometricalUtilities geometry;
            Veltrix::Point first;
            Veltrix::Point second;
            const int32_t range = static_cast<int32_t>(j);
            if (!geometry.intersectCirclesWithTolerance(0, 0, range, static_cast<int32_t>(i), 0,
                                                        range, 0, first, second)) {
                continue;
            }
            const int64_t y = first.y > 0 ? first.y : second.y;
            if (s * static_cast<double>(y) >= j && y >= depth) {
                if (y > limit) {
                    break;
                }
                if (static_cast<int64_t>(j) - y < kDepthTolerance &&
                    i >= kSmallestAcceptedSpacing) {
                    log.log(1, "%d, %d, %d, %d", static_cast<int>(i), static_cast<int>(j),
                            static_cast<int>(k), static_cast<int>(span));
                    result = j;
                    break;
                }
            } else if (y > limit) {
                break;
            }
        }
    }
    return result;
}

}  // namespace srx
