/*
 * Puts the hash beside the parameters, leaving it out when it is empty, and the configuration
 * inside them.
 */
#include "messages/GetConfigurationReplyMessage.h"

namespace srx {

bool GetConfigurationReplyMessage::addMembers(nlohmann::json& reply) {
    if (!configHash.empty()) {
        reply["config-hash"] = configHash;
    }
    return true;
}

bool GetConfigurationReplyMessage::fillParams(nlohmann::json& params) {
    configuration.toJson(params);
    return true;
}

}  // namespace srx
