/*
 * Writes firmware-update progress lines to the logger's console stream. reportProgress passes its
 * counts on to reportProgressStage with the stage "writing" and no id; that function fills an
 * UpdateProgressMessage, writes it as JSON, flushes the stream and logs the same text.
 */
#include "messages/UpdateProgressMessage.h"

#include <nlohmann/json.hpp>

#include "messages/OutputMessage.h"
#include "util/Logger.h"

namespace srx {

bool UpdateProgressMessage::writeJson(std::string& text) {
    nlohmann::json message;
    message["cmd"] = "firmware_update_progress";
    message["params"] = {{"stage", stage}, {"total", total}, {"transferred", transferred}};
    if (!requestId.is_null()) {
        message["id"] = requestId;
    }
    text += dumpCompact(message);
    return true;
}

bool UpdateProgressMessage::writeText(std::string& text) {
    text +=
        "Transferred: " + std::to_string(transferred) + " Total: " + std::to_string(total) + " \n";
    return true;
}

void reportProgress(int transferred, int total) {
    reportProgressStage("writing", transferred, total);
}

void reportProgressStage(const char* stage, int transferred, int total,
                         const nlohmann::json& requestId) {
    // The counts come in as int and are stored unsigned, so they must not be negative: -1 would be
    // written as 4294967295.
    UpdateProgressMessage message(static_cast<uint32_t>(transferred), static_cast<uint32_t>(total),
                                  stage);
    message.requestId = requestId;
    std::string text;
    message.writeJson(text);
    Logger& log = Logger::instance();
    std::ostream& out = log.console();
    out << text << '\n';
    out.flush();
    log.log(1, "Output %s", text.c_str());
}

}  // namespace srx
