/*
 * Builds the reply of a run and puts it on the output stream. writeReply asks the message for JSON
 * or plain text; writeJson sets the common members, lets the addMembers and fillParams hooks of a
 * subclass contribute, and appends the dumped object to the text. A JSON exception raised on that
 * path ends in writeReply, which sends a bare failure instead.
 */
#include "messages/OutputMessage.h"

#include "util/Logger.h"

namespace srx {

bool OutputMessage::addMembers(nlohmann::json&) {
    return true;
}

bool OutputMessage::fillParams(nlohmann::json&) {
    return true;
}

bool OutputMessage::writeJson(std::string& text) {
    nlohmann::json reply;
    reply["success"] = success;
    if (!errorCode.empty()) {
        reply["error_code"] = errorCode;
    }
    if (hasClick) {
        reply["click"] = click;
    }
    if (!requestId.is_null()) {
        reply["id"] = requestId;
    }
    if (!reason.empty()) {
        reply["reason"] = reason;
    }
    nlohmann::json params;
    // fillParams is not called once addMembers has failed, and text is touched only after both
    // have succeeded.
    if (!addMembers(reply) || !fillParams(params)) {
        return false;
    }
    if (!params.empty()) {  // null, {} and [] all count as empty
        reply["params"] = std::move(params);
    }
    text += dumpCompact(reply);
    return true;
}

bool OutputMessage::writeText(std::string& text) {
    text += success ? "Operation succedeed!\n" : "Operation failed!\n";
    return true;
}

void writeReply(OutputMessage& message, bool jsonMode, std::ostream& out) {
    std::string text;
    if (jsonMode) {
        try {
            if (!message.writeJson(text)) {
                text.clear();
            }
        } catch (const nlohmann::json::exception& error) {
            // A configuration or reading of the wrong type cannot be written: the host still
            // gets one well-formed line that reports the failure.
            Logger::instance().log(0, "Reply cannot be written: %s", error.what());
            // The hooks of a plain OutputMessage add nothing, so params that could not be written
            // are left out; success keeps its default, false.
            OutputMessage failure;
            failure.setErrorCode(message.errorCode);
            failure.requestId = message.requestId;
            failure.explains = message.explains;
            failure.reason = !message.explains        ? ""
                             : message.reason.empty() ? "internal-error"
                                                      : message.reason;
            text.clear();
            failure.writeJson(text);
        }
    } else {
        message.writeText(text);
    }
    out << text << '\n';
    out.flush();
    Logger::instance().log(1, "Output %s", text.c_str());
}

}  // namespace srx
