/*
 * Turns the text of one JSON request into a typed message object, or into a refusal that says why.
 * createInputMessage reads "cmd", picks the class from a table, and lets that object read the text
 * again through InputMessage::parse, which checks the envelope first and then hands "params" to
 * the class's own parseParams. Bad input leaves by two routes: a false result with refusal and
 * refusalReason set on the message, or an exception for broken JSON and for numbers too wide to
 * hold. readRequestEnvelope stands apart from this path and swallows those exceptions, so that a
 * refused request can still be answered under its own id.
 */
#include "messages/InputMessage.h"

#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/ConfigurationKeys.h"
#include "config/JsonNumber.h"
#include "util/JsonText.h"

namespace srx {

namespace {

using Json = nlohmann::json;

// One instance per message class gives each a plain function of the same signature, which is what
// lets the table below hold them as ordinary function pointers.
template <typename T>
std::unique_ptr<InputMessage> make() {
    return std::unique_ptr<InputMessage>(new T());
}

// A row of the request table: the exact "cmd" text and the function that makes its empty message.
struct RequestName {
    const char* name;
    std::unique_ptr<InputMessage> (*create)();
};

// The single list of accepted requests: createRequestMessage looks names up here and requestNames
// reports them in this order, so a new request class is unreachable through "cmd" until it has a
// row. "cancel" has none, so createInputMessage refuses it as an unknown name.
const RequestName kRequests[] = {
    {"controller_cfg_get", &make<GetConfigurationMessage>},
    {"controller_cfg_set", &make<SetConfigurationMessage>},
    {"sensor_assign_id", &make<SetSensorIdMessage>},
    {"sensors_id_reset", &make<ResetSensorsIdMessage>},
    {"password_check", &make<PasswordCheckMessage>},
    {"password_change", &make<PasswordSetMessage>},
    {"log_download", &make<DownloadLogMessage>},
    {"configurations_log_get", &make<GetConfigurationsLogMessage>},
    {"factory_reset", &make<FactoryResetMessage>},
    {"status_get", &make<GetStatusMessage>},
    {"firmware_update", &make<FirmwareUpdateMessage>},
    {"blink_sensor", &make<BlinkSensorMessage>},
    {"sensor_test", &make<SensorTestMessage>},
    {"system_validation", &make<ValidationMessage>},
    {"version_get", &make<VersionGetMessage>},
    {"controller_info_get", &make<ControllerInfoMessage>},
    {"controller_cfg_diff", &make<DiffConfigurationMessage>},
};

// Both reads of a request and the envelope read go through here, so they agree on what counts as
// valid JSON. Errors are raised, not returned.
Json parseStrict(const char* text) {
    return parseStrictJson(text);
}

// Gives false every time, so that a check can record its reason and leave its caller in one return
// statement. This one is for requests that are not understood: a member unknown, missing or of the
// wrong type.
bool refuse(InputMessage& message, const std::string& why) {
    message.refusal = why;
    message.refusalReason = FailureReason::NotUnderstood;
    return false;
}

// A member of the right type whose value is outside what is accepted.
bool refuseValue(InputMessage& message, const std::string& why) {
    message.refusal = why;
    message.refusalReason = FailureReason::ValueRefused;
    return false;
}

// "\"a\", \"b\" and \"c\"".
std::string nameList(std::initializer_list<const char*> names) {
    std::string text;
    size_t i = 0;
    for (const char* name : names) {
        // The first name gets no separator even when it is also the last, so one name stands
        // alone. For file, target and sensorsMask the separators are none, a comma, then " and ".
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ");
        text += "\"" + std::string(name) + "\"";
        ++i;
    }
    return text;
}

// "params" as an object holding only the named members; absent (null) is refused, since the
// request needs some of them.
bool knownParams(InputMessage& m, const Json& params, std::initializer_list<const char*> names) {
    if (params.is_null()) {
        return refuse(m, "\"params\" is required: \"" + m.command + "\" takes " + nameList(names));
    }
    if (!params.is_object()) {
        return refuse(m, "\"params\" of \"" + m.command + "\" must be an object");
    }
    // Each member is held against the whole list, and the first unknown one ends the reading, so a
    // misspelt optional parameter is reported instead of being silently ignored.
    for (auto it = params.begin(); it != params.end(); ++it) {
        bool known = false;
        for (const char* name : names) {
            known = known || it.key() == name;
        }
        if (!known) {
            return refuse(m, "member \"" + it.key() + "\"" + " of \"params\" is not known to \"" +
                                 m.command + "\", which takes " + nameList(names));
        }
    }
    return true;
}

// A member of params; a required one that is absent refuses the request.
const Json* paramMember(InputMessage& m, const Json& params, const char* name, bool required) {
    const auto it = params.find(name);
    if (it != params.end()) {
        // The pointer leads into params itself and holds only as long as that object does.
        return &*it;
    }
    if (required) {
        refuse(m,
               "\"" + std::string(name) + "\" is required in \"params\" of \"" + m.command + "\"");
    }
    // Null has two meanings: a required member is missing, with the refusal already set, or an
    // optional one was left out, with nothing set. The caller tells them apart by the value it
    // passed for required.
    return nullptr;
}

// A text parameter: a JSON string of first..last bytes without a zero character.
bool textParam(InputMessage& m, const Json& value, const char* name, size_t first, size_t last,
               std::string& out) {
    if (!value.is_string()) {
        return refuse(m, "\"" + std::string(name) + "\" must be a text");
    }
    const std::string text = value.get<std::string>();
    // JSON can carry a zero character as an escape, and std::string keeps it, but code that treats
    // the text as a C string would stop there and see a shorter one.
    if (text.find('\0') != std::string::npos) {
        return refuseValue(m, "\"" + std::string(name) + "\" holds a zero character");
    }
    // The wording fits because callers pass 0 or 1 for first; with 0 this test cannot succeed and
    // an empty text is accepted. None of these refusals quotes the text, which matters because
    // passwords are read here too.
    if (text.size() < first) {
        return refuseValue(m, "\"" + std::string(name) + "\" is empty");
    }
    if (text.size() > last) {
        return refuseValue(
            m, "\"" + std::string(name) + "\" is longer than " + std::to_string(last) + " bytes");
    }
    // Written only after every check has passed, so a refused text leaves the field at its earlier
    // value.
    out = text;
    return true;
}

// A whole-number parameter (a boolean counts as 0 or 1, as the request has always taken it). A
// fraction is refused, never cut: 6.9 would name sensor 6, a mask of 1.9 sensor 1 alone. The
// rule is the configuration's (100.0 is 100).
bool numberParam(InputMessage& m, const Json& value, const char* name) {
    if (!value.is_number() && !value.is_boolean()) {
        return refuse(m, "\"" + std::string(name) + "\" must be a number");
    }
    // Only the form of the number matters here, so whole is dropped; the caller converts the JSON
    // value itself, with its own range check where it has one.
    int64_t whole = 0;
    if (numberForm(value, whole) == NumberForm::Fraction) {
        return refuseValue(m, "\"" + std::string(name) + "\" is " + quotedValue(value) +
                                  ", a fraction; accepted is a whole number");
    }
    return true;
}

// A node ID that does not fit in 32 bits would be cut to one that may name a sensor.
int32_t sensorIdFrom(const Json& value) {
    // This raises instead of setting a refusal, so the error passes through parseParams, parse and
    // createInputMessage up to whoever asked for the message.
    if (!jsonNumberWithin(value, INT32_MIN, INT32_MAX)) {
        throw std::out_of_range("\"sensor_id\" does not fit in 32 bits");
    }
    return jsonToInteger32(value);
}

// A path the action writes or reads: at most 127 bytes, the room of the action's text argument.
constexpr size_t kMaxPathBytes = 127;

size_t characterCount(const std::string& utf8) {
    size_t count = 0;
    for (const char c : utf8) {
        // UTF-8 continuation bytes have the top bits 10 and are skipped, so only the first byte of
        // each character counts. The two bytes C3 A9 make one character: C3 masks to C0 and
        // counts, A9 masks to 80 and does not.
        count += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
    }
    return count;
}

// "id": a text of at most 64 characters, or an integer that every host's JSON numbers hold
// exactly (within 2^53 - 1 either side; 5.0 is 5). Anything else refuses the request.
bool readId(InputMessage& m, const Json& value) {
    if (value.is_string()) {
        if (characterCount(value.get<std::string>()) > kMaxIdCharacters) {
            return refuseValue(
                m, "\"id\" is longer than " + std::to_string(kMaxIdCharacters) + " characters");
        }
        m.id = value;
        return true;
    }
    const std::string range = "; accepted is a whole number from -" +
                              std::to_string(kMaxIdInteger) + " to " +
                              std::to_string(kMaxIdInteger) + ", or a text";
    // Must come before the is_number_integer test, which is also true for unsigned values. Read as
    // int64_t, 18446744073709551615 would turn into -1 and pass the range check.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(kMaxIdInteger)) {
            return refuseValue(m, "\"id\" is " + quotedValue(value) + range);
        }
        m.id = value.get<uint64_t>();
        return true;
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < -kMaxIdInteger || v > kMaxIdInteger) {
            return refuseValue(m, "\"id\" is " + quotedValue(value) + range);
        }
        m.id = v;
        return true;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Tested before the range so that 1.5 is reported as a fraction.
        if (std::trunc(d) != d) {
            return refuseValue(m, "\"id\" is " + quotedValue(value) + ", a fraction" + range);
        }
        // The limit 2^53 - 1 is exact as a double, so the comparison does not round, and whatever
        // passes it fits the cast to int64_t below.
        if (std::fabs(d) > static_cast<double>(kMaxIdInteger)) {
            return refuseValue(m, "\"id\" is " + quotedValue(value) + range);
        }
        // Stored as an integer, so an id given as 5.0 is held as 5 from here on.
        m.id = static_cast<int64_t>(d);
        return true;
    }
    return refuse(m, "\"id\" must be a text or a whole number");
}

// "wait_ms": whole milliseconds from 0 to a minute (5.0 is 5); a fraction or a value outside is
// refused as a value, anything but a number as not understood.
bool readWait(InputMessage& m, const Json& value) {
    const std::string accepted = "; accepted is a whole number of milliseconds from 0 to " +
                                 std::to_string(kMaxRequestWaitMs);
    // Stricter than numberParam: true and false are not taken as 1 and 0 here.
    if (!value.is_number()) {
        return refuse(m, "\"wait_ms\" must be a whole number of milliseconds");
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::trunc(d) != d) {
            return refuseValue(m,
                               "\"wait_ms\" is " + quotedValue(value) + ", a fraction" + accepted);
        }
        // The lower bound of 0 also keeps a request from setting -1, the value of waitMs that
        // means the request did not say. Checking before the cast matters, since converting a
        // double outside the int32_t range is undefined.
        if (d < 0 || d > kMaxRequestWaitMs) {
            return refuseValue(m, "\"wait_ms\" is " + quotedValue(value) + accepted);
        }
        m.waitMs = static_cast<int32_t>(d);
        return true;
    }
    if (!jsonNumberWithin(value, 0, kMaxRequestWaitMs)) {
        return refuseValue(m, "\"wait_ms\" is " + quotedValue(value) + accepted);
    }
    m.waitMs = jsonToInteger32(value);
    return true;
}

}  // namespace

// Fills the envelope fields in a fixed order and stops at the first fault, so fields after it keep
// their defaults. A null text gives false without a reason; createInputMessage answers that case
// before it calls this.
bool InputMessage::parse(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const Json request = parseStrict(text);
    if (!request.is_object() || !request.contains("cmd")) {
        return refuse(*this, "the request is not an object with \"cmd\"");
    }
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() != "cmd" && it.key() != "password" && it.key() != "params" &&
            it.key() != "id" && it.key() != "progress" && it.key() != "wait_ms") {
            return refuse(*this, "member \"" + it.key() + "\"" +
                                     " of the request is not known; a request holds \"cmd\", "
                                     "\"password\", \"params\", \"id\", \"progress\" and "
                                     "\"wait_ms\"");
        }
    }
    // Presence alone decides, before the values are read, so a request with a malformed "id" is
    // still marked as speaking the newer protocol.
    speaksNewProtocol =
        request.contains("id") || request.contains("progress") || request.contains("wait_ms");
    const auto idValue = request.find("id");
    if (idValue != request.end() && !readId(*this, *idValue)) {
        return false;
    }
    const auto progressValue = request.find("progress");
    if (progressValue != request.end()) {
        if (!progressValue->is_boolean()) {
            return refuse(*this, "\"progress\" must be true or false");
        }
        progress = progressValue->get<bool>();
    }
    const auto waitValue = request.find("wait_ms");
    if (waitValue != request.end() && !readWait(*this, *waitValue)) {
        return false;
    }
    const Json& cmd = request.at("cmd");
    if (!cmd.is_string()) {
        return refuse(*this, "\"cmd\" must be a text");
    }
    // Has to be set before parseParams runs, because the refusals there quote command.
    command = cmd.get<std::string>();
    const auto pw = request.find("password");
    // A null password is treated like an absent one and leaves the field empty; an empty text is
    // accepted as well.
    if (pw != request.end() && !pw->is_null() &&
        !textParam(*this, *pw, "password", 0, kMaxPasswordBytes, password)) {
        return false;
    }
    const auto params = request.find("params");
    // An absent "params" is passed on as a JSON null, so the parseParams methods cannot tell it
    // from a written null and handle both in one branch.
    return parseParams(params == request.end() ? Json() : *params);
}

bool ParameterlessMessage::parseParams(const Json& params) {
    if (params.is_null() || (params.is_object() && params.empty())) {
        return true;
    }
    if (!params.is_object()) {
        return refuse(*this, "\"" + command +
                                 "\" takes no parameters: give \"params\" as {} or "
                                 "leave it out");
    }
    // The object cannot be empty here, since the first test already accepted {}, so begin() has a
    // member to name.
    return refuse(*this, "member \"" + params.begin().key() + "\"" +
                             " of \"params\" is not known: \"" + command +
                             "\" takes no parameters");
}

// Also serves DiffConfigurationMessage, which inherits it. Unknown keys are looked for before
// fromJson runs, so a refused object never touches configuration.
bool SetConfigurationMessage::parseParams(const Json& params) {
    if (params.is_null()) {
        return refuse(*this,
                      "\"params\" is required: \"" + command + "\" takes the configuration there");
    }
    if (!params.is_object()) {
        return refuse(*this, "\"params\" of \"" + command + "\" must be a configuration object");
    }
    std::string where;
    if (findUnknownConfigurationMember(params, where)) {
        return refuse(*this, where + " is not a configuration key");
    }
    return configuration.fromJson(params);
}

bool ControllerInfoMessage::parseParams(const Json& params) {
    // Has to precede knownParams, which refuses null. With null, or with {}, commits stays false.
    if (params.is_null()) {
        return true;
    }
    if (!knownParams(*this, params, {"commits"})) {
        return false;
    }
    const Json* value = paramMember(*this, params, "commits", false);
    if (value != nullptr) {
        if (!value->is_boolean()) {
            return refuse(*this, "\"commits\" must be true or false");
        }
        commits = value->get<bool>();
    }
    return true;
}

// The ID must come as a JSON text: "12" is read, the number 12 is refused. A text that is no
// decimal number raises from parseDecimalId instead of giving false.
bool SetSensorIdMessage::parseParams(const Json& params) {
    if (!knownParams(*this, params, {"new_sensor_id"})) {
        return false;
    }
    const Json* id = paramMember(*this, params, "new_sensor_id", true);
    if (id == nullptr) {
        return false;
    }
    if (!id->is_string()) {
        return refuse(*this, "\"new_sensor_id\" must be a text holding the node ID");
    }
    newSensorId = parseDecimalId(id->get<std::string>());
    return true;
}

// The lower limit of 1 refuses an empty new password, unlike the envelope's "password", which may
// be empty.
bool PasswordSetMessage::parseParams(const Json& params) {
    if (!knownParams(*this, params, {"new_password"})) {
        return false;
    }
    const Json* value = paramMember(*this, params, "new_password", true);
    // Longer than 32 bytes would be stored and never verified again, locking everyone out.
    return value != nullptr &&
           textParam(*this, *value, "new_password", 1, kMaxPasswordBytes, newPassword);
}

// Only the length and the absence of a zero character are checked; whether the path can be used is
// not looked at here.
bool DownloadLogMessage::parseParams(const Json& params) {
    if (!knownParams(*this, params, {"file"})) {
        return false;
    }
    const Json* value = paramMember(*this, params, "file", true);
    return value != nullptr && textParam(*this, *value, "file", 1, kMaxPathBytes, file);
}

bool FactoryResetMessage::parseParams(const Json& params) {
    if (params.is_null()) {
        return true;  // "full" keeps its default
    }
    if (!knownParams(*this, params, {"full"})) {
        return false;
    }
    // Once "params" is an object, "full" is required: leaving "params" out means a full reset,
    // while {} is refused.
    const Json* value = paramMember(*this, params, "full", true);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        return refuse(*this, "\"full\" must be true or false");
    }
    full = value->get<bool>();
    return true;
}

// "file" and "target" are required and "sensorsMask" is optional, staying 0 when absent. The text
// of "target" is only measured, and may be empty; its meaning comes later from targetsController
// and effectiveSensorMask, which match "controller" and "sensors" exactly. A mask sent with any
// target but "sensors" is therefore read and checked but yields 0.
bool FirmwareUpdateMessage::parseParams(const Json& params) {
    if (!knownParams(*this, params, {"file", "target", "sensorsMask"})) {
        return false;
    }
    const Json* fileValue = paramMember(*this, params, "file", true);
    if (fileValue == nullptr || !textParam(*this, *fileValue, "file", 1, kMaxPathBytes, file)) {
        return false;
    }
    const Json* targetValue = paramMember(*this, params, "target", true);
    if (targetValue == nullptr ||
        !textParam(*this, *targetValue, "target", 0, kMaxPathBytes, target)) {
        return false;
    }
    const Json* mask = paramMember(*this, params, "sensorsMask", false);
    if (mask != nullptr) {
        if (!numberParam(*this, *mask, "sensorsMask")) {
            return false;
        }
        // Refused rather than cut to 32 bits: a cut mask would name other devices.
        if (!jsonNumberWithin(*mask, INT32_MIN, UINT32_MAX)) {
            throw std::out_of_range("\"sensorsMask\" does not fit in 32 bits");
        }
        sensorsMask = jsonToUnsigned32(*mask);
    }
    return true;
}

// Both members are required. sensorId is assigned before "timeout" is looked at, so a false result
// can leave the message half filled; createInputMessage discards it in that case.
bool SensorTestMessage::parseParams(const Json& params) {
    if (!knownParams(*this, params, {"sensor_id", "timeout"})) {
        return false;
    }
    const Json* id = paramMember(*this, params, "sensor_id", true);
    if (id == nullptr || !numberParam(*this, *id, "sensor_id")) {
        return false;
    }
    sensorId = sensorIdFrom(*id);
    const Json* time = paramMember(*this, params, "timeout", true);
    if (time == nullptr || !numberParam(*this, *time, "timeout")) {
        return false;
    }
    timeout = jsonToInteger32(*time);
    return true;
}

bool BlinkSensorMessage::parseParams(const Json& params) {
    if (!knownParams(*this, params, {"sensor_id"})) {
        return false;
    }
    const Json* id = paramMember(*this, params, "sensor_id", true);
    // numberParam goes first so that a wrong type or a fraction gives a worded refusal; only a
    // number too wide for 32 bits goes on to raise in sensorIdFrom.
    if (id == nullptr || !numberParam(*this, *id, "sensor_id")) {
        return false;
    }
    sensorId = sensorIdFrom(*id);
    return true;
}

// Works in three steps: sign, a check that the rest is all digits, then the sum. "-12" sets
// negative, adds up 1 and then 12, and returns -12; "007" gives 7; a lone "+" or an empty text
// raises std::invalid_argument.
int32_t parseDecimalId(const std::string& text) {
    // As strict as the command line's -n: an optional sign and digits, nothing before or after
    // ("1e3", "2,5" and "3abc" name no node).
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
        throw std::invalid_argument("\"new_sensor_id\" is no whole decimal number");
    }
    // The whole text is checked before any digit is added up, so "99999999999x" is reported as no
    // number and not as one out of range.
    for (size_t j = i; j < text.size(); ++j) {
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) {
            throw std::invalid_argument("\"new_sensor_id\" is no whole decimal number");
        }
    }
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Allows one more than INT32_MAX because the sign is applied later: "-2147483648" needs
        // 2147483648 here. Checking after each digit also keeps value far below the int64_t limit,
        // however long the text is.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            throw std::out_of_range("stoi argument out of range");
        }
    }
    if (negative) {
        value = -value;
    }
    // Catches the one positive value the loop lets through: "2147483648" without a minus sign.
    if (value > INT32_MAX || value < INT32_MIN) {
        throw std::out_of_range("stoi argument out of range");
    }
    return static_cast<int32_t>(value);
}

// Makes the file-local readId usable elsewhere; CancelMessage applies it to a probe message to
// check the id it is to cancel. On failure m.id is left as it was.
bool readRequestId(InputMessage& m, const Json& value) {
    return readId(m, value);
}

// Gives defaults, a null id and false, for a null text, broken JSON or anything but an object. The
// members are judged separately: with an invalid "id" the id stays null, yet speaksNewProtocol is
// already true.
RequestEnvelope readRequestEnvelope(const char* text) {
    RequestEnvelope envelope;
    if (text == nullptr) {
        return envelope;
    }
    try {
        const Json request = parseStrict(text);
        if (!request.is_object()) {
            return envelope;
        }
        envelope.speaksNewProtocol =
            request.contains("id") || request.contains("progress") || request.contains("wait_ms");
        const auto id = request.find("id");
        // Only an id the request may carry is carried back.
        GetStatusMessage probe;
        // The probe is there because readId writes into a message and InputMessage is abstract;
        // any parameterless class would do, and its refusal is dropped with it.
        if (id != request.end() && readId(probe, *id)) {
            envelope.id = probe.id;
        }
    } catch (const std::exception&) {
        // Not JSON, or a member named twice: nothing can be carried back.
    }
    return envelope;
}

// Reads the text twice: once here to learn which class "cmd" calls for, and again in that object's
// parse. Both out parameters may be null, and they are written only on a refusal, so after a
// success or an exception they still hold what the caller put there.
std::unique_ptr<InputMessage> createInputMessage(const char* text, std::string* refusal,
                                                 FailureReason* reason) {
    const auto refused = [refusal, reason](const std::string& why,
                                           FailureReason kind = FailureReason::NotUnderstood) {
        if (refusal != nullptr) {
            *refusal = why;
        }
        if (reason != nullptr) {
            *reason = kind;
        }
        return nullptr;
    };
    if (text == nullptr) {
        return refused("no request");
    }
    const Json request = parseStrict(text);
    if (!request.is_object() || !request.contains("cmd")) {
        return refused("the request is not an object with \"cmd\"");
    }
    const Json& cmd = request.at("cmd");
    if (!cmd.is_string()) {
        return refused("\"cmd\" must be a text");
    }
    std::unique_ptr<InputMessage> message = createRequestMessage(cmd.get<std::string>());
    if (message == nullptr) {
        // Named by what it is, not by its text: a request may carry anything there.
        return refused("\"cmd\" names no request of this program");
    }
    if (!message->parse(text)) {
        // The reason is copied out before the message is destroyed on return, so no partly read
        // object reaches the caller.
        return refused(message->refusal, message->refusalReason);
    }
    return message;
}

// Matches the whole name, case included, and makes a new object on each call. Its fields hold
// their defaults, and command is empty until parse fills it.
std::unique_ptr<InputMessage> createRequestMessage(const std::string& name) {
    for (const RequestName& entry : kRequests) {
        if (name == entry.name) {
            return entry.create();
        }
    }
    return nullptr;
}

// Built from the same table the lookup uses, so the list cannot differ from what is accepted.
std::vector<std::string> requestNames() {
    std::vector<std::string> names;
    for (const RequestName& entry : kRequests) {
        names.emplace_back(entry.name);
    }
    return names;
}

}  // namespace srx
