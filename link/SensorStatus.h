#pragma once

#include <cstdint>

namespace srx {

// One sensor's status as the system-status command reports it.
struct SensorStatus {
    uint32_t status = 0;  // FaultCategory code
    uint32_t id = 0;      // node ID
};

}  // namespace srx
