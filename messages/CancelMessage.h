#pragma once

#include <nlohmann/json.hpp>

#include "messages/InputMessage.h"

namespace srx {

// "cancel" (a session's only): {"cmd":"cancel","id":K,"params":{"request":ID}}, where ID is the
// id of the request to cancel, by the rules of "id". Read as strictly as every request.
class CancelMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    nlohmann::json request;
};

// Whether text names "cmd" "cancel", read leniently: such a line is a session's cancel, whose
// own reading then says what is wrong with it.
bool namesCancel(const std::string& text);

}  // namespace srx
