#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace srx {

// Compact serialisation used for every JSON line: bytes that are not valid UTF-8 (a name read
// from the controller) come out as U+FFFD instead of failing the whole reply.
std::string dumpCompact(const nlohmann::json& value);

// Parses text strictly: only white space may follow the value, and no object may name a member
// twice (the library would keep the last one, so whoever wrote it twice would get the second).
// Raises the library's parse errors, and std::invalid_argument naming a member given twice.
nlohmann::json parseStrictJson(const std::string& text);

}  // namespace srx
