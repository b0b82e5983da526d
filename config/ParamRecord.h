#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace srx {

// A keyed record of JSON values with typed accessors. An absent key means "not read or not
// given"; typed reads of a value of the wrong JSON type raise the library's type error 302.
class ParamRecord {
  public:
    using Map = std::unordered_map<std::string, nlohmann::json>;

    bool has(const std::string& key) const { return values_.count(key) != 0; }
    const nlohmann::json* find(const std::string& key) const;

    // Present flag; value written only when present.
    bool getUnsigned(const std::string& key, uint32_t& value) const;
    bool getInteger(const std::string& key, int32_t& value) const;
    // Empty text when absent.
    std::string getString(const std::string& key) const;

    void setUnsigned(const std::string& key, uint32_t value) { values_[key] = value; }
    void setInteger(const std::string& key, int32_t value) { values_[key] = value; }
    void setBool(const std::string& key, bool value) { values_[key] = value; }
    void setString(const std::string& key, const std::string& value) { values_[key] = value; }
    void setValue(const std::string& key, const nlohmann::json& value) { values_[key] = value; }
    void erase(const std::string& key) { values_.erase(key); }

    const Map& values() const { return values_; }
    bool empty() const { return values_.empty(); }

  protected:
    Map values_;
};

}  // namespace srx
