/*
 * Runs the whole program in-process through sim::runProgramWith, giving it arguments and input
 * text, and checks the exit status and the exact output. The cases follow a run from its command
 * line or JSON request through refusal, a mock reply or a failed connection. A bridge and
 * controller built on a virtual clock stand in for the hardware, so tests can count link calls and
 * measure pauses. The password-masking test alone calls its function directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/RequestAction.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using sim::logMessages;

// A bridge that must never be touched: mock runs and refused command lines stay off the link.
struct UntouchedBridge {
    // Declaration order matters: the controller is built on clock.time and the bridge on both, and
    // members are destroyed in reverse order.
    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller{clock.time};
    sim::FrameSeamBridge bridge{controller, clock.time};
    // Runs when the test's scope ends, while the members still exist, so it covers every run the
    // test made, even if an ASSERT left the test early.
    ~UntouchedBridge() {
        EXPECT_EQ(bridge.numDevicesCalls, 0);
        EXPECT_EQ(bridge.writes + bridge.reads, 0);
    }
};

TEST(RunFlow, NoArgumentsPrintUsageAndExitOne) {
    UntouchedBridge world;
    const sim::RunResult r = sim::runProgramWith(world.bridge, {});
    EXPECT_EQ(r.exitCode, 1);
    // rfind with position 0 can match only at the start, so this is a prefix check; a match
    // further on would not count.
    EXPECT_EQ(r.out.rfind("Please use the commands:\n", 0), 0u);
    EXPECT_EQ(r.out.find("Operation"), std::string::npos);
}

TEST(RunFlow, MockAloneSucceedsWithTheTextReply) {
    UntouchedBridge world;
    const sim::RunResult r = sim::runProgramWith(world.bridge, {"-mock"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Operation succedeed!\n\n", 0), 0u);
    const auto lines = logMessages(r.out);
    // The echo starts after parsing: the lines before it are not shown.
    ASSERT_FALSE(lines.empty());
    // back() on an empty vector is undefined, which is why the check before it is an ASSERT and
    // not an EXPECT.
    EXPECT_EQ(lines.back(), "Output Operation succedeed!\n");
}

TEST(RunFlow, JsonRequestOfExactlyTheBufferLessOneIsProcessed) {
    UntouchedBridge world;
    std::string request = "{\"cmd\":\"password_check\",\"password\":\"srx-mock\"}";
    // The JSON text is 46 bytes, so 8145 spaces are added. White space after a complete value
    // keeps the request valid, which leaves its length as the only thing under test.
    request.append(8191 - request.size(), ' ');
    ASSERT_EQ(request.size(), 8191u);
    const sim::RunResult r = sim::runProgramWith(world.bridge, {"-json-mode", "-mock"}, request);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\"success\":true}\n");
}

TEST(RunFlow, JsonRequestThatFillsTheBufferExitsTwoSilently) {
    UntouchedBridge world;
    std::string request = "{\"cmd\":\"status_get\"}";
    // One byte more than the accepted case: 20 bytes of valid JSON and 8172 spaces. The refusal
    // therefore comes from the size and not from the content.
    request.append(8192 - request.size(), ' ');
    const sim::RunResult r = sim::runProgramWith(world.bridge, {"-json-mode", "-mock"}, request);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // Input far beyond the limit, 108192 bytes, must end the same way as input that just reaches
    // it.
    const sim::RunResult longer = sim::runProgramWith(world.bridge, {"-json-mode", "-mock"},
                                                      request + std::string(100000, 'x'));
    EXPECT_EQ(longer.exitCode, 2);
    EXPECT_EQ(longer.out, "");
}

class RefusedRequest : public ::testing::TestWithParam<std::string> {};

// Runs once for each string in the list below, each time with a fresh bridge whose destructor
// checks that the refusal came before any link call.
TEST_P(RefusedRequest, GivesOneUnknownCommandLineAndExitOne) {
    UntouchedBridge world;
    const sim::RunResult r = sim::runProgramWith(world.bridge, {"-json-mode", "-mock"}, GetParam());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "{\"error_code\":\"unknown-command\",\"success\":false}\n");
}

// The values cover unknown names, wrong JSON types, cut or trailing text, and strings of 128
// characters. In the 21-byte one a zero byte precedes 20 bytes of valid JSON, so the request ends
// before it begins.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequest,
    ::testing::Values(
        "{\"cmd\":\"bogus\"}", "{\"cmd\":\"Status_get\"}", "{\"cmd\":\"status_get \"}", "[1,2]",
        "\"status_get\"", "42", "{}", "", "   ", "{\"cmd\":", "{\"cmd\":7}",
        "{\"cmd\":\"status_get\"} x", "{\"cmd\":\"status_get\",\"password\":5}",
        "{\"cmd\":\"factory_reset\",\"params\":{}}",
        "{\"cmd\":\"factory_reset\",\"params\":{\"full\":\"yes\"}}",
        "{\"cmd\":\"blink_sensor\",\"params\":null}",
        "{\"cmd\":\"sensor_assign_id\",\"params\":{\"new_sensor_id\":7}}",
        "{\"cmd\":\"sensor_assign_id\",\"params\":{\"new_sensor_id\":\"x\"}}",
        "{\"cmd\":\"sensor_assign_id\",\"params\":{\"new_sensor_id\":\"99999999999\"}}",
        std::string("{\"cmd\":\"log_download\",\"params\":{\"file\":\"") + std::string(128, 'f') +
            "\"}}",
        std::string("{\"cmd\":\"password_check\",\"password\":\"") + std::string(128, 'p') + "\"}",
        std::string("\0{\"cmd\":\"status_get\"}", 21),
        // Numbers beyond any type, ended by a line feed while the pipe stays open.
        "{\"cmd\":\"status_get\",\"x\":1e99999}\n", "66666666666e6666666\n",
        "{\"cmd\":\"sensor_assign_id\",\"params\":{\"new_sensor_id\":1e400}}\n"));

TEST(RunFlow, ZeroByteEndsTheRequest) {
    UntouchedBridge world;
    // The explicit length keeps the embedded zero byte: 46 bytes of JSON, the zero, 7 of garbage
    // and the literal's own terminator make 55. Without a length the string would stop at the
    // first zero and the garbage would never be sent.
    const std::string request("{\"cmd\":\"password_check\",\"password\":\"srx-mock\"}\0garbage",
                              55);
    const sim::RunResult r = sim::runProgramWith(world.bridge, {"-json-mode", "-mock"}, request);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\"success\":true}\n");
}

TEST(RunFlow, WithoutABridgeTriesThreeTimesHalfASecondApart) {
    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller(clock.time);
    sim::FrameSeamBridge bridge(controller, clock.time);
    bridge.deviceCount = 0;
    const uint64_t start = clock.time.nowMs();
    const sim::RunResult r = sim::runProgramWith(bridge, {"-g", "1"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(bridge.numDevicesCalls, 3);
    // Three tries at 500 ms each: the last failure is followed by a pause too, since pauses only
    // between the tries would add up to 1000.
    EXPECT_EQ(clock.time.nowMs() - start, 1500u);
    const auto lines = logMessages(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connecting to CP2130"), 3);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Connection failed!"), lines.end());
    EXPECT_NE(r.out.find("Operation failed!\n\n"), std::string::npos);

    const sim::RunResult json =
        sim::runProgramWith(bridge, {"-json-mode"}, "{\"cmd\":\"status_get\"}");
    // In JSON mode the failed connection is told by the reply alone: the status is 0 where the
    // command line gave 3.
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, "{\"error_code\":\"connection-error\",\"success\":false}\n");
}

TEST(RequestLog, PasswordsAreMaskedInTheParsingLine) {
    // The expected text has its keys in sorted order, so password comes after params. The escaped
    // quote inside the new password must not end the masked value early.
    EXPECT_EQ(maskRequestPasswords(
                  "{\"cmd\":\"password_change\",\"password\":\"old\",\"params\":{\"new_password\":"
                  "\"n\\\"ew\"}}"),
              "{\"cmd\":\"password_change\",\"params\":{\"new_password\":\"********\"},"
              "\"password\":\"********\"}");
    // Text that is not JSON is masked all the same.
    const std::string broken =
        maskRequestPasswords("{\"password\" : \"se\\\"cret\", \"new_password\":\"x");
    // Neither key name contains "se" or "x", so a hit could come only from a password. The second
    // value has no closing quote and must be masked even so.
    EXPECT_EQ(broken.find("se"), std::string::npos);
    EXPECT_EQ(broken.find("x"), std::string::npos);
    EXPECT_NE(broken.find("\"password\" : \"********\""), std::string::npos);
}

// Which program this is: without a bridge, a session or a frame, on the command line and in JSON.
TEST(RunFlow, VersionOnTheCommandLineAndInJson) {
    UntouchedBridge world;
    const std::string version = std::string("srx-cmd-line ") + SRX_EXPECTED_VERSION;
    const sim::RunResult text = sim::runProgramWith(world.bridge, {"-version"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out.rfind(version, 0), 0u) << text.out;
    // Exactly one line feed: the version is the whole output, with no log lines or result text
    // around it.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1);
    const sim::RunResult json = sim::runProgramWith(world.bridge, {"-json-mode"},
                                                    R"({"cmd":"version_get","password":"x"})");
    EXPECT_EQ(json.exitCode, 0);
    // The protocol version beside the program's.
    EXPECT_EQ(json.out.rfind(std::string("{\"params\":{\"protocol\":\"1.2\",\"version\":\"") +
                                 SRX_EXPECTED_VERSION,
                             0),
              0u)
        << json.out;
    EXPECT_NE(json.out.find("\"},\"success\":true}\n"), std::string::npos);
    EXPECT_EQ(world.bridge.numDevicesCalls, 0);
    // -version is accepted only by itself; together with another command the line is refused with
    // status 1.
    EXPECT_EQ(sim::runProgramWith(world.bridge, {"-version", "-g", "5"}).exitCode, 1);
}

}  // namespace
}  // namespace srx
