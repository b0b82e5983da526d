#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "messages/InputMessage.h"

namespace srx {
namespace {

enum class Outcome { Recognised, None, Throws };

struct RequestCase {
    const char* name;
    std::string text;
    Outcome outcome;
    const std::type_info* type;                       // for Recognised
    std::function<bool(const InputMessage&)> fields;  // for Recognised (may be empty)
};

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, GivesItsClassNoneOrAnError) {
    const RequestCase& c = GetParam();
    switch (c.outcome) {
        case Outcome::Throws:
            EXPECT_ANY_THROW(createInputMessage(c.text.c_str()));
            return;
        case Outcome::None:
            EXPECT_EQ(createInputMessage(c.text.c_str()), nullptr);
            return;
        case Outcome::Recognised: {
            const std::unique_ptr<InputMessage> message = createInputMessage(c.text.c_str());
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(typeid(*message), *c.type);
            if (c.fields) {
                EXPECT_TRUE(c.fields(*message));
            }
            return;
        }
    }
}

template <typename T>
const T& as(const InputMessage& m) {
    return dynamic_cast<const T&>(m);
}

#define REQ(name, text, type, check)                          \
    RequestCase {                                             \
        name, text, Outcome::Recognised, &typeid(type), check \
    }
#define NONE(name, text)                            \
    RequestCase {                                   \
        name, text, Outcome::None, nullptr, nullptr \
    }
#define THROWS(name, text)                            \
    RequestCase {                                     \
        name, text, Outcome::Throws, nullptr, nullptr \
    }

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(
        REQ("status", R"({"cmd":"status_get"})", GetStatusMessage,
            [](const InputMessage& m) { return m.command == "status_get" && m.password.empty(); }),
        REQ("allFourteen1", R"({"cmd":"controller_cfg_get"})", GetConfigurationMessage, nullptr),
        REQ("allFourteen2", R"({"cmd":"controller_cfg_set","params":{}})", SetConfigurationMessage,
            [](const InputMessage& m) {
                return as<SetConfigurationMessage>(m).configuration.empty();
            }),
        REQ("allFourteen3", R"({"cmd":"sensors_id_reset"})", ResetSensorsIdMessage, nullptr),
        REQ("allFourteen4", R"({"cmd":"password_check","password":"pw"})", PasswordCheckMessage,
            [](const InputMessage& m) { return m.password == "pw"; }),
        REQ("allFourteen5", R"({"cmd":"password_change","params":{"new_password":"n"}})",
            PasswordSetMessage,
            [](const InputMessage& m) { return as<PasswordSetMessage>(m).newPassword == "n"; }),
        REQ("allFourteen6", R"({"cmd":"log_download","params":{"file":"/tmp/x"}})",
            DownloadLogMessage,
            [](const InputMessage& m) { return as<DownloadLogMessage>(m).file == "/tmp/x"; }),
        REQ("allFourteen7", R"({"cmd":"configurations_log_get"})", GetConfigurationsLogMessage,
            nullptr),
        REQ("allFourteen8", R"({"cmd":"system_validation"})", ValidationMessage, nullptr),
        REQ("factoryResetDefault", R"({"cmd":"factory_reset"})", FactoryResetMessage,
            [](const InputMessage& m) { return as<FactoryResetMessage>(m).full; }),
        REQ("factoryResetFalse", R"({"cmd":"factory_reset","params":{"full":false}})",
            FactoryResetMessage,
            [](const InputMessage& m) { return !as<FactoryResetMessage>(m).full; }),
        NONE("factoryResetMissingFull", R"({"cmd":"factory_reset","params":{}})"),
        THROWS("factoryResetFullString", R"({"cmd":"factory_reset","params":{"full":"yes"}})"),
        NONE("caseDiffers", R"({"cmd":"Status_get"})"),
        NONE("trailingBlank", R"({"cmd":"status_get "})"),
        NONE("array", R"([{"cmd":"status_get"}])"), NONE("string", R"("status_get")"),
        NONE("number", "42"), NONE("noCmd", R"({"password":"x"})"),
        THROWS("cmdNotString", R"({"cmd":1})"), THROWS("malformed", R"({"cmd":"status_get")"),
        THROWS("empty", ""), THROWS("textAfterValue", R"({"cmd":"status_get"} {})"),
        REQ("paramsIgnored", R"({"cmd":"status_get","params":42})", GetStatusMessage, nullptr),
        REQ("otherMembers", R"({"cmd":"status_get","x":[1],"Password":5})", GetStatusMessage,
            [](const InputMessage& m) { return m.password.empty(); }),
        REQ("nullPassword", R"({"cmd":"status_get","password":null})", GetStatusMessage,
            [](const InputMessage& m) { return m.password.empty(); }),
        THROWS("numberPassword", R"({"cmd":"status_get","password":12})"),
        REQ("assignWithoutParams", R"({"cmd":"sensor_assign_id"})", SetSensorIdMessage,
            [](const InputMessage& m) { return as<SetSensorIdMessage>(m).newSensorId == -1; }),
        NONE("assignEmptyParams", R"({"cmd":"sensor_assign_id","params":{}})"),
        REQ("assignDigit", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"7"}})",
            SetSensorIdMessage,
            [](const InputMessage& m) { return as<SetSensorIdMessage>(m).newSensorId == 7; }),
        REQ("assignBlanksAndLetters",
            R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"  7abc"}})", SetSensorIdMessage,
            [](const InputMessage& m) { return as<SetSensorIdMessage>(m).newSensorId == 7; }),
        REQ("assignNegative", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"-3"}})",
            SetSensorIdMessage,
            [](const InputMessage& m) { return as<SetSensorIdMessage>(m).newSensorId == -3; }),
        REQ("assignHex", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"0x12"}})",
            SetSensorIdMessage,
            [](const InputMessage& m) { return as<SetSensorIdMessage>(m).newSensorId == 0; }),
        THROWS("assignNumber", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":7}})"),
        THROWS("assignNoDigits", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"abc"}})"),
        THROWS("assignTooBig",
               R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2147483648"}})"),
        REQ("assignSmallest",
            R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"-2147483648"}})",
            SetSensorIdMessage,
            [](const InputMessage& m) {
                return as<SetSensorIdMessage>(m).newSensorId == INT32_MIN;
            }),
        REQ("blinkFloat", R"({"cmd":"blink_sensor","params":{"sensor_id":3.9}})",
            BlinkSensorMessage,
            [](const InputMessage& m) { return as<BlinkSensorMessage>(m).sensorId == 3; }),
        REQ("blinkTrue", R"({"cmd":"blink_sensor","params":{"sensor_id":true}})",
            BlinkSensorMessage,
            [](const InputMessage& m) { return as<BlinkSensorMessage>(m).sensorId == 1; }),
        REQ("blinkDefault", R"({"cmd":"blink_sensor"})", BlinkSensorMessage,
            [](const InputMessage& m) { return as<BlinkSensorMessage>(m).sensorId == -1; }),
        THROWS("blinkString", R"({"cmd":"blink_sensor","params":{"sensor_id":"3"}})"),
        THROWS("blinkNullParams", R"({"cmd":"blink_sensor","params":null})"),
        THROWS("blinkHugeFloat", R"({"cmd":"blink_sensor","params":{"sensor_id":[1e300]}})"),
        THROWS("blinkHugeFloatNumber", R"({"cmd":"blink_sensor","params":{"sensor_id":-1e300}})"),
        THROWS("blinkIdCutTo32Bits", R"({"cmd":"blink_sensor","params":{"sensor_id":4294967297}})"),
        THROWS(
            "maskBeyond32Bits",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":4294967296}})"),
        THROWS("cmdTwice", R"({"cmd":"status_get","cmd":"factory_reset"})"),
        THROWS("paramTwice", R"({"cmd":"blink_sensor","params":{"sensor_id":1,"sensor_id":2}})"),
        THROWS("sensorKeyTwice",
               R"({"cmd":"controller_cfg_set","params":{"sensors":[{"id":1,"x":0,"x":10}]}})"),
        NONE("sensorTestWithoutTimeout", R"({"cmd":"sensor_test","params":{"sensor_id":2}})"),
        REQ("sensorTest", R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":30}})",
            SensorTestMessage,
            [](const InputMessage& m) {
                return as<SensorTestMessage>(m).sensorId == 2 &&
                       as<SensorTestMessage>(m).timeout == 30;
            }),
        REQ("maskAllBits",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":4294967295}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                return as<FirmwareUpdateMessage>(m).effectiveSensorMask() == 0xFFFFFFFFu;
            }),
        REQ("maskMinusOne",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":-1}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                return as<FirmwareUpdateMessage>(m).sensorsMask == 0xFFFFFFFFu;
            }),
        REQ("sensorsWithoutMask",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors"}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                const auto& u = as<FirmwareUpdateMessage>(m);
                return u.effectiveSensorMask() == 0 && !u.targetsController();
            }),
        REQ("targetCaseDiffers",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"Sensors","sensorsMask":5}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                return as<FirmwareUpdateMessage>(m).effectiveSensorMask() == 0;
            }),
        REQ("targetController",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"controller","sensorsMask":5}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) { return as<FirmwareUpdateMessage>(m).targetsController(); }),
        NONE("firmwareWithoutTarget", R"({"cmd":"firmware_update","params":{"file":"f"}})"),
        THROWS("configNotObject", R"({"cmd":"controller_cfg_set","params":[1]})")),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(Request, ZeroByteEndsTheText) {
    const std::string text("{\"cmd\":\"status_get\"}\0 garbage", 29);
    EXPECT_NE(createInputMessage(text.c_str()), nullptr);
    EXPECT_EQ(createInputMessage(nullptr), nullptr);
}

TEST(Request, TypeErrorsUseTheLibrarysWording) {
    try {
        createInputMessage(R"({"cmd":"blink_sensor","params":{"sensor_id":"3"}})");
        FAIL() << "no error";
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_EQ(e.id, 302);
        EXPECT_NE(std::string(e.what()).find("type must be number, but is string"),
                  std::string::npos);
    }
    try {
        parseDecimalId("x");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
    EXPECT_THROW(parseDecimalId("-2147483649"), std::out_of_range);
    EXPECT_THROW(parseDecimalId("99999999999999999999999999"), std::out_of_range);
}

}  // namespace
}  // namespace srx
