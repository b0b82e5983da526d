/*
 * Carries the program's version and the protocol's in a reply, keeping its own copies of both
 * texts; success stays false until the caller sets it.
 */
#pragma once

#include <string>

#include "messages/OutputMessage.h"

namespace srx {

// "version_get": {"params":{"protocol":"1.1","version":"..."},"success":true}.
class VersionReplyMessage : public OutputMessage {
  public:
    VersionReplyMessage(const std::string& version, const std::string& protocol)
        : version_(version), protocol_(protocol) {}
    bool fillParams(nlohmann::json& params) override {
        params["version"] = version_;
        params["protocol"] = protocol_;
        return true;
    }

  private:
    std::string version_;
    std::string protocol_;
};

}  // namespace srx
