#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace srx {

// One entry of the controller's configuration log: a commit of the system configuration.
struct ConfigurationLogRecord {
    int64_t timestamp = 0;  // seconds since 1970-01-01 00:00:00 UTC
    std::array<uint8_t, 16> hash{};
    std::string pcName;  // at most 24 characters
};

}  // namespace srx
