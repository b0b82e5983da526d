#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace srx {

// Compact serialisation used for every JSON line: bytes that are not valid UTF-8 (a name read
// from the controller) come out as U+FFFD instead of failing the whole reply.
std::string dumpCompact(const nlohmann::json& value);

}  // namespace srx
