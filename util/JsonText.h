#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace srx {

// Compact serialisation used for every JSON line: bytes that are not valid UTF-8 (a name read
// from the controller) come out as U+FFFD instead of failing the whole reply, and the C1
// controls and the line and paragraph separators as escapes (\u009b), as ESC is (\u001b), so
// that a line shown on a terminal cannot drive it.
std::string dumpCompact(const nlohmann::json& value);

// Raised by parseStrictJson for text it refuses before the library would read it: nested too
// deep, or an object that names a member twice.
class StrictJsonError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// How deep the program's inputs may nest arrays and objects (a request, a configuration, the
// simulator's state and a recording's line need a few levels). Deeper text is refused before
// anything walks or serialises it: the JSON library's serialiser recurses once per level, and so
// would a refusal that quotes a value.
constexpr size_t kMaxJsonDepth = 64;

// Whether text, well-formed or not, opens at most maxDepth arrays and objects inside one another
// (brackets within strings do not count).
bool jsonDepthWithin(const std::string& text, size_t maxDepth = kMaxJsonDepth);

// The refusal of text nested deeper than kMaxJsonDepth: "it nests arrays and objects more than 64
// deep".
std::string tooDeepText();

// Parses text strictly: at most kMaxJsonDepth deep, only white space may follow the value, and no
// object may name a member twice (the library would keep the last one, so whoever wrote it twice
// would get the second). Raises the library's parse errors, and StrictJsonError for text too
// deep or a member given twice.
nlohmann::json parseStrictJson(const std::string& text);

// A member name or value of a request as a refusal quotes it: its JSON text, escaped, so that no
// line break or control character reaches a log, and cut after 64 characters ("..." follows).
// Never given a password.
std::string quotedValue(const nlohmann::json& value);

}  // namespace srx
