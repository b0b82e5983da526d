/*
 * Turns each commit record into one JSON object, keeping the order of records, and logs what the
 * Base64 encoder gave for each hash.
 */
#include "messages/GetConfigurationsLogReplyMessage.h"

#include "util/Digest.h"
#include "util/Logger.h"

namespace srx {

bool GetConfigurationsLogReplyMessage::fillParams(nlohmann::json& params) {
    nlohmann::json list = nlohmann::json::array();
    for (const ConfigurationLogRecord& record : records) {
        nlohmann::json entry;
        // The 64 bits as they are: a negative time comes out as a large unsigned number.
        entry["timestamp"] = static_cast<uint64_t>(record.timestamp);
        entry["pc-name"] = record.pcName;
        char text[32] = {};
        const size_t count = base64Encode(record.hash.data(), record.hash.size(), text, 32);
        // The terminator is for the %s of the log line below; the reply takes its length from
        // count instead.
        text[count] = '\0';
        Logger::instance().log(1, "Base64 encoder res %d, %s", static_cast<int>(count), text);
        entry["hash"] = std::string(text, count);
        list.push_back(std::move(entry));
    }
    params["configurations"] = std::move(list);
    return true;
}

}  // namespace srx
