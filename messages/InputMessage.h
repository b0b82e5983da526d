#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/SystemConfiguration.h"
#include "link/FailureReason.h"
#include "link/PasswordStatus.h"

namespace srx {

// One JSON request: {"cmd", "password", "params"}, read strictly: a member the request does not
// know, at any level, refuses it, and so does a missing parameter it needs. The JSON library's
// errors (parse errors, type errors) and the number errors of "new_sensor_id" pass out of parse
// and parseParams; the caller that reads the request turns them into an orderly refusal.
class InputMessage {
  public:
    virtual ~InputMessage() = default;

    // Reads the envelope from the request text and the parameters. False, with refusal saying
    // why, when the request is not complete or names what it does not know.
    bool parse(const char* text);
    // Reads the request's parameters (null when "params" is absent); true when they are complete
    // and known, otherwise false with refusal set.
    virtual bool parseParams(const nlohmann::json& params) = 0;

    std::string command;
    std::string password;
    std::string refusal;  // why parse gave false: the member, and the value unless a password
    // NotUnderstood (a member unknown, missing or of the wrong type) or ValueRefused (of the right
    // type, outside what is accepted): set with refusal.
    FailureReason refusalReason = FailureReason::NotUnderstood;
    // Protocol 1.1: "id", carried back on every line of the run (null when absent), and
    // "progress", asking for progress lines. A request that names either gets 1.1 replies.
    nlohmann::json id;
    bool progress = false;
    bool speaksNewProtocol = false;
    // Protocol 1.2, "wait_ms": how long a busy bridge is waited for (0 to 60000 ms); -1 when the
    // request does not say, which leaves the command line's -wait.
    int32_t waitMs = -1;
};

// What a request asks of every line its run writes, read from its text even when the request
// is refused: its "id" when that is a valid one, and whether it speaks protocol 1.1.
struct RequestEnvelope {
    nlohmann::json id;
    bool speaksNewProtocol = false;
};
RequestEnvelope readRequestEnvelope(const char* text);
// Reads an id by the rules of "id" into m.id; false with m's refusal when it breaks them.
bool readRequestId(InputMessage& m, const nlohmann::json& value);

// "id": a text of at most this many characters, or an integer a double holds exactly.
constexpr size_t kMaxIdCharacters = 64;
constexpr int64_t kMaxIdInteger = 9007199254740991;  // 2^53 - 1
// "wait_ms": at most a minute.
constexpr int32_t kMaxRequestWaitMs = 60000;

// Requests without parameters: "params" absent, null or {}.
class ParameterlessMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
};

class GetConfigurationMessage : public ParameterlessMessage {};
class ResetSensorsIdMessage : public ParameterlessMessage {};
class PasswordCheckMessage : public ParameterlessMessage {};
class GetConfigurationsLogMessage : public ParameterlessMessage {};
class GetStatusMessage : public ParameterlessMessage {};
class ValidationMessage : public ParameterlessMessage {};
// "version_get": which program answers; no link, no password.
class VersionGetMessage : public ParameterlessMessage {};

class SetConfigurationMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    SystemConfiguration configuration;
};

// "controller_cfg_diff": the configuration to compare the controller's with, as "params".
class DiffConfigurationMessage : public SetConfigurationMessage {};

// "controller_info_get": who the controller is; "commits": true adds the newest commit.
class ControllerInfoMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    bool commits = false;
};

class SetSensorIdMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    int32_t newSensorId = -1;
};

class PasswordSetMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    std::string newPassword;
};

class DownloadLogMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    std::string file;
};

class FactoryResetMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    bool full = true;
};

class FirmwareUpdateMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    bool targetsController() const { return target == "controller"; }
    uint32_t effectiveSensorMask() const { return target == "sensors" ? sensorsMask : 0; }
    std::string file;
    std::string target;
    uint32_t sensorsMask = 0;
};

class SensorTestMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    int32_t timeout = 0;  // read but not used by the action
    int32_t sensorId = 0;
};

class BlinkSensorMessage : public InputMessage {
  public:
    bool parseParams(const nlohmann::json& params) override;
    int32_t sensorId = -1;
};

// The request's message, or null when the text is not a recognised, complete request (with the
// reason in refusal when given). May raise the JSON library's exceptions and
// std::invalid_argument / std::out_of_range.
std::unique_ptr<InputMessage> createInputMessage(const char* text, std::string* refusal = nullptr,
                                                 FailureReason* reason = nullptr);

// The empty message of the request named by "cmd", nothing read into it; null when the name is
// no request of this program.
std::unique_ptr<InputMessage> createRequestMessage(const std::string& name);

// Every "cmd" the program accepts, in the order the parser knows them.
std::vector<std::string> requestNames();

// "new_sensor_id": read like strtol in base 10 (blanks, sign, digits, rest ignored); a text
// without digits raises std::invalid_argument, a value outside 32 bits std::out_of_range.
int32_t parseDecimalId(const std::string& text);

}  // namespace srx
