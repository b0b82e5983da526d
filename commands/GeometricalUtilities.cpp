/*
 * Finds the two crossing points of a pair of circles given in integer coordinates, computing in
 * double and truncating the results to integers. The tolerant variant repeats the exact test with
 * enlarged radii until one attempt succeeds. No state is kept between calls, and the output points
 * are written only when a crossing is found.
 */
#include "commands/GeometricalUtilities.h"

#include <cmath>

namespace Veltrix {

namespace {

constexpr double kPi = 3.141592;  // the value the barrier tables were made with

}  // namespace

bool GeometricalUtilities::intersectCircles(int32_t x0, int32_t y0, int32_t r0, int32_t x1,
                                            int32_t y1, int32_t r1, Point& first,
                                            Point& second) const {
    // Widened to 64 bits first, because the difference of two int32 coordinates can exceed int32.
    const double dx = static_cast<double>(static_cast<int64_t>(x1) - x0);
    const double dy = static_cast<double>(static_cast<int64_t>(y1) - y0);
    const double d2 = dx * dx + dy * dy;
    // Concentric circles have no centre line to build on, and d2 is a divisor below; even
    // identical circles count as not crossing.
    if (d2 == 0) {
        return false;
    }
    const double sum = static_cast<double>(static_cast<uint32_t>(r0) + static_cast<uint32_t>(r1));
    const double difference = static_cast<double>(static_cast<int64_t>(r0) - r1);
    const double q = (d2 - difference * difference) * (sum * sum - d2);
    // Negative when the circles lie apart or one lies inside the other; zero means they touch, and
    // both points coincide. Centres (0,0) and (6,0) with radii 5 give 36 * 64 = 2304, so k is 12.
    if (q < 0) {
        return false;
    }
    const double k = std::sqrt(q) / 4;  // area of the triangle of both centres and a crossing
    const int64_t mx = (static_cast<int64_t>(x0) + x1) / 2;
    const int64_t my = (static_cast<int64_t>(y0) + y1) / 2;
    const uint32_t r0Squared = static_cast<uint32_t>(r0) * static_cast<uint32_t>(r0);
    const uint32_t r1Squared = static_cast<uint32_t>(r1) * static_cast<uint32_t>(r1);
    const double e = static_cast<double>(static_cast<int64_t>(r0Squared) - r1Squared);
    const double bx = e * dx / d2 * 0.5 + static_cast<double>(mx);
    const double by = e * dy / d2 * 0.5 + static_cast<double>(my);
    // From the foot of the crossing chord on the centre line, step half a chord to each side. The
    // example above has its foot at (3,0) and half a chord of 4, giving first (3,-4) and second
    // (3,4).
    first.x = static_cast<int32_t>(bx + 2 * k * dy / d2);
    first.y = static_cast<int32_t>(by - 2 * k * dx / d2);
    second.x = static_cast<int32_t>(bx - 2 * k * dy / d2);
    second.y = static_cast<int32_t>(by + 2 * k * dx / d2);
    return true;
}

bool GeometricalUtilities::intersectCirclesWithTolerance(int32_t x0, int32_t y0, int32_t r0,
                                                         int32_t x1, int32_t y1, int32_t r1,
                                                         uint32_t tolerance, Point& first,
                                                         Point& second) const {
    if (intersectCircles(x0, y0, r0, x1, y1, r1, first, second)) {
        return true;
    }
    // At least 1, or the loops would not advance. Tolerance 50 tries 5 to 95 on a single radius
    // and 5 to 45 on both; tolerance 0 skips every loop, leaving just the exact test.
    const uint32_t step = tolerance / 10 != 0 ? tolerance / 10 : 1;
    const uint64_t twice = 2ull * tolerance;
    for (uint64_t d = step; d < twice; d += step) {
        if (intersectCircles(x0, y0, r0 + static_cast<int32_t>(d), x1, y1, r1, first, second)) {
            return true;
        }
    }
    // Needed besides the first loop: when the second circle lies inside the first, only growing r1
    // can make them meet.
    for (uint64_t d = step; d < twice; d += step) {
        if (intersectCircles(x0, y0, r0, x1, y1, r1 + static_cast<int32_t>(d), first, second)) {
            return true;
        }
    }
    if (step < tolerance) {
        for (uint64_t m = step; m < tolerance; m += step) {
            const int32_t widen = static_cast<int32_t>(m);
            if (intersectCircles(x0, y0, r0 + widen, x1, y1, r1 + widen, first, second)) {
                return true;
            }
        }
    }
    return false;
}

float GeometricalUtilities::degreesToRadians(float degrees) const {
    return static_cast<float>(static_cast<double>(degrees) * kPi / 180.0);
}

}  // namespace Veltrix
