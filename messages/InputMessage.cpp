#include "messages/InputMessage.h"

#include <cctype>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/JsonNumber.h"

namespace srx {

namespace {

using Json = nlohmann::json;
using Members = std::map<std::string, Json>;

template <typename T>
std::unique_ptr<InputMessage> make() {
    return std::unique_ptr<InputMessage>(new T());
}

struct RequestName {
    const char* name;
    std::unique_ptr<InputMessage> (*create)();
};

const RequestName kRequests[] = {
    {"controller_cfg_get", &make<GetConfigurationMessage>},
    {"controller_cfg_set", &make<SetConfigurationMessage>},
    {"sensor_assign_id", &make<SetSensorIdMessage>},
    {"sensors_id_reset", &make<ResetSensorsIdMessage>},
    {"password_check", &make<PasswordCheckMessage>},
    {"password_change", &make<PasswordSetMessage>},
    {"log_download", &make<DownloadLogMessage>},
    {"configurations_log_get", &make<GetConfigurationsLogMessage>},
    {"factory_reset", &make<FactoryResetMessage>},
    {"status_get", &make<GetStatusMessage>},
    {"firmware_update", &make<FirmwareUpdateMessage>},
    {"blink_sensor", &make<BlinkSensorMessage>},
    {"sensor_test", &make<SensorTestMessage>},
    {"system_validation", &make<ValidationMessage>},
    {"version_get", &make<VersionGetMessage>},
};

// Strict: only white space may follow the value, and no object may name a member twice (the
// library would keep the last one, so a host that sent "cmd" twice would run the second).
Json parseStrict(const char* text) {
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

// Finds a member; absent gives null.
const Json* member(const Members& members, const char* name) {
    const auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
}

// A node ID that does not fit in 32 bits would be cut to one that may name a sensor.
int32_t sensorIdFrom(const Json& value) {
    if (!jsonNumberWithin(value, INT32_MIN, INT32_MAX)) {
        throw std::out_of_range("\"sensor_id\" does not fit in 32 bits");
    }
    return jsonToInteger32(value);
}

}  // namespace

bool InputMessage::parse(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const Json request = parseStrict(text);
    if (!request.is_object() || !request.contains("cmd")) {
        return false;
    }
    command = request.at("cmd").get<std::string>();
    const auto pw = request.find("password");
    if (pw != request.end() && !pw->is_null()) {
        password = pw->get<std::string>();
    }
    const auto params = request.find("params");
    if (params == request.end()) {
        return true;
    }
    const Json copy = *params;
    return parseParams(copy);
}

bool SetConfigurationMessage::parseParams(const Json& params) {
    return configuration.fromJson(params);
}

bool SetSensorIdMessage::parseParams(const Json& params) {
    const Members members = params.get<Members>();
    const Json* id = member(members, "new_sensor_id");
    if (id == nullptr) {
        return false;
    }
    newSensorId = parseDecimalId(id->get<std::string>());
    return true;
}

bool PasswordSetMessage::parseParams(const Json& params) {
    const Members members = params.get<Members>();
    const Json* value = member(members, "new_password");
    if (value == nullptr) {
        return false;
    }
    newPassword = value->get<std::string>();
    return true;
}

bool DownloadLogMessage::parseParams(const Json& params) {
    const Members members = params.get<Members>();
    const Json* value = member(members, "file");
    if (value == nullptr) {
        return false;
    }
    file = value->get<std::string>();
    return true;
}

bool FactoryResetMessage::parseParams(const Json& params) {
    const Members members = params.get<Members>();
    const Json* value = member(members, "full");
    if (value == nullptr) {
        return false;
    }
    full = value->get<bool>();
    return true;
}

bool FirmwareUpdateMessage::parseParams(const Json& params) {
    const Members members = params.get<Members>();
    const Json* fileValue = member(members, "file");
    if (fileValue == nullptr) {
        return false;
    }
    file = fileValue->get<std::string>();
    const Json* targetValue = member(members, "target");
    if (targetValue == nullptr) {
        return false;
    }
    target = targetValue->get<std::string>();
    const Json* mask = member(members, "sensorsMask");
    if (mask != nullptr) {
        // Refused rather than cut to 32 bits: a cut mask would name other devices.
        if (!jsonNumberWithin(*mask, INT32_MIN, UINT32_MAX)) {
            throw std::out_of_range("\"sensorsMask\" does not fit in 32 bits");
        }
        sensorsMask = jsonToUnsigned32(*mask);
    }
    return true;
}

bool SensorTestMessage::parseParams(const Json& params) {
    const Members members = params.get<Members>();
    const Json* id = member(members, "sensor_id");
    if (id == nullptr) {
        return false;
    }
    sensorId = sensorIdFrom(*id);
    const Json* time = member(members, "timeout");
    if (time == nullptr) {
        return false;
    }
    timeout = jsonToInteger32(*time);
    return true;
}

bool BlinkSensorMessage::parseParams(const Json& params) {
    const Members members = params.get<Members>();
    const Json* id = member(members, "sensor_id");
    if (id == nullptr) {
        return false;
    }
    sensorId = sensorIdFrom(*id);
    return true;
}

int32_t parseDecimalId(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
        throw std::invalid_argument("invalid stoi argument");
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            throw std::out_of_range("stoi argument out of range");
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX || value < INT32_MIN) {
        throw std::out_of_range("stoi argument out of range");
    }
    return static_cast<int32_t>(value);
}

std::unique_ptr<InputMessage> createInputMessage(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const Json request = parseStrict(text);
    if (!request.is_object() || !request.contains("cmd")) {
        return nullptr;
    }
    const std::string name = request.at("cmd").get<std::string>();
    for (const RequestName& entry : kRequests) {
        if (name == entry.name) {
            std::unique_ptr<InputMessage> message = entry.create();
            if (!message->parse(text)) {
                return nullptr;
            }
            return message;
        }
    }
    return nullptr;
}

}  // namespace srx
