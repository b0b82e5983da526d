// Any JSON text as a configuration: only the JSON library's own errors may come out.
#include <nlohmann/json.hpp>

#include <string>

#include "config/SystemConfiguration.h"
#include "messages/GetConfigurationReplyMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) {
        return 0;
    }
    try {
        srx::GetConfigurationReplyMessage reply;
        reply.configuration.fromJson(value);
        std::string text;
        reply.writeJson(text);
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
