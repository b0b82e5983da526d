/*
 * Keeps a copy of the statuses given to setStatus() and turns them into names when the reply is
 * filled; without that call the status is 0 and the sensor list an empty array.
 */
#include "messages/GetStatusReplyMessage.h"

#include "commands/FaultCodes.h"

namespace srx {

void GetStatusReplyMessage::setStatus(uint32_t controller, const std::vector<SensorStatus>& list) {
    controllerStatus = controller;
    sensors = list;
}

bool GetStatusReplyMessage::fillParams(nlohmann::json& params) {
    params["controller-status"] = faultCategoryName(controllerStatus);
    nlohmann::json list = nlohmann::json::array();
    for (const SensorStatus& sensor : sensors) {
        list.push_back({{"id", sensor.id}, {"error", sensorStatusName(sensor.status)}});
    }
    params["sensors"] = std::move(list);
    return true;
}

}  // namespace srx
