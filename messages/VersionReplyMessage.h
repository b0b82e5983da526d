#pragma once

#include <string>

#include "messages/OutputMessage.h"

namespace srx {

// "version_get": {"params":{"version":"..."},"success":true}.
class VersionReplyMessage : public OutputMessage {
  public:
    explicit VersionReplyMessage(const std::string& version) : version_(version) {}
    bool fillParams(nlohmann::json& params) override {
        params["version"] = version_;
        return true;
    }

  private:
    std::string version_;
};

}  // namespace srx
