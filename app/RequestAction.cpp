/*
 * Turns a parsed JSON request into the action and arguments the run will use, and prepares the
 * request's text for the log. A table ties each request message type to an action and to a
 * function that logs one line and copies what the message carries into the run's options. Lookups
 * by message or by name consult the same table but take nothing, so they can ask which action is
 * meant without touching the run. Selection checks arguments before it sets the action, and its
 * false result makes the caller answer with a refusal. Masking is separate and works from the raw
 * text, before the request is parsed into a message.
 */
#include "app/RequestAction.h"

#include <cstring>
#include <memory>
#include <typeinfo>

#include "util/JsonText.h"
#include "util/Logger.h"

namespace srx {

namespace {

// Bits 0 to 5, one for each of the six sensors: 0x3F is 63, the largest mask accepted.
constexpr uint32_t kAllSensorsMask = 0x3F;

bool setText(RunState& state, const std::string& text) {
    // A path or password that does not fit is refused, never cut.
    if (text.size() >= kTextArgSize || text.find('\0') != std::string::npos) {
        Logger::instance().log(0, "Text parameter longer than %zu characters refused",
                               kTextArgSize - 1);
        return false;
    }
    // The copy includes the terminating null, so the check above must keep size() at kTextArgSize
    // - 1 or less. An embedded null is refused there because readers of textArg as a C string
    // would stop at it.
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
    // The upper bound holds for both targets: a mask of 64 (bit 6) is refused even for
    // "controller". A mask of 0 is refused only for "sensors", where it would select no device.
    if (update.sensorsMask > kAllSensorsMask ||
        (update.target == "sensors" && update.sensorsMask == 0)) {
        log.log(0,
                "Request refused: \"sensorsMask\" is %lu; accepted is a mask of sensor bits 0 to 5 "
                "(1 to 63), with at least one bit for \"sensors\"",
                static_cast<unsigned long>(update.sensorsMask));
        return false;
    }
    // For the controller the mask handed on is 0, which takeFirmwareUpdate stores in numArg1 in
    // place of a sensor mask.
    mask = update.targetsController() ? 0u : update.effectiveSensorMask();
    return true;
}

void setAction(RunState& state, ActionCode action) {
    state.options.action = static_cast<int>(action);
}

bool isSecretKey(const std::string& key) {
    return key == "password" || key == "new_password";
}

// Masks in place, at any depth, the string values held under a secret key. A secret key whose
// value is an object or array is walked like any other, so strings under secret keys inside it are
// still found. The recursion follows the nesting of the text, which is why maskRequestPasswords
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
        // The quotes are part of what is compared, so "password" cannot match inside
        // "new_password": there an underscore, not a quote, precedes the word.
        for (const char* key : {"\"password\"", "\"new_password\""}) {
            if (text.compare(i, std::strlen(key), key) == 0) {
                keyEnd = i + std::strlen(key);
            }
        }
        if (keyEnd == std::string::npos) {
            masked.push_back(text[i++]);
            continue;
        }
        size_t j = keyEnd;
        // Colons and white space are skipped in any number and order, since the text may be
        // malformed. They are copied out unchanged with the key.
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' ||
                                   text[j] == '\n' || text[j] == ':')) {
            ++j;
        }
        masked.append(text, i, j - i);
        // No string follows the key, so there is nothing to blank. Resuming at j, which is past
        // the key, keeps the loop advancing.
        if (j >= text.size() || text[j] != '"') {
            i = j;
            continue;
        }
        size_t k = j + 1;
        while (k < text.size() && text[k] != '"') {
            // An escape is stepped over as a pair, so an escaped quote does not end the value: in
            // "a\"b" the scan goes from a to the backslash, then to b, and stops at the last
            // quote. A backslash that ends the text can carry k one past the end, which both
            // loops' bounds tolerate.
            k += text[k] == '\\' ? 2 : 1;
        }
        // The number of stars is fixed, so the log does not show how long the value was.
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
    // With exceptions turned off, malformed text gives a discarded tree instead of throwing, and
    // the textual masking takes over. Well-formed text is logged as the tree written out again, so
    // its spacing may differ from what was received.
    nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
    if (tree.is_discarded()) {
        return maskTextually(text);
    }
    maskTree(tree);
    return dumpCompact(tree);
}

namespace {

// What a request of each message carries into the run, besides its action: its log line and
// the action's arguments. False when an argument is refused.
template <typename T>
bool is(const InputMessage& request) {
    return typeid(request) == typeid(T);
}

// The cast is unchecked. It holds because a take function is called only from the row whose exact
// type matched the request, so a row must name the same type that its take function casts to.
template <typename T>
T& as(InputMessage& request) {
    return static_cast<T&>(request);
}

bool takeConfigurationGet(RunState&, InputMessage&) {
    Logger::instance().log(1, "Configuration been asked");
    return true;
}

bool takeControllerInfo(RunState& state, InputMessage& request) {
    Logger::instance().log(1, "Controller identity asked");
    state.options.withCommits = as<ControllerInfoMessage>(request).commits;
    return true;
}

bool takeConfigurationDiff(RunState&, InputMessage&) {
    Logger::instance().log(1, "Configuration to compare");
    return true;
}

bool takeConfigurationSet(RunState&, InputMessage&) {
    Logger::instance().log(1, "Configuration been set");
    return true;
}

bool takeSensorAssign(RunState& state, InputMessage& request) {
    Logger::instance().log(1, "Setting sensor id ");
    return setSensorNode(state, "new_sensor_id", as<SetSensorIdMessage>(request).newSensorId);
}

bool takeSensorsReset(RunState&, InputMessage&) {
    Logger::instance().log(1, "Resetting sensors id");
    return true;
}

bool takeSensorTest(RunState& state, InputMessage& request) {
    Logger::instance().log(1, "Sensor test");
    return setSensorNode(state, "sensor_id", as<SensorTestMessage>(request).sensorId);
}

// The password to check goes into textArg, apart from the session password in options.password.
// The run later compares the two, to see whether opening the session has already verified this
// one.
bool takePasswordCheck(RunState& state, InputMessage& request) {
    const std::string& password = as<PasswordCheckMessage>(request).password;
    Logger::instance().log(1, "Checking password %s", maskSecret(password));
    return setText(state, password);
}

bool takePasswordChange(RunState& state, InputMessage& request) {
    const std::string& password = as<PasswordSetMessage>(request).newPassword;
    Logger::instance().log(1, "Setting password %s", maskSecret(password));
    return setText(state, password);
}

bool takeLogDownload(RunState& state, InputMessage& request) {
    const std::string& file = as<DownloadLogMessage>(request).file;
    Logger::instance().log(1, "Downloading log at %s", file.c_str());
    return setText(state, file);
}

bool takeConfigurationsLog(RunState&, InputMessage&) {
    Logger::instance().log(1, "Getting configurations log");
    return true;
}

bool takeFactoryReset(RunState&, InputMessage&) {
    Logger::instance().log(1, "Factory reset in progress");
    return true;
}

bool takeStatusGet(RunState&, InputMessage&) {
    Logger::instance().log(1, "Get status message");
    return true;
}

bool takeValidation(RunState&, InputMessage&) {
    Logger::instance().log(1, "Validation message");
    return true;
}

// The devices are judged before the path. If the path is then refused, numArg1 has already been
// written, but the action is not set and the caller ends the run with a refusal.
bool takeFirmwareUpdate(RunState& state, InputMessage& request) {
    Logger& log = Logger::instance();
    const FirmwareUpdateMessage& update = as<FirmwareUpdateMessage>(request);
    log.log(1, "FW update message %s -- %s", update.file.c_str(), update.target.c_str());
    uint32_t mask = 0;
    if (!firmwareMask(update, mask)) {
        return false;
    }
    log.log(1, update.targetsController() ? "Controller mask %lu" : "Sensor mask %lu",
            static_cast<unsigned long>(mask));
    state.options.numArg1 = static_cast<int32_t>(mask);
    return setText(state, update.file);
}

bool takeVersionGet(RunState&, InputMessage&) {
    Logger::instance().log(1, "Version message");
    return true;
}

bool takeBlinkSensor(RunState& state, InputMessage& request) {
    const int32_t sensor = as<BlinkSensorMessage>(request).sensorId;
    Logger::instance().log(1, "Blink sensor %d", sensor);
    return setSensorNode(state, "sensor_id", sensor);
}

// One row per request message: the action it runs, and what it carries into the run. A message
// is matched by its exact type (a diff's message derives from the set's).
struct RequestRow {
    bool (*matches)(const InputMessage& request);
    ActionCode action;
    bool (*take)(RunState& state, InputMessage& request);
};

// Because types are matched exactly, the order of the rows does not matter as long as no type
// appears twice. A new request message needs a row here, or it is answered as an unknown command
// even though it parsed.
const RequestRow kRequestRows[] = {
    {is<GetConfigurationMessage>, ActionCode::ReadConfiguration, takeConfigurationGet},
    {is<ControllerInfoMessage>, ActionCode::Identify, takeControllerInfo},
    {is<DiffConfigurationMessage>, ActionCode::DiffConfiguration, takeConfigurationDiff},
    {is<SetConfigurationMessage>, ActionCode::WriteConfiguration, takeConfigurationSet},
    {is<SetSensorIdMessage>, ActionCode::AssignNodeId, takeSensorAssign},
    {is<ResetSensorsIdMessage>, ActionCode::ClearNodeIds, takeSensorsReset},
    {is<SensorTestMessage>, ActionCode::SensorTest, takeSensorTest},
    {is<PasswordCheckMessage>, ActionCode::CheckPassword, takePasswordCheck},
    {is<PasswordSetMessage>, ActionCode::ChangePassword, takePasswordChange},
    {is<DownloadLogMessage>, ActionCode::DownloadDiagnosticLog, takeLogDownload},
    {is<GetConfigurationsLogMessage>, ActionCode::DownloadConfigurationLog, takeConfigurationsLog},
    {is<FactoryResetMessage>, ActionCode::FactoryReset, takeFactoryReset},
    {is<GetStatusMessage>, ActionCode::ReadStatus, takeStatusGet},
    {is<ValidationMessage>, ActionCode::Validation, takeValidation},
    {is<FirmwareUpdateMessage>, ActionCode::UpdateFirmware, takeFirmwareUpdate},
    {is<VersionGetMessage>, ActionCode::ReadVersion, takeVersionGet},
    {is<BlinkSensorMessage>, ActionCode::BlinkSensor, takeBlinkSensor},
};

const RequestRow* requestRow(const InputMessage& request) {
    for (const RequestRow& row : kRequestRows) {
        if (row.matches(request)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// On false, action keeps the value the caller gave it.
bool requestAction(const InputMessage& request, ActionCode& action) {
    const RequestRow* row = requestRow(request);
    if (row == nullptr) {
        return false;
    }
    action = row->action;
    return true;
}

// Creates a message from the name alone, just to learn its type, and drops it on return. No take
// function runs, so its arguments are neither read nor judged.
bool requestAction(const std::string& name, ActionCode& action) {
    const std::unique_ptr<InputMessage> request = createRequestMessage(name);
    return request != nullptr && requestAction(*request, action);
}

bool selectRequestAction(RunState& state) {
    InputMessage* request = state.request.get();
    const RequestRow* row = request != nullptr ? requestRow(*request) : nullptr;
    if (row == nullptr) {
        return false;
    }
    // Arguments are taken before the action is set, so a refused request leaves options.action as
    // it was.
    if (!row->take(state, *request)) {
        return false;  // refused: the run ends with its refusal
    }
    setAction(state, row->action);
    return true;
}

}  // namespace srx
