#pragma once

#include <nlohmann/json.hpp>

#include <utility>

#include "messages/OutputMessage.h"

namespace srx {

// A reply whose "params" an action builds whole ("controller_info_get", "controller_cfg_diff").
class ParamsReplyMessage : public OutputMessage {
  public:
    explicit ParamsReplyMessage(nlohmann::json params) : params_(std::move(params)) {}
    bool fillParams(nlohmann::json& params) override {
        params = params_;
        return true;
    }

  private:
    nlohmann::json params_;
};

}  // namespace srx
