#include "messages/ProgressMessage.h"

#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

const char* const kProgressStages[] = {
    "reading the controller",  // the controller's own settings (variables) or identity (requests)
    "reading the sensors",     // one sensor at a time
    "writing",                 // the variables of a configuration
    "committing",
    "fixing the angles",
    "restoring the defaults",
    "assigning the node ID",
    "resetting the node IDs",
    "downloading the log",  // records as they arrive; the total is not known
};
const size_t kProgressStageCount = sizeof kProgressStages / sizeof kProgressStages[0];

bool isProgressStage(const std::string& stage) {
    for (size_t i = 0; i < kProgressStageCount; ++i) {
        if (stage == kProgressStages[i]) {
            return true;
        }
    }
    return false;
}

bool ProgressMessage::writeJson(std::string& text) const {
    nlohmann::json params = {{"stage", stage}, {"done", done}, {"unit", unit}};
    if (total > 0) {
        params["total"] = total;
    }
    nlohmann::json line = {{"cmd", "progress"}, {"params", params}};
    if (!requestId.is_null()) {
        line["id"] = requestId;
    }
    text += dumpCompact(line);
    return true;
}

void writeProgress(const ProgressMessage& message, std::ostream& out) {
    std::string text;
    message.writeJson(text);
    out << text << '\n';
    out.flush();
    Logger::instance().log(1, "Output %s", text.c_str());
}

}  // namespace srx
