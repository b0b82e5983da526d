// A host application's view of JSON mode, through the installed program: the reply comes while
// the host keeps its pipe open, standard output carries only JSON, and the reasons of a failure
// go to standard error in the log's format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/PipedProgram.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

// The program with pipes on its three standard streams.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args)
        : program_(SRX_PROGRAM_PATH, args),
          pid_(program_.pid()),
          in_(program_.in()),
          out_(program_.out()),
          err_(program_.err()) {}
    void write(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        program_.closeInput();
        in_ = -1;
    }
    // Everything on standard output until it closes, waiting at most timeoutMs for each read.
    std::string readOut(int timeoutMs) { return drain(out_, timeoutMs); }
    std::string readErr(int timeoutMs) { return drain(err_, timeoutMs); }
    int exitCode() {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, 0);
        pid_ = -1;
        program_.reaped();
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static std::string drain(int fd, int timeoutMs) {
        std::string text;
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    testing_process::PipedProgram program_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

TEST(JsonHost, TheReplyComesWhileThePipeStaysOpen) {
    Child child({"-json-mode", "-mock"});
    child.write("{\"cmd\":\n \"status_get\"}\n");  // over two lines, read whole
    const std::string out = child.readOut(10000);
    EXPECT_EQ(out,
              "{\"params\":{\"controller-status\":\"NO ERROR\",\"sensors\":[{\"error\":\"NO "
              "ERROR\",\"id\":1},{\"error\":\"NO ERROR\",\"id\":2},{\"error\":\"Signal "
              "error\",\"id\":3}]},\"success\":true}\n");
    EXPECT_EQ(child.exitCode(), 0);
}

TEST(JsonHost, AReasonGoesToStandardErrorAndOnlyJsonToStandardOutput) {
    Child child({"-json-mode", "-mock"});
    child.write("{\"cmd\":\"blink_sensor\",\"params\":{\"sensor_id\":9}}\n");
    EXPECT_EQ(child.readOut(10000), "{\"error_code\":\"unknown-command\",\"success\":false}\n");
    const std::string err = child.readErr(10000);
    EXPECT_NE(err.find("] - Request refused: \"sensor_id\" is 9; accepted is a sensor from 1 to "
                       "6\n\r"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.rfind("[Time ", 0), 0u);
    EXPECT_EQ(child.exitCode(), 1);
}

// Hosts log standard error: a malformed request is refused by where and what kind, never by the
// text the parser last read, which may be a password.
TEST(JsonHost, AMalformedRequestIsRefusedWithoutItsText) {
    for (const std::string& request :
         {std::string("{\"cmd\":\"status_get\",\"password\":\"Hunter2-Secret"),
          std::string(
              "{\"cmd\":\"password_change\",\"params\":{\"new_password\":Hunter2-Secret}}")}) {
        Child child({"-json-mode", "-mock"});
        child.write(request);
        child.closeInput();
        EXPECT_EQ(child.readOut(10000), "{\"error_code\":\"unknown-command\",\"success\":false}\n");
        const std::string err = child.readErr(10000);
        EXPECT_EQ(err.find("Hunter2"), std::string::npos) << err;
        EXPECT_NE(err.find("Request refused: not well-formed JSON (syntax error at byte "),
                  std::string::npos)
            << err;
        EXPECT_EQ(child.exitCode(), 1);
    }
}

// One run answers one request: a second one on the same pipe is said, not dropped in silence.
TEST(JsonHost, ASecondRequestOnThePipeIsSaidNotDropped) {
    Child child({"-json-mode", "-mock"});
    child.write("{\"cmd\":\"status_get\"}\n{\"cmd\":\"version_get\"}\n");
    child.closeInput();
    const std::string out = child.readOut(10000);
    EXPECT_EQ(out.find("\"version\""), std::string::npos) << out;
    EXPECT_NE(out.find("controller-status"), std::string::npos) << out;
    EXPECT_NE(child.readErr(10000).find("More input followed the request and was not read: one "
                                        "run answers one request; start the program again for "
                                        "the next"),
              std::string::npos);
    EXPECT_EQ(child.exitCode(), 0);
}

TEST(JsonHost, AnOversizeRequestLeavesStandardOutputEmptyAndSaysWhy) {
    Child child({"-json-mode", "-mock"});
    child.write(std::string(9000, ' '));  // no end in sight
    EXPECT_EQ(child.readOut(10000), "");
    EXPECT_NE(child.readErr(10000).find("Request refused: longer than 8191 bytes"),
              std::string::npos);
    EXPECT_EQ(child.exitCode(), 2);
}

TEST(JsonHost, WithoutALineFeedTheEndOfInputEndsTheRequest) {
    Child child({"-json-mode", "-mock"});
    child.write("{\"cmd\":\"password_check\",\"password\":\"srx-mock\"}");
    child.closeInput();
    EXPECT_EQ(child.readOut(10000), "{\"success\":true}\n");
    EXPECT_EQ(child.readErr(10000), "");
    EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace
}  // namespace srx
