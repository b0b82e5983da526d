// A controller that has a password takes changes only in a session. A run that opened none finds
// that out before its first write and says it as -s does, at once, with nothing sent that
// changes anything; a challenge that went unanswered is never taken for a verdict on a password;
// and the angle fix after a commit says what is known of it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using Json = nlohmann::json;
using sim::Fault;

const std::string kSessionLine =
    "The controller has a password and takes changes only in a session: give the password with "
    "-password, or in the request's \"password\"; nothing was ";

bool said(const std::string& text, const std::string& part) {
    for (const std::string& line : sim::logMessages(text)) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int countLines(const std::string& text, const std::string& part) {
    int n = 0;
    for (const std::string& line : sim::logMessages(text)) {
        n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

struct OutsideSession {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // JSON mode when not empty
};

class ChangeOutsideASession : public ::testing::TestWithParam<OutsideSession> {
  protected:
    void SetUp() override {
        system.controller.installConfiguration(1, 5);
        system.controller.definePassword("secret");
        configurationFile = dir.file("saved.json");
        testing_files::writeText(configurationFile, sim::oneSensorConfiguration("bench"));
    }
    sim::SimulatedSystem system;
    testing_files::TempDir dir;
    std::string configurationFile;
};

TEST_P(ChangeOutsideASession, IsRefusedBeforeItsFirstWrite) {
    const OutsideSession& c = GetParam();
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "FILE") {
            arg = configurationFile;
        }
    }
    const auto before = system.controller.variables;
    const uint64_t start = system.clock.time.nowMs();
    const sim::RunResult r = system.run(args, c.input);
    const uint64_t took = system.clock.time.nowMs() - start;
    const bool json = !c.input.empty();
    const std::string text = json ? r.err : r.out;
    EXPECT_TRUE(said(text, kSessionLine)) << text;
    // Nothing that changes the controller was sent, and no refusal was waited out.
    EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 0);
    EXPECT_EQ(system.controller.variables, before);
    EXPECT_EQ(countLines(text, "refused with reply code"), 0) << text;
    EXPECT_LT(took, 2000u) << text;
    // Nothing is read before the refusal but the password flag.
    EXPECT_EQ(system.controller.count(CommandCode::GetVariable), 1) << text;
    if (json) {
        const Json reply = Json::parse(sim::outputLines(r.out).back());
        EXPECT_EQ(reply["success"], false);
        EXPECT_EQ(reply["reason"], "session-refused") << r.out;
        // A refused set's plain failure: neither what was sent nor a read-back.
        EXPECT_EQ(reply["error_code"], "set-configuration-error") << r.out;
        EXPECT_EQ(reply["id"], 1) << r.out;
        EXPECT_FALSE(reply.contains("params")) << r.out;
    } else {
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(said(r.out, "Reason: session-refused")) << r.out;
        // Not the advice to run it again, which would fail the same way.
        EXPECT_FALSE(said(r.out, "run -c again")) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeOutsideASession,
    ::testing::Values(OutsideSession{"load", {"-cfg-load", "FILE"}, ""},
                      OutsideSession{"commit", {"-c"}, ""},
                      OutsideSession{
                          "configurationSet",
                          {"-json-mode"},
                          Json{{"cmd", "controller_cfg_set"},
                               {"id", 1},
                               {"params", Json::parse(sim::oneSensorConfiguration("bench"))}}
                              .dump()}),
    [](const ::testing::TestParamInfo<OutsideSession>& info) { return info.param.name; });

// A session another run left open is the controller's to judge: the change goes through.
TEST(ChangeInASessionLeftOpen, IsWritten) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    system.controller.definePassword("secret");
    system.controller.sessionOpen = true;
    const sim::RunResult r = system.run({"-c"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(system.controller.configurationLog.size(), 1u);
}

// With the challenge unanswered, nothing about a password is known: never "wrong password".
TEST(UnansweredChallenge, IsNoVerdictOnThePassword) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    system.controller.definePassword("secret");
    system.controller.addFault(CommandCode::GetRandom, 0, Fault::NoReply);
    const sim::RunResult check = system.run({"-vpwd", "secret"});
    EXPECT_EQ(check.exitCode, 3);
    EXPECT_TRUE(said(check.out, "Reason: no-reply")) << check.out;
    EXPECT_FALSE(said(check.out, "refused the password")) << check.out;
    EXPECT_EQ(system.controller.count(CommandCode::VerifyPassword), 0);

    const sim::RunResult json =
        system.run({"-json-mode"}, R"({"cmd":"password_check","password":"secret","id":2})");
    const Json reply = Json::parse(sim::outputLines(json.out).back());
    EXPECT_EQ(reply["reason"], "no-reply") << json.out;
    EXPECT_FALSE(reply.contains("error_code") && reply["error_code"] == "invalid-password")
        << json.out;
}

// A new password whose answers were lost, and the challenge that was to check it unanswered
// too: the controller holds the new one, and the run says it does not know.
TEST(UnansweredChallenge, AfterANewPasswordLeavesItsOutcomeUnknown) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    system.controller.definePassword("secret");
    system.controller.addFault(CommandCode::SetPassword, 0, Fault::NoReply);
    for (int n = 2; n <= 4; ++n) {
        system.controller.addFault(CommandCode::GetRandom, n, Fault::NoReply);
    }
    const sim::RunResult r = system.run({"-spwd", "N3w-Pass", "-password", "secret"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(system.controller.password, "N3w-Pass");
    EXPECT_TRUE(said(r.out, "Reason: outcome-unknown")) << r.out;
    EXPECT_FALSE(said(r.out, "stays in force")) << r.out;
    EXPECT_TRUE(said(r.out, "check with -vpwd and the new password (JSON \"password_check\")"))
        << r.out;
}

// The angle fix is one sequence: with the answers of its second fix lost, the first fix's "ok"
// is not followed by a word that the sensors did not confirm, but by what is known.
TEST(AngleFixAfterACommit, SaysWhatIsKnown) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "controller_cfg_set" : "-c");
        sim::SimulatedSystem system;
        system.controller.installConfiguration(1, 5);
        for (int n = 2; n <= 4; ++n) {
            system.controller.addFault(CommandCode::FixAngle, n, Fault::NoReply);
        }
        const sim::RunResult r =
            json ? system.run({"-json-mode"},
                              Json{{"cmd", "controller_cfg_set"},
                                   {"id", 1},
                                   {"params", Json::parse(sim::oneSensorConfiguration("bench"))}}
                                  .dump())
                 : system.run({"-c"});
        const std::string text = json ? r.err : r.out;
        EXPECT_FALSE(said(text, "did not confirm")) << text;
        EXPECT_FALSE(said(text, "did not store")) << text;
        EXPECT_TRUE(said(text,
                         "No valid answer to the last angle fix came, and the one before it "
                         "was answered: it may have been carried out; store the angles "
                         "again with -fa"))
            << text;
        EXPECT_TRUE(said(text, "only whether the sensors stored their angles is not known"))
            << text;
        EXPECT_EQ(system.controller.configurationLog.size(), 1u);
        if (json) {
            const Json reply = Json::parse(sim::outputLines(r.out).back());
            EXPECT_EQ(reply["reason"], "outcome-unknown") << r.out;
            EXPECT_TRUE(reply.contains("config-hash")) << r.out;
        } else {
            EXPECT_TRUE(said(r.out, "Reason: outcome-unknown")) << r.out;
        }
    }
}

}  // namespace
}  // namespace srx
