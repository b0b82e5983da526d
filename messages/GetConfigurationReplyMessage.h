#pragma once

#include <string>

#include "config/SystemConfiguration.h"
#include "messages/OutputMessage.h"

namespace srx {

// The system configuration as "params", and the commit digest as "config-hash" when there is one.
class GetConfigurationReplyMessage : public OutputMessage {
  public:
    bool addMembers(nlohmann::json& reply) override;
    bool fillParams(nlohmann::json& params) override;

    SystemConfiguration configuration;
    std::string configHash;
};

}  // namespace srx
