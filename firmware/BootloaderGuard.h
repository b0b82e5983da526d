#pragma once

#include <cstdint>

namespace srx {

// The value the device bootloaders require, and echo, for the requests that switch between the
// application and the bootloader (controller indices 2 and 5, sensor index 12). It must equal the
// value built into the bootloaders of the controller and of the sensors.
constexpr uint32_t kBootloaderGuard = 0x5AA5C33Cu;

}  // namespace srx
