#include "messages/CancelMessage.h"

#include <string>

namespace srx {

bool CancelMessage::parseParams(const nlohmann::json& params) {
    if (!params.is_object()) {
        refusal = "\"params\" must be an object with \"request\"";
        refusalReason = FailureReason::NotUnderstood;
        return false;
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (it.key() != "request") {
            // A member name from the request, made visible by the reader's log as any other.
            refusal = "member \"" + it.key() +
                      "\" of \"params\" is not known; \"cancel\" takes "
                      "\"request\"";
            refusalReason = FailureReason::NotUnderstood;
            return false;
        }
    }
    const auto target = params.find("request");
    if (target == params.end()) {
        refusal = "\"params\" lacks \"request\", the id of the request to cancel";
        refusalReason = FailureReason::NotUnderstood;
        return false;
    }
    // By the rules of an id, read into a probe so that this request keeps its own.
    GetStatusMessage probe;
    if (!readRequestId(probe, *target)) {
        refusal = "\"request\": " + probe.refusal;
        refusalReason = probe.refusalReason;
        return false;
    }
    request = probe.id;
    return true;
}

bool namesCancel(const std::string& text) {
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) {
        return false;
    }
    const auto cmd = value.find("cmd");
    return cmd != value.end() && cmd->is_string() && cmd->get<std::string>() == "cancel";
}

}  // namespace srx
