/*
 * Typed reads over a map from key to JSON value. Both number getters and getString go through
 * find, so an absent key is told apart from a present value of the wrong type, which throws out of
 * the getter.
 */
#include "config/ParamRecord.h"

#include "config/JsonNumber.h"

namespace srx {

const nlohmann::json* ParamRecord::find(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

bool ParamRecord::getUnsigned(const std::string& key, uint32_t& value) const {
    const nlohmann::json* found = find(key);
    if (found == nullptr) {
        return false;
    }
    // The conversion finishes before the assignment, so a type error leaves the caller's value as
    // it was.
    value = jsonToUnsigned32(*found);
    return true;
}

bool ParamRecord::getInteger(const std::string& key, int32_t& value) const {
    const nlohmann::json* found = find(key);
    if (found == nullptr) {
        return false;
    }
    value = jsonToInteger32(*found);
    return true;
}

std::string ParamRecord::getString(const std::string& key) const {
    const nlohmann::json* found = find(key);
    return found == nullptr ? std::string() : found->get<std::string>();
}

}  // namespace srx
