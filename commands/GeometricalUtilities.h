#pragma once

#include <cstdint>

namespace Veltrix {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// Intersections of circles, as the barrier search needs them.
class GeometricalUtilities {
  public:
    virtual ~GeometricalUtilities() = default;

    // Both crossing points (equal when the circles touch); false when the circles do not meet
    // or share their centre.
    bool intersectCircles(int32_t x0, int32_t y0, int32_t r0, int32_t x1, int32_t y1, int32_t r1,
                          Point& first, Point& second) const;
    // As intersectCircles, widening the radii in steps of tolerance / 10 when they do not meet.
    bool intersectCirclesWithTolerance(int32_t x0, int32_t y0, int32_t r0, int32_t x1, int32_t y1,
                                       int32_t r1, uint32_t tolerance, Point& first,
                                       Point& second) const;
    float degreesToRadians(float degrees) const;
};

}  // namespace Veltrix
