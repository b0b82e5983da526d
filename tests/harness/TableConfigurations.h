#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "config/ConfigurationKeys.h"

namespace srx {
namespace sim {

// Which values of its range each key takes. Mixed: values that differ from key to key and from
// sensor to sensor (a field written into its neighbour shows), with the values known to be worth
// a try where the table has such a key (groups that read back as 4294967294 and 4294967295, a
// signed masking value). Lowest and Highest: every field at the one end of what the controller
// keeps, so that a field cut short (a mask one bit too narrow) shows.
enum class Edge { Mixed, Lowest, Highest };

// A configuration with every key the table writes at parameters version pv, for a system of
// sensors sensors (ids 1 to sensors), each value from the key's own range, grid, choices or
// names; a key written only from a later version holds what the read reports below it, where
// there is such a value. Reported-only keys are left out.
nlohmann::json configurationFromTable(const KeyTable& keys, uint32_t pv, int sensors, Edge edge);

// What a configuration read gives back for a value sent (masking is 32 bits, read back signed).
nlohmann::json readBackOf(const ConfigurationKey& key, const nlohmann::json& sent);

}  // namespace sim
}  // namespace srx
