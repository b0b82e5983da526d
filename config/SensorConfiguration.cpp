#include "config/SensorConfiguration.h"

#include "config/ConfigurationKeys.h"
#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint32_t kGroupOffset = 2;  // the controller numbers groups from 2

}  // namespace

bool SensorConfiguration::fromJson(const nlohmann::json& value) {
    Logger& log = Logger::instance();
    log.log(1, "Parsing sensor param %p", static_cast<const void*>(&value));
    log.log(1, "Param to be parsed: %s", dumpCompact(value).c_str());
    // Converted into a local first: a type error here leaves the old content.
    Map members = value.get<Map>();
    values_ = std::move(members);
    uint32_t group = 0;
    if (getUnsigned("group", group)) {
        // A JSON group of 1 is stored as 3.
        setUnsigned("group", group + kGroupOffset);
    }
    log.log(1, "Parse ok");
    return true;
}

void SensorConfiguration::toJson(nlohmann::json& target, const KeyTable& keys) const {
    for (const ConfigurationKey& key : keys.sensor) {
        nlohmann::json value;
        if (emitKey(key, *this, value)) {
            target[key.name] = std::move(value);
        }
    }
}

}  // namespace srx
