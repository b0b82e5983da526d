/*
 * Pins the exact text of the replies and progress lines the program prints, in both the JSON and
 * the plain form. Most tests fill a message, serialise it through one helper and compare the whole
 * string, so a change in member order, spacing or an omitted member fails them. The later tests go
 * through the functions that also print, where the line breaks, the log entry and the fallback for
 * a reply that cannot be serialised are checked.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "harness/VirtualTime.h"
#include "messages/GetConfigurationReplyMessage.h"
#include "messages/GetConfigurationsLogReplyMessage.h"
#include "messages/GetStatusReplyMessage.h"
#include "messages/OutputMessage.h"
#include "messages/UpdateProgressMessage.h"
#include "messages/ValidationReplyMessage.h"

namespace srx {
namespace {

std::string json(OutputMessage& message) {
    std::string text;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string. A failed write is reported and the comparison in the caller
    // still runs.
    EXPECT_TRUE(message.writeJson(text));
    return text;
}

TEST(Replies, PlainSuccessAndUnknownCommand) {
    OutputMessage ok;
    ok.success = true;
    EXPECT_EQ(json(ok), R"({"success":true})");
    // Success is left unset here and comes out as false, so a reply reports failure until it is
    // told otherwise.
    OutputMessage unknown;
    unknown.setErrorCode("unknown-command");
    EXPECT_EQ(json(unknown), R"({"error_code":"unknown-command","success":false})");
}

TEST(Replies, ClickIsWrittenWhenSetEvenIfFalse) {
    OutputMessage test;
    test.success = true;
    // The flag alone decides whether the member is written; click keeps its default, which must
    // show as false instead of being dropped.
    test.hasClick = true;
    EXPECT_EQ(json(test), R"({"click":false,"success":true})");
}

// Members are filled in a different order from the one expected: the output is sorted by name,
// whatever the order of the calls.
TEST(Replies, MembersComeInByteOrder) {
    GetConfigurationReplyMessage reply;
    reply.success = false;
    reply.hasClick = true;
    reply.click = true;
    reply.configHash = "h";
    reply.setErrorCode("set-configuration-error");
    reply.configuration.setUnsigned("num_sensors", 2);
    EXPECT_EQ(json(reply),
              R"({"click":true,"config-hash":"h","error_code":"set-configuration-error",)"
              R"("params":{"num_sensors":2},"success":false})");
}

TEST(Replies, EmptyConfigurationAndNoHashLeaveTheirMembersOut) {
    GetConfigurationReplyMessage reply;
    reply.success = true;
    EXPECT_EQ(json(reply), R"({"success":true})");
}

TEST(Replies, StatusExampleOfMockMode) {
    GetStatusReplyMessage status;
    status.success = true;
    // Each pair is a status code, then a sensor id. Codes 7 and 6 both read as NO ERROR, while 5
    // reads as Signal error.
    status.setStatus(7, {{7, 1}, {6, 2}, {5, 3}});
    EXPECT_EQ(json(status),
              R"({"params":{"controller-status":"NO ERROR","sensors":[{"error":"NO ERROR","id":1},)"
              R"({"error":"NO ERROR","id":2},{"error":"Signal error","id":3}]},"success":true})");
}

TEST(Replies, StatusWithoutSensorsKeepsTheEmptyArray) {
    GetStatusReplyMessage status;
    // A code without a text of its own, such as 12, becomes UNKNOWN ERROR.
    status.setStatus(12, {});
    EXPECT_EQ(json(status),
              R"({"params":{"controller-status":"UNKNOWN ERROR","sensors":[]},"success":false})");
}

TEST(Replies, ValidationReadings) {
    ParamRecord full;
    full.setUnsigned("id", 1);
    full.setUnsigned("distance", 1500);
    full.setBool("alarm", true);
    // An empty record is written as null, so the readings after it would keep their positions in
    // the array.
    ParamRecord none;
    ValidationReplyMessage reply({full, none});
    reply.success = true;
    EXPECT_EQ(
        json(reply),
        R"({"params":{"sensors":[{"alarm":true,"distance":1500,"id":1},null]},"success":true})");
}

TEST(Replies, ConfigurationsLog) {
    GetConfigurationsLogReplyMessage empty;
    empty.success = true;
    EXPECT_EQ(json(empty), R"({"params":{"configurations":[]},"success":true})");

    ConfigurationLogRecord first{1522836978, {}, "PC-1"};
    // The time is written as an unsigned 64-bit number, so -1 comes out as 18446744073709551615.
    ConfigurationLogRecord second{-1, {}, std::string(24, 'n')};
    for (uint8_t i = 0; i < 16; ++i) {
        first.hash[i] = i;
        // Hashes are written as Base64: 16 bytes give 24 characters, the last two of them padding.
        second.hash[i] = static_cast<uint8_t>(4 * i);
    }
    GetConfigurationsLogReplyMessage two({first, second});
    two.success = true;
    EXPECT_EQ(json(two),
              R"({"params":{"configurations":[{"hash":"AAECAwQFBgcICQoLDA0ODw==","pc-name":"PC-1",)"
              R"("timestamp":1522836978},{"hash":"AAQIDBAUGBwgJCgsMDQ4PA==","pc-name":")" +
                  std::string(24, 'n') +
                  R"(","timestamp":18446744073709551615}]},"success":true})");
}

TEST(Replies, InvalidUtf8IsReplacedNotThrown) {
    // Neither 0xff nor 0xfe can occur in UTF-8; each becomes one U+FFFD (bytes ef bf bd), and the
    // text around them stays.
    ConfigurationLogRecord record{0, {}, std::string("PC\xff\xfe-1")};
    GetConfigurationsLogReplyMessage reply({record});
    const std::string text = json(reply);
    EXPECT_NE(text.find("PC\xef\xbf\xbd\xef\xbf\xbd-1"), std::string::npos);
}

TEST(Replies, TextForms) {
    OutputMessage message;
    std::string text;
    message.writeText(text);
    EXPECT_EQ(text, "Operation failed!\n");
    message.success = true;
    // Cleared so that the next comparison sees one message's text only.
    text.clear();
    message.writeText(text);
    EXPECT_EQ(text, "Operation succedeed!\n");
}

TEST(Replies, WriteReplyAddsALineBreakAndLogsTheText) {
    sim::ScopedVirtualClock clock(77);
    sim::ScopedLogCapture log;
    std::ostringstream out;
    OutputMessage message;
    message.success = true;
    writeReply(message, false, out);
    // The text form ends in a line break of its own and writeReply adds another, hence two; the
    // JSON form below gets just one.
    EXPECT_EQ(out.str(), "Operation succedeed!\n\n");
    writeReply(message, true, out);
    EXPECT_EQ(out.str(), "Operation succedeed!\n\n{\"success\":true}\n");
    EXPECT_TRUE(log.contains("[Time 77] - Output {\"success\":true}\n\r"));
}

TEST(Replies, ReplyThatCannotBeSerialisedBecomesAPlainFailure) {
    std::ostringstream out;
    GetConfigurationReplyMessage reply;
    reply.success = true;
    reply.setErrorCode("set-configuration-error");
    // A string where a number belongs makes the configuration impossible to serialise. The
    // fallback drops params, keeps the error code and reports failure.
    reply.configuration.setString("num_sensors", "two");
    writeReply(reply, true, out);
    EXPECT_EQ(out.str(), "{\"error_code\":\"set-configuration-error\",\"success\":false}\n");

    std::ostringstream validation;
    ParamRecord reading;
    // The same fallback for a reading: alarm is a boolean elsewhere, and a number in its place
    // costs the whole params member.
    reading.setUnsigned("alarm", 1);
    ValidationReplyMessage readings({reading});
    writeReply(readings, true, validation);
    EXPECT_EQ(validation.str(), "{\"success\":false}\n");
}

TEST(Progress, JsonAndTextForms) {
    UpdateProgressMessage progress(2048, 65536);
    std::string text;
    progress.writeJson(text);
    EXPECT_EQ(
        text,
        R"({"cmd":"firmware_update_progress","params":{"stage":"writing","total":65536,"transferred":2048}})");
    text.clear();
    progress.writeText(text);
    EXPECT_EQ(text, "Transferred: 2048 Total: 65536 \n");
}

TEST(Progress, ReportProgressWritesOneLineToTheProgramsOutput) {
    std::ostringstream out;
    Logger::instance().reset();
    Logger::instance().setConsole(&out);
    // This call names no stage and is reported as writing; the next one passes its stage itself.
    reportProgress(2048, 65536);
    reportProgressStage("restarting", 65536, 65536);
    // The logger is shared by the whole process and was given a pointer to a local stream, so it
    // is reset before that stream goes out of scope.
    Logger::instance().reset();
    EXPECT_EQ(out.str(),
              "{\"cmd\":\"firmware_update_progress\",\"params\":{\"stage\":\"writing\",\"total\":"
              "65536,\"transferred\":2048}}\n"
              "{\"cmd\":\"firmware_update_progress\",\"params\":{\"stage\":\"restarting\","
              "\"total\":65536,\"transferred\":65536}}\n");
}

}  // namespace
}  // namespace srx
