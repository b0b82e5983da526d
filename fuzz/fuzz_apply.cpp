// Any JSON object as the configuration of a "controller_cfg_set", applied to the simulated
// controller (its parameters version and whether the sensors are simulated chosen by the first
// byte) and read back: nothing may come out of it but a result. A refused configuration changes
// no variable; an applied one reads back with every setting it wrote as it was sent, and is
// written back as it was read, which must read the same.
#include <nlohmann/json.hpp>

#include <string>

#include "config/ApplyConfiguration.h"
#include "config/ConfigurationWrites.h"
#include "config/ReadConfiguration.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"
#include "util/JsonText.h"

namespace {

// Applies a configuration as "controller_cfg_get" gave it, then reads it back.
bool writeBackAndRead(srx::ComManager& link, const nlohmann::json& configuration,
                      nlohmann::json& read) {
    srx::SystemConfiguration sent;
    sent.fromJson(configuration);
    srx::SystemConfiguration held;
    std::string hash;
    if (!srx::applyConfiguration(false, false, sent, link, hash) ||
        !srx::readConfiguration(false, false, held, link)) {
        return false;
    }
    read = nlohmann::json();
    held.toJson(read);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace srx;
    if (size == 0) {
        return 0;
    }
    const uint32_t pv = data[0] % 6;
    // What is applied came through a request or a file, whose readers refuse text this deep.
    if (!jsonDepthWithin(std::string(reinterpret_cast<const char*>(data + 1), size - 1))) {
        return 0;
    }
    const nlohmann::json value = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return 0;
    }
    sim::ScopedVirtualClock clock;
    sim::ScopedLogCapture log;
    sim::SimulatedController controller(clock.time);
    controller.installConfiguration(3, pv);
    sim::FrameSeamBridge bridge(controller, clock.time);
    ComManager link(bridge);
    link.connect();
    SystemConfiguration sent;
    sent.fromJson(value);
    SystemConfiguration held;
    std::string hash;
    const bool simulatedSensors = (data[0] & 0x80) != 0;
    const auto before = controller.variables;
    const bool applied = applyConfiguration(false, simulatedSensors, sent, link, hash);
    if (!applied && controller.variables != before) {
        __builtin_trap();  // refused, yet changed
    }
    ConfigurationRead found;
    const bool read = readConfiguration(false, false, held, link, &found);
    nlohmann::json shown;
    held.toJson(shown);
    if (!applied || !read || simulatedSensors) {
        return 0;
    }
    // Every field the apply wrote is held as written.
    if (!fieldsNotHeld(planWrites(sent, sent.getParamVers(), false), found.variables).empty()) {
        __builtin_trap();  // applied, yet not held as sent
    }
    // What was applied and read is applied again and reads the same. The first write-back may
    // still change bits no read shows (a field-of-view slot's copy of the sensitivities, left by
    // a configuration of a lower parameters version); from then on, writing back what is read
    // changes no variable at all.
    const nlohmann::json& first = shown;
    nlohmann::json second;
    if (!writeBackAndRead(link, first, second) || second != first) {
        __builtin_trap();
    }
    const auto variables = controller.variables;
    nlohmann::json third;
    if (!writeBackAndRead(link, second, third) || third != second ||
        controller.variables != variables) {
        __builtin_trap();
    }
    return 0;
}
