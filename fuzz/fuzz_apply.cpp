// Any JSON text as the configuration of a "controller_cfg_set", applied to the simulated
// controller (its parameters version and whether the sensors are simulated chosen by the first
// byte) and read back: only the JSON library's own errors may come out of it. A configuration that
// was applied is applied again as it was read, which must change no variable and read the same.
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
    const bool simulatedSensors = (data[0] & 0x80) != 0;
    bool applied = false;
    try {
        request.configuration.fromJson(value);
        applied = applyConfiguration(false, simulatedSensors, request, reply, link, hash);
    } catch (const nlohmann::json::exception&) {
    }
    const bool read = readConfiguration(false, false, reply, link);
    std::string text;
    reply.writeJson(text);
    if (!applied || !read || simulatedSensors) {
        return 0;
    }
    // What was applied and read is applied again: every variable stays as it is and the
    // configuration reads back the same.
    nlohmann::json first;
    reply.configuration.toJson(first);
    const auto variables = controller.variables;
    SetConfigurationMessage again;
    again.configuration.fromJson(first);
    GetConfigurationReplyMessage second;
    std::string secondHash;
    if (!applyConfiguration(false, false, again, second, link, secondHash) ||
        controller.variables != variables || !readConfiguration(false, false, second, link)) {
        __builtin_trap();
    }
    nlohmann::json reread;
    second.configuration.toJson(reread);
    if (reread != first) {
        __builtin_trap();
    }
    return 0;
}
