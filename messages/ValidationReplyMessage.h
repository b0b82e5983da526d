#pragma once

#include <vector>

#include "config/ParamRecord.h"
#include "messages/OutputMessage.h"

namespace srx {

// One validation readout: per sensor "id", "distance" and "alarm".
class ValidationReplyMessage : public OutputMessage {
  public:
    explicit ValidationReplyMessage(const std::vector<ParamRecord>& readings = {})
        : sensors(readings) {}
    bool fillParams(nlohmann::json& params) override;

    std::vector<ParamRecord> sensors;
};

}  // namespace srx
