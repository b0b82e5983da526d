// Any text as a configuration: as a reply's configuration, only the JSON library's own errors may
// come out; as a saved configuration file, it is refused in words or, once its values are
// accepted, compared with itself (no difference) and drawn in a report.
#include <nlohmann/json.hpp>

#include <string>

#include "config/ConfigurationCheck.h"
#include "config/ConfigurationDiff.h"
#include "config/ConfigurationFile.h"
#include "config/ConfigurationReport.h"
#include "config/ConfigurationWrites.h"
#include "config/SystemConfiguration.h"
#include "messages/GetConfigurationReplyMessage.h"
#include "util/JsonText.h"
#include "util/Logger.h"

namespace {

void asSavedFile(const std::string& text) {
    srx::SystemConfiguration configuration;
    std::string why;
    if (!srx::parseConfigurationFile(text, configuration, why)) {
        if (why.empty()) {
            __builtin_trap();  // a refusal always says why
        }
        return;
    }
    if (!srx::checkConfiguration(configuration, srx::CheckScope())) {
        return;
    }
    nlohmann::json shown;
    configuration.toJson(shown);
    // Held by a controller that holds what writing it writes, it differs in nothing.
    const srx::HeldVariables held =
        srx::variablesOf(srx::planWrites(configuration, configuration.getParamVers(), false));
    srx::DiffScope everything;
    everything.reportedKeys = true;
    if (!srx::configurationDifferences(configuration, configuration, held, everything).empty()) {
        __builtin_trap();  // a configuration differs from itself
    }
    const std::string page = srx::configurationReportHtml(shown, srx::ReportContext());
    if (page.find("</html>") == std::string::npos || page.find("<script") != std::string::npos) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    srx::Logger::instance().reset();
    const std::string text(reinterpret_cast<const char*>(data), size);
    asSavedFile(text);
    // A reply's configuration comes from the controller's variables, never from text this deep:
    // every reader refuses such text before anything walks it (asSavedFile above).
    if (!srx::jsonDepthWithin(text)) {
        return 0;
    }
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return 0;
    }
    try {
        srx::GetConfigurationReplyMessage reply;
        reply.configuration.fromJson(value);
        std::string replyText;
        reply.writeJson(replyText);
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
