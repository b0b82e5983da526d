// Any JSON text as the configuration of a "controller_cfg_set", applied to the simulated
// controller (its parameters version and whether the sensors are simulated chosen by the first
// byte) and read back: only the JSON library's own errors may come out of it.
#include <nlohmann/json.hpp>

#include <string>

#include "config/ApplyConfiguration.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace srx;
    if (size == 0) {
        return 0;
    }
    const uint32_t pv = data[0] % 6;
    const nlohmann::json value = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (value.is_discarded()) {
        return 0;
    }
    sim::ScopedVirtualClock clock;
    sim::ScopedLogCapture log;
    sim::SimulatedController controller(clock.time);
    controller.installConfiguration(3, pv);
    sim::FrameSeamBridge bridge(controller, clock.time);
    ComManager link(bridge);
    link.connect();
    SetConfigurationMessage request;
    GetConfigurationReplyMessage reply;
    std::string hash;
    try {
        request.configuration.fromJson(value);
        applyConfiguration(false, (data[0] & 0x80) != 0, request, reply, link, hash);
    } catch (const nlohmann::json::exception&) {
    }
    readConfiguration(false, false, reply, link);
    std::string text;
    reply.writeJson(text);
    return 0;
}
