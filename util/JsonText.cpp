#include "util/JsonText.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/VisibleText.h"

namespace srx {

std::string dumpCompact(const nlohmann::json& value) {
    const std::string raw = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The dump is valid UTF-8, in which such code points stand only inside strings, where an
    // escape means the same.
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        uint32_t codePoint = 0;
        const size_t length =
            static_cast<unsigned char>(raw[i]) < 0x80 ? 0 : utf8Sequence(raw, i, codePoint);
        if (length != 0 && drivesTerminal(codePoint)) {
            text += unicodeEscape(codePoint);
            i += length;
        } else {
            text.push_back(raw[i]);
            ++i;
        }
    }
    return text;
}

bool jsonDepthWithin(const std::string& text, size_t maxDepth) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test stops a stray closing bracket from wrapping the unsigned count,
            // after which "][" would end at 0 instead of 1.
            --depth;
        }
    }
    return true;
}

std::string tooDeepText() {
    return "it nests arrays and objects more than " + std::to_string(kMaxJsonDepth) + " deep";
}

std::string quotedValue(const nlohmann::json& value) {
    constexpr size_t kMaxCharacters = 64;
    const std::string text = dumpCompact(value);
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A UTF-8 character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u &&
            ++characters > kMaxCharacters) {
            // Reached at the first byte of the 65th character, so the cut never splits a
            // character.
            return text.substr(0, i) + "...";
        }
    }
    return text;
}

nlohmann::json parseStrictJson(const std::string& text) {
    using Json = nlohmann::json;
    if (!jsonDepthWithin(text)) {
        throw StrictJsonError(tooDeepText());
    }
    // One set for each object still open, innermost last: {"a":{"a":1}} passes, {"a":1,"a":2} is
    // refused at the second key.
    std::vector<std::set<std::string>> names;
    const Json::parser_callback_t noDuplicates = [&names](int, Json::parse_event_t event,
                                                          Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                names.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!names.empty()) {
                    names.pop_back();
                }
                break;
            case Json::parse_event_t::key:
                if (!names.empty() && !names.back().insert(parsed.get<std::string>()).second) {
                    throw StrictJsonError("member \"" + parsed.get<std::string>() +
                                          "\" appears twice in one object");
                }
                break;
            case Json::parse_event_t::array_start:
            case Json::parse_event_t::array_end:
            case Json::parse_event_t::value:
                break;
        }
        // True keeps the element; false would make the library discard it.
        return true;
    };
    return Json::parse(text, noDuplicates);
}

}  // namespace srx
