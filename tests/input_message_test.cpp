/*
 * Checks how JSON request text is turned into message objects. A table pairs each request text
 * with the expected result of createInputMessage: an object of an exact class, a null pointer with
 * or without a stated reason, or an exception. One parameterized test body runs for each row and
 * branches on the expected result, and the helper macros fill in the row fields that a given
 * result does not use. Two plain tests after the table cover a zero byte or null pointer as input,
 * and the rules of parseDecimalId, which reads an ID from text. The rows share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "messages/InputMessage.h"

namespace srx {
namespace {

// The three ways a call can end. A null result and an exception are kept apart: {"cmd":1} is
// well-formed JSON and gives null, while text cut off before its closing brace throws. Moving a
// row from one to the other changes what callers must handle.
enum class Outcome { Recognised, None, Throws };

// One row of the table. The macros below initialise it by position, so reordering or inserting a
// field means changing all of them together.
struct RequestCase {
    const char* name;
    // Handed over through c_str(), so a zero byte inside the text would hide everything after it
    // from the parser.
    std::string text;
    Outcome outcome;
    // Points at the object typeid yields, which lives until the program ends, so the row need not
    // own it. Null in the rows that expect no object.
    const std::type_info* type;                       // for Recognised
    std::function<bool(const InputMessage&)> fields;  // for Recognised (may be empty)
    // Compared as a whole string, so any change to the wording of a reason must be made here too.
    // Left empty, the row checks only that the result is null.
    std::string refusal;                              // for None: why (may be empty)
};

// Holds nothing of its own: the row reaches the test body through GetParam(), and googletest
// builds a new fixture object for each row.
class RequestTest : public ::testing::TestWithParam<RequestCase> {};

// Runs once per row. Each branch returns by itself, so exactly one expectation group applies, and
// a new Outcome value needs its own branch, as there is no default to report it.
TEST_P(RequestTest, GivesItsClassNoneOrAnError) {
    const RequestCase& c = GetParam();
    switch (c.outcome) {
        case Outcome::Throws:
            // Accepts an exception of any type, so these rows do not tell a syntax error from a
            // number out of range. The type is pinned only for parseDecimalId, in the last test.
            EXPECT_ANY_THROW(createInputMessage(c.text.c_str()));
            return;
        case Outcome::None: {
            std::string refusal;
            // The optional second argument receives the reason. The result must be null whether or
            // not the row names a reason.
            EXPECT_EQ(createInputMessage(c.text.c_str(), &refusal), nullptr);
            // Rows made with NONE stop at the null check; comparing their empty string would
            // wrongly demand that no reason was given.
            if (!c.refusal.empty()) {
                EXPECT_EQ(refusal, c.refusal);
            }
            return;
        }
        case Outcome::Recognised: {
            const std::unique_ptr<InputMessage> message = createInputMessage(c.text.c_str());
            // ASSERT rather than EXPECT: it leaves the test at once, so the lines below never
            // dereference a null pointer.
            ASSERT_NE(message, nullptr);
            // typeid on the dereferenced pointer gives the class of the actual object, not
            // InputMessage. The match is exact: a class derived from the expected one would fail.
            EXPECT_EQ(typeid(*message), *c.type);
            // Calling an empty std::function throws std::bad_function_call, so rows that pass
            // nullptr as their check must skip the call.
            if (c.fields) {
                EXPECT_TRUE(c.fields(*message));
            }
            return;
        }
    }
}

// Gives a check access to the members of the concrete class. The reference points into the message
// owned by the test body and must not outlive it.
template <typename T>
const T& as(const InputMessage& m) {
    // A cast to a reference throws std::bad_cast on the wrong class instead of yielding null. That
    // can happen here, because a failed type comparison in the test body does not stop the check
    // from running.
    return dynamic_cast<const T&>(m);
}

// A macro because typeid needs the class name itself. The preprocessor splits arguments at commas
// outside parentheses, and braces do not protect them, so a check written as a lambda must not
// contain a bare comma such as "int a, b;". Commas inside string literals are harmless.
#define REQ(name, text, type, check)                              \
    RequestCase {                                                 \
        name, text, Outcome::Recognised, &typeid(type), check, "" \
    }
// For requests that must give null where the reason is not pinned down, for example
// "cmd":"Status_get", which differs from a known command only in case.
#define NONE(name, text)                                \
    RequestCase {                                       \
        name, text, Outcome::None, nullptr, nullptr, "" \
    }
// As NONE, but the reason must match to the last character. An empty reason would silently turn
// the row into a NONE row.
#define REFUSED(name, text, why)                         \
    RequestCase {                                        \
        name, text, Outcome::None, nullptr, nullptr, why \
    }
// For input that must raise an exception: broken JSON, a member given twice, or a number beyond
// its range, such as a sensor_id of 4294967297, which cut to 32 bits would pass for sensor 1.
#define THROWS(name, text)                                \
    RequestCase {                                         \
        name, text, Outcome::Throws, nullptr, nullptr, "" \
    }

// The lambda at the end uses the row's name as the last part of the test name, so names must be
// unique and consist of letters, digits and underscores. Rows often come in pairs around a limit;
// keep both sides when changing one.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(
        REQ("status", R"({"cmd":"status_get"})", GetStatusMessage,
            [](const InputMessage& m) { return m.command == "status_get" && m.password.empty(); }),
        REQ("allFourteen1", R"({"cmd":"controller_cfg_get"})", GetConfigurationMessage, nullptr),
        REQ("allFourteen2", R"({"cmd":"controller_cfg_set","params":{}})", SetConfigurationMessage,
            [](const InputMessage& m) {
                // An empty "params" object is accepted and gives an empty configuration, whereas
                // leaving "params" out is refused in configurationWithoutParams.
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
        REFUSED("factoryResetFullString", R"({"cmd":"factory_reset","params":{"full":"yes"}})",
                "\"full\" must be true or false"),
        NONE("caseDiffers", R"({"cmd":"Status_get"})"),
        NONE("trailingBlank", R"({"cmd":"status_get "})"),
        NONE("array", R"([{"cmd":"status_get"}])"), NONE("string", R"("status_get")"),
        NONE("number", "42"), NONE("noCmd", R"({"password":"x"})"),
        REFUSED("cmdNotString", R"({"cmd":1})", "\"cmd\" must be a text"),
        THROWS("malformed", R"({"cmd":"status_get")"), THROWS("empty", ""),
        THROWS("textAfterValue", R"({"cmd":"status_get"} {})"),
        REFUSED("paramsOfAnotherType", R"({"cmd":"status_get","params":42})",
                "\"status_get\" takes no parameters: give \"params\" as {} or leave it out"),
        REFUSED("paramsUnknownToAParameterlessRequest",
                R"({"cmd":"status_get","params":{"verbose":true}})",
                "member \"verbose\" of \"params\" is not known: \"status_get\" takes no "
                "parameters"),
        REQ("paramsEmpty", R"({"cmd":"status_get","params":{}})", GetStatusMessage, nullptr),
        REQ("paramsNull", R"({"cmd":"sensors_id_reset","params":null})", ResetSensorsIdMessage,
            nullptr),
        REFUSED("otherMembers", R"({"cmd":"status_get","x":[1],"Password":5})",
                "member \"Password\" of the request is not known; a request holds \"cmd\", "
                "\"password\", \"params\", \"id\", \"progress\" and \"wait_ms\""),
        REFUSED("misnamedParams",
                R"({"cmd":"password_change","password":"first","param":{"new_password":"second"}})",
                "member \"param\" of the request is not known; a request holds \"cmd\", "
                "\"password\", \"params\", \"id\", \"progress\" and \"wait_ms\""),
        REFUSED("unknownParameter", R"({"cmd":"blink_sensor","params":{"sensor_id":1,"id":2}})",
                "member \"id\" of \"params\" is not known to \"blink_sensor\", which takes "
                "\"sensor_id\""),
        REFUSED("newPasswordMissing", R"({"cmd":"password_change","password":"first"})",
                "\"params\" is required: \"password_change\" takes \"new_password\""),
        REFUSED("newPasswordEmpty", R"({"cmd":"password_change","params":{"new_password":""}})",
                "\"new_password\" is empty"),
        REFUSED("newPasswordWithZero",
                R"({"cmd":"password_change","params":{"new_password":"a\u0000b"}})",
                "\"new_password\" holds a zero character"),
        REFUSED(
            "newPasswordBeyondWhatCanBeVerified",
            R"({"cmd":"password_change","params":{"new_password":"123456789012345678901234567890123"}})",
            "\"new_password\" is longer than 32 bytes"),
        REQ("newPasswordOfThirtyTwoBytes",
            R"({"cmd":"password_change","params":{"new_password":"12345678901234567890123456789012"}})",
            PasswordSetMessage,
            [](const InputMessage& m) {
                // The longest password accepted: 32 bytes pass, and the 33 bytes of the row before
                // are refused.
                return as<PasswordSetMessage>(m).newPassword.size() == 32;
            }),
        REFUSED("passwordBeyondWhatCanBeVerified",
                R"({"cmd":"status_get","password":"123456789012345678901234567890123"})",
                "\"password\" is longer than 32 bytes"),
        REFUSED("logWithoutFile", R"({"cmd":"log_download"})",
                "\"params\" is required: \"log_download\" takes \"file\""),
        REFUSED("logFileEmpty", R"({"cmd":"log_download","params":{"file":""}})",
                "\"file\" is empty"),
        REFUSED("configurationWithoutParams", R"({"cmd":"controller_cfg_set"})",
                "\"params\" is required: \"controller_cfg_set\" takes the configuration there"),
        REFUSED("configurationKeyMisspelt",
                R"({"cmd":"controller_cfg_set","params":{"num_sensor":1}})",
                "member \"num_sensor\" is not a configuration key"),
        REFUSED(
            "sensorKeyMisspelt",
            R"({"cmd":"controller_cfg_set","params":{"sensors":[{"id":1},{"id":2,"rotaton":3}]}})",
            "member \"rotaton\" of the sensor at position 2 of \"sensors\" is not a "
            "configuration key"),
        REQ("configurationAsRead",
            R"({"cmd":"controller_cfg_set","params":{"checksum":"abcd","scan_depth":1,"controller_id":"AB123","password_set":true,"sensors":[{"id":1,"serial_number":"n.a.","firmware_vers":"1.0"}]}})",
            SetConfigurationMessage, nullptr),
        REQ("nullPassword", R"({"cmd":"status_get","password":null})", GetStatusMessage,
            [](const InputMessage& m) { return m.password.empty(); }),
        REFUSED("numberPassword", R"({"cmd":"status_get","password":12})",
                "\"password\" must be a text"),
        REFUSED("assignWithoutParams", R"({"cmd":"sensor_assign_id"})",
                "\"params\" is required: \"sensor_assign_id\" takes \"new_sensor_id\""),
        REFUSED("assignEmptyParams", R"({"cmd":"sensor_assign_id","params":{}})",
                "\"new_sensor_id\" is required in \"params\" of \"sensor_assign_id\""),
        REQ("assignDigit", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"7"}})",
            SetSensorIdMessage,
            [](const InputMessage& m) { return as<SetSensorIdMessage>(m).newSensorId == 7; }),
        // As strict as -n: nothing before or after the digits.
        THROWS("assignBlanksAndLetters",
               R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"  7abc"}})"),
        THROWS("assignExponent", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"1e3"}})"),
        THROWS("assignList", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2,5"}})"),
        THROWS("assignTrailing", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"3abc"}})"),
        REQ("assignNegative", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"-3"}})",
            SetSensorIdMessage,
            [](const InputMessage& m) { return as<SetSensorIdMessage>(m).newSensorId == -3; }),
        THROWS("assignHex", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"0x12"}})"),
        REFUSED("assignNumber", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":7}})",
                "\"new_sensor_id\" must be a text holding the node ID"),
        THROWS("assignNoDigits", R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"abc"}})"),
        THROWS("assignTooBig",
               R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"2147483648"}})"),
        REQ("assignSmallest",
            R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"-2147483648"}})",
            SetSensorIdMessage,
            [](const InputMessage& m) {
                // The lowest 32-bit value still fits. On the other side, 2147483648 is one above
                // the highest and throws in assignTooBig.
                return as<SetSensorIdMessage>(m).newSensorId == INT32_MIN;
            }),
        // A fraction where a whole number is meant is refused, never cut to the node below.
        REFUSED("blinkFraction", R"({"cmd":"blink_sensor","params":{"sensor_id":6.9}})",
                "\"sensor_id\" is 6.9, a fraction; accepted is a whole number"),
        REFUSED("blinkSmallFraction", R"({"cmd":"blink_sensor","params":{"sensor_id":0.5}})",
                "\"sensor_id\" is 0.5, a fraction; accepted is a whole number"),
        REQ("blinkWholeFloat", R"({"cmd":"blink_sensor","params":{"sensor_id":3.0}})",
            BlinkSensorMessage,
            [](const InputMessage& m) { return as<BlinkSensorMessage>(m).sensorId == 3; }),
        REFUSED("sensorTestIdFraction",
                R"({"cmd":"sensor_test","params":{"sensor_id":2.5,"timeout":30}})",
                "\"sensor_id\" is 2.5, a fraction; accepted is a whole number"),
        REFUSED("sensorTestTimeoutFraction",
                R"({"cmd":"sensor_test","params":{"sensor_id":2,"timeout":30.5}})",
                "\"timeout\" is 30.5, a fraction; accepted is a whole number"),
        REFUSED(
            "maskFraction",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":1.9}})",
            "\"sensorsMask\" is 1.9, a fraction; accepted is a whole number"),
        REFUSED(
            "maskFractionForTheController",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"controller","sensorsMask":0.1}})",
            "\"sensorsMask\" is 0.1, a fraction; accepted is a whole number"),
        REQ("maskWholeFloat",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":3.0}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) { return as<FirmwareUpdateMessage>(m).sensorsMask == 3u; }),
        REQ("blinkTrue", R"({"cmd":"blink_sensor","params":{"sensor_id":true}})",
            BlinkSensorMessage,
            [](const InputMessage& m) { return as<BlinkSensorMessage>(m).sensorId == 1; }),
        NONE("blinkWithoutParams", R"({"cmd":"blink_sensor"})"),
        REFUSED("blinkString", R"({"cmd":"blink_sensor","params":{"sensor_id":"3"}})",
                "\"sensor_id\" must be a number"),
        NONE("blinkNullParams", R"({"cmd":"blink_sensor","params":null})"),
        NONE("blinkArray", R"({"cmd":"blink_sensor","params":{"sensor_id":[1e300]}})"),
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
                // The two values differ, 2 and 30, so a parser that swapped the members would be
                // noticed.
                return as<SensorTestMessage>(m).sensorId == 2 &&
                       as<SensorTestMessage>(m).timeout == 30;
            }),
        REQ("maskAllBits",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":4294967295}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                // 4294967295 is 2^32 - 1, the largest mask that fits; one more throws in
                // maskBeyond32Bits. With the target "sensors" the effective mask equals the given
                // one.
                return as<FirmwareUpdateMessage>(m).effectiveSensorMask() == 0xFFFFFFFFu;
            }),
        REQ("maskMinusOne",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors","sensorsMask":-1}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                // A negative mask is accepted and wraps modulo 2^32, so -1 becomes 4294967295, all
                // bits set.
                return as<FirmwareUpdateMessage>(m).sensorsMask == 0xFFFFFFFFu;
            }),
        REQ("sensorsWithoutMask",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"sensors"}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                const auto& u = as<FirmwareUpdateMessage>(m);
                // A missing mask is no error and selects no sensor, rather than all of them.
                return u.effectiveSensorMask() == 0 && !u.targetsController();
            }),
        REQ("targetCaseDiffers",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"Sensors","sensorsMask":5}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) {
                // The target is compared with case: "Sensors" still yields a message, but its mask
                // of 5 has no effect and 0 comes back.
                return as<FirmwareUpdateMessage>(m).effectiveSensorMask() == 0;
            }),
        REQ("targetController",
            R"({"cmd":"firmware_update","params":{"file":"f","target":"controller","sensorsMask":5}})",
            FirmwareUpdateMessage,
            [](const InputMessage& m) { return as<FirmwareUpdateMessage>(m).targetsController(); }),
        NONE("firmwareWithoutTarget", R"({"cmd":"firmware_update","params":{"file":"f"}})"),
        NONE("configNotObject", R"({"cmd":"controller_cfg_set","params":[1]})")),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(Request, ZeroByteEndsTheText) {
    // The explicit length keeps the zero byte: 20 bytes of JSON, the zero, and 8 bytes of "
    // garbage" make 29. Without it the string would end at the zero and the test would prove
    // nothing.
    const std::string text("{\"cmd\":\"status_get\"}\0 garbage", 29);
    // Text after the value makes the parser throw, as textAfterValue shows, so a non-null result
    // means reading stopped at the zero byte.
    EXPECT_NE(createInputMessage(text.c_str()), nullptr);
    // A null pointer gives a null result, not an exception.
    EXPECT_EQ(createInputMessage(nullptr), nullptr);
}

TEST(Request, NewSensorIdIsAWholeDecimalNumberAndNothingElse) {
    // Includes what strtol-style parsing would let through: a leading blank, and digits followed
    // by other characters, where "3abc" would read as 3. A lone sign and empty text have no digits
    // at all.
    for (const char* text : {"x", " 7", "7 ", "1e3", "2,5", "3abc", "+", ""}) {
        try {
            parseDecimalId(text);
            // Reached only if the call above did not throw. It records the failure without leaving
            // the test, so the remaining texts are still tried.
            ADD_FAILURE() << "no error for \"" << text << "\"";
        } catch (const std::invalid_argument& e) {
            // Only std::invalid_argument is caught, so another exception type would escape and
            // fail the test. EXPECT_STREQ compares the characters; EXPECT_EQ would compare the
            // pointers.
            EXPECT_STREQ(e.what(), "\"new_sensor_id\" is no whole decimal number") << text;
        }
    }
    // A plus sign and leading zeros are allowed.
    EXPECT_EQ(parseDecimalId("+0004"), 4);
    // One below the lowest 32-bit value. The text is a proper number, so the error is
    // out_of_range, not the invalid_argument of the loop above.
    EXPECT_THROW(parseDecimalId("-2147483649"), std::out_of_range);
    // Too large even for 64 bits, so the range check must also hold when a wider intermediate type
    // would overflow.
    EXPECT_THROW(parseDecimalId("99999999999999999999999999"), std::out_of_range);
}

}  // namespace
}  // namespace srx
