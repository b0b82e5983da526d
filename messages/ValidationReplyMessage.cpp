/*
 * Turns sensor readings into the "sensors" array of a validation reply, one entry per reading and
 * in the same order.
 */
#include "messages/ValidationReplyMessage.h"

namespace srx {

bool ValidationReplyMessage::fillParams(nlohmann::json& params) {
    nlohmann::json list = nlohmann::json::array();
    for (const ParamRecord& reading : sensors) {
        nlohmann::json entry;
        uint32_t number = 0;
        if (reading.getUnsigned("id", number)) {
            entry["id"] = number;
        }
        if (reading.getUnsigned("distance", number)) {
            entry["distance"] = number;
        }
        if (const nlohmann::json* alarm = reading.find("alarm")) {
            // get<bool> raises a type_error for a value that is not a boolean; writeReply then
            // sends its failure line.
            entry["alarm"] = alarm->get<bool>();
        }
        list.push_back(std::move(entry));
    }
    params["sensors"] = std::move(list);
    return true;
}

}  // namespace srx
