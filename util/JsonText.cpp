#include "util/JsonText.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace srx {

std::string dumpCompact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parseStrictJson(const std::string& text) {
    using Json = nlohmann::json;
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
                    throw std::invalid_argument("member \"" + parsed.get<std::string>() +
                                                "\" appears twice in one object");
                }
                break;
            case Json::parse_event_t::array_start:
            case Json::parse_event_t::array_end:
            case Json::parse_event_t::value:
                break;
        }
        return true;
    };
    return Json::parse(text, noDuplicates);
}

}  // namespace srx
