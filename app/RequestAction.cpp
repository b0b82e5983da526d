/*
 * Turns a request message into the action code and options that the run works from, and masks the
 * passwords in request text. selectRequestAction finds the message's type, sets the action and
 * lets the helpers check and store its argument. A refused argument gives false although the
 * action may already be set, so callers must go by the return value. maskRequestPasswords stands
 * apart from this: it masks in the JSON tree where the text parses, and scans the raw text where
 * it does not.
 */
#include "app/RequestAction.h"

#include <cstring>

#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

// Six bits, one for each sensor node: node 1 is bit 0 and node 6 is bit 5.
constexpr uint32_t kAllSensorsMask = 0x3F;

// Copies text with its terminating zero into the fixed buffer options.textArg, so at most
// kTextArgSize - 1 bytes fit. A zero byte inside the text is refused as well, since whoever reads
// the buffer as a C string would stop there and see a shorter path or password.
bool setText(RunState& state, const std::string& text) {
    // A path or password that does not fit is refused, never cut.
    if (text.size() >= kTextArgSize || text.find('\0') != std::string::npos) {
        Logger::instance().log(0, "Text parameter longer than %zu characters refused",
                               kTextArgSize - 1);
        return false;
    }
    std::memcpy(state.options.textArg, text.c_str(), text.size() + 1);
    return true;
}

// A sensor is addressed by node IDs 1 to 6; anything else names no sensor.
bool setSensorNode(RunState& state, const char* member, int32_t node) {
    if (node < 1 || node > 6) {
        Logger::instance().log(0, "Request refused: \"%s\" is %d; accepted is a sensor from 1 to 6",
                               member, node);
        return false;
    }
    state.options.numArg1 = node;
    return true;
}

// The update's devices: the controller, or the sensors of a mask of bits 0 to 5 with one set.
bool firmwareMask(const FirmwareUpdateMessage& update, uint32_t& mask) {
    Logger& log = Logger::instance();
    if (update.target != "controller" && update.target != "sensors") {
        log.log(0, "Request refused: \"target\" is %s; accepted is \"controller\" or \"sensors\"",
                quotedValue(update.target).c_str());
        return false;
    }
    // Bits outside the six are refused for the controller too, so 64 fails with either target. A
    // mask of 0 is refused only for "sensors".
    if (update.sensorsMask > kAllSensorsMask ||
        (update.target == "sensors" && update.sensorsMask == 0)) {
        log.log(0,
                "Request refused: \"sensorsMask\" is %lu; accepted is a mask of sensor bits 0 to 5 "
                "(1 to 63), with at least one bit for \"sensors\"",
                static_cast<unsigned long>(update.sensorsMask));
        return false;
    }
    // Mask 0 stands for the controller itself, which is why "sensors" with no bit set must not get
    // this far.
    mask = update.targetsController() ? 0u : update.effectiveSensorMask();
    return true;
}

void setAction(RunState& state, ActionCode action) {
    state.options.action = static_cast<int>(action);
}

// The match is exact, including case. maskTextually has its own list of the same keys, so a new
// secret key must be added in both places.
bool isSecretKey(const std::string& key) {
    return key == "password" || key == "new_password";
}

// Changes the tree in place and calls itself once per nesting level, which is why the caller
// checks the depth first.
void maskTree(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(it.key()) && it->is_string()) {
                *it = maskSecret(it->get<std::string>());
            } else {
                maskTree(*it);
            }
        }
    } else if (value.is_array()) {
        for (nlohmann::json& element : value) {
            maskTree(element);
        }
    }
}

// For text that is not valid JSON: blanks out the string after every "password" or
// "new_password" key, escapes and all, up to its closing quote or the end of the text.
std::string maskTextually(const std::string& text) {
    std::string masked;
    size_t i = 0;
    while (i < text.size()) {
        size_t keyEnd = std::string::npos;
        for (const char* key : {"\"password\"", "\"new_password\""}) {
            // The opening quote is part of the key, so "password" does not match inside
            // "new_password". Near the end of the text compare sees a shorter piece, which cannot
            // match.
            if (text.compare(i, std::strlen(key), key) == 0) {
                keyEnd = i + std::strlen(key);
            }
        }
        if (keyEnd == std::string::npos) {
            masked.push_back(text[i++]);
            continue;
        }
        size_t j = keyEnd;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' ||
                                   text[j] == '\n' || text[j] == ':')) {
            ++j;
        }
        masked.append(text, i, j - i);
        // No string follows, so copying resumes at j. That lies past the key, so the loop always
        // moves forward.
        if (j >= text.size() || text[j] != '"') {
            i = j;
            continue;
        }
        size_t k = j + 1;
        while (k < text.size() && text[k] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string: the value "a\"b" is blanked out whole. After a trailing backslash k may pass
            // the end by one, which the < tests of both loops allow for.
            k += text[k] == '\\' ? 2 : 1;
        }
        // The number of stars is fixed, so the length of the password does not show.
        masked += "\"********";
        i = k;  // the closing quote, if any, is copied by the loop
    }
    return masked;
}

}  // namespace

std::string maskRequestPasswords(const std::string& text) {
    // Text too deep to walk is masked as text (and refused as a request).
    if (!jsonDepthWithin(text)) {
        return maskTextually(text);
    }
    // With exceptions turned off, invalid text gives a discarded value instead of a throw.
    nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
    if (tree.is_discarded()) {
        return maskTextually(text);
    }
    maskTree(tree);
    return dumpCompact(tree);
}

// The first cast that fits wins, so a message type derived from another has to be tested before
// its base. The request stays owned by the state; the pointers here only borrow it.
bool selectRequestAction(RunState& state) {
    Logger& log = Logger::instance();
    InputMessage* request = state.request.get();
    if (request == nullptr) {
        return false;
    }
    if (dynamic_cast<GetConfigurationMessage*>(request) != nullptr) {
        log.log(1, "Configuration been asked");
        setAction(state, ActionCode::ReadConfiguration);
    } else if (auto* info = dynamic_cast<ControllerInfoMessage*>(request)) {
        log.log(1, "Controller identity asked");
        setAction(state, ActionCode::Identify);
        state.options.withCommits = info->commits;
    } else if (dynamic_cast<DiffConfigurationMessage*>(request) != nullptr) {
        // Before the set: a diff's message is a configuration message too.
        log.log(1, "Configuration to compare");
        setAction(state, ActionCode::DiffConfiguration);
    } else if (dynamic_cast<SetConfigurationMessage*>(request) != nullptr) {
        log.log(1, "Configuration been set");
        setAction(state, ActionCode::WriteConfiguration);
    } else if (auto* assign = dynamic_cast<SetSensorIdMessage*>(request)) {
        log.log(1, "Setting sensor id ");
        setAction(state, ActionCode::AssignNodeId);
        return setSensorNode(state, "new_sensor_id", assign->newSensorId);
    } else if (dynamic_cast<ResetSensorsIdMessage*>(request) != nullptr) {
        log.log(1, "Resetting sensors id");
        setAction(state, ActionCode::ClearNodeIds);
    } else if (auto* test = dynamic_cast<SensorTestMessage*>(request)) {
        log.log(1, "Sensor test");
        setAction(state, ActionCode::SensorTest);
        return setSensorNode(state, "sensor_id", test->sensorId);
    } else if (auto* check = dynamic_cast<PasswordCheckMessage*>(request)) {
        log.log(1, "Checking password %s", maskSecret(check->password));
        setAction(state, ActionCode::CheckPassword);
        return setText(state, check->password);
    } else if (auto* change = dynamic_cast<PasswordSetMessage*>(request)) {
        log.log(1, "Setting password %s", maskSecret(change->newPassword));
        setAction(state, ActionCode::ChangePassword);
        return setText(state, change->newPassword);
    } else if (auto* download = dynamic_cast<DownloadLogMessage*>(request)) {
        log.log(1, "Downloading log at %s", download->file.c_str());
        setAction(state, ActionCode::DownloadDiagnosticLog);
        return setText(state, download->file);
    } else if (dynamic_cast<GetConfigurationsLogMessage*>(request) != nullptr) {
        log.log(1, "Getting configurations log");
        setAction(state, ActionCode::DownloadConfigurationLog);
    } else if (dynamic_cast<FactoryResetMessage*>(request) != nullptr) {
        log.log(1, "Factory reset in progress");
        setAction(state, ActionCode::FactoryReset);
    } else if (dynamic_cast<GetStatusMessage*>(request) != nullptr) {
        log.log(1, "Get status message");
        setAction(state, ActionCode::ReadStatus);
    } else if (dynamic_cast<ValidationMessage*>(request) != nullptr) {
        log.log(1, "Validation message");
        setAction(state, ActionCode::Validation);
    } else if (auto* update = dynamic_cast<FirmwareUpdateMessage*>(request)) {
        log.log(1, "FW update message %s -- %s", update->file.c_str(), update->target.c_str());
        uint32_t mask = 0;
        // Checked before the action is set, so a refused target or mask leaves the options
        // untouched. A refused file path further down comes after the action and mask were stored.
        if (!firmwareMask(*update, mask)) {
            return false;
        }
        log.log(1, update->targetsController() ? "Controller mask %lu" : "Sensor mask %lu",
                static_cast<unsigned long>(mask));
        setAction(state, ActionCode::UpdateFirmware);
        // The sensor actions keep a node number in numArg1, the update a bit mask: sensor 3 is 3
        // there, but bit 2, value 4, here.
        state.options.numArg1 = static_cast<int32_t>(mask);
        return setText(state, update->file);
    } else if (dynamic_cast<VersionGetMessage*>(request) != nullptr) {
        log.log(1, "Version message");
        setAction(state, ActionCode::ReadVersion);
    } else if (auto* blink = dynamic_cast<BlinkSensorMessage*>(request)) {
        log.log(1, "Blink sensor %d", blink->sensorId);
        setAction(state, ActionCode::BlinkSensor);
        return setSensorNode(state, "sensor_id", blink->sensorId);
    } else {
        // A message type without a branch is turned down without a log line, as is a missing
        // request above.
        return false;
    }
    return true;
}

}  // namespace srx
