#pragma once

#include <vector>

#include "link/SensorStatus.h"
#include "messages/OutputMessage.h"

namespace srx {

// "status_get": the controller's status name and one {"error","id"} object per sensor.
class GetStatusReplyMessage : public OutputMessage {
  public:
    void setStatus(uint32_t controller, const std::vector<SensorStatus>& list);
    bool fillParams(nlohmann::json& params) override;

    uint32_t controllerStatus = 0;
    std::vector<SensorStatus> sensors;
};

}  // namespace srx
