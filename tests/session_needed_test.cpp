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

// Neither the verification's verdict byte nor the challenge has an echo to guard it: a flipped
// verdict, or a response over a garbled challenge, is no verdict on the password. What the run
// says is what the controller did: accepted when it opened the session (or holds the new
// password), refused when it did not.
struct GarbledCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // JSON mode when not empty
    CommandCode garbled;
    int occurrence;  // of garbled whose byte 0 is flipped; 0: every one
    bool accepted;
    // Part of a line the run says (may be empty; a host sees only the level-0 lines).
    std::string line;
};

class GarbledPasswordAnswer : public ::testing::TestWithParam<GarbledCase> {};

TEST_P(GarbledPasswordAnswer, IsJudgedByWhatTheControllerDid) {
    const GarbledCase& c = GetParam();
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    system.controller.definePassword("oldpw");
    system.controller.addFault(c.garbled, c.occurrence, Fault::WrongEcho);
    const bool json = !c.input.empty();
    const sim::RunResult r = system.run(c.args, c.input);
    const std::string text = json ? r.err : r.out;
    const bool change =
        json ? c.input.find("password_change") != std::string::npos : c.args.front() == "-spwd";
    if (change) {
        EXPECT_EQ(system.controller.password, c.accepted ? "newpw" : "oldpw") << text;
    } else {
        EXPECT_EQ(system.controller.sessionOpen, c.accepted) << text;
    }
    if (json) {
        const Json reply = Json::parse(sim::outputLines(r.out).back());
        EXPECT_EQ(reply["success"], c.accepted) << r.out;
        if (!c.accepted) {
            EXPECT_EQ(reply["reason"], "wrong-password") << r.out;
        }
    } else {
        EXPECT_EQ(r.exitCode, c.accepted ? 0 : 3) << text;
        EXPECT_EQ(said(text, "Reason: wrong-password"), !c.accepted) << text;
    }
    if (!c.line.empty()) {
        EXPECT_TRUE(said(text, c.line)) << text;
    }
}

const char kFlippedRefusal[] =
    "The verification answer said accepted, but no session is open: the controller did not "
    "accept the password";
const char kFlippedAcceptance[] = "but the session is open: the controller accepted the password";

std::string passwordRequest(const std::string& cmd, const std::string& password) {
    Json request{{"cmd", cmd}, {"id", 1}, {"password", password}};
    if (cmd == "password_change") {
        request["params"] = Json{{"new_password", "newpw"}};
    }
    return request.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GarbledPasswordAnswer,
    ::testing::Values(GarbledCase{"checkWrongVerdictFlipped",
                                  {"-vpwd", "bad"},
                                  "",
                                  CommandCode::VerifyPassword,
                                  0,
                                  false,
                                  kFlippedRefusal},
                      GarbledCase{"checkRightVerdictFlipped",
                                  {"-vpwd", "oldpw"},
                                  "",
                                  CommandCode::VerifyPassword,
                                  0,
                                  true,
                                  kFlippedAcceptance},
                      GarbledCase{"jsonCheckWrongVerdictFlipped",
                                  {"-json-mode"},
                                  passwordRequest("password_check", "bad"),
                                  CommandCode::VerifyPassword,
                                  0,
                                  false,
                                  kFlippedRefusal},
                      GarbledCase{"jsonCheckRightVerdictFlipped",
                                  {"-json-mode"},
                                  passwordRequest("password_check", "oldpw"),
                                  CommandCode::VerifyPassword,
                                  0,
                                  true,
                                  ""},
                      GarbledCase{"changeWrongVerdictFlipped",
                                  {"-spwd", "newpw", "-password", "bad"},
                                  "",
                                  CommandCode::VerifyPassword,
                                  0,
                                  false,
                                  kFlippedRefusal},
                      GarbledCase{"changeRightVerdictFlipped",
                                  {"-spwd", "newpw", "-password", "oldpw"},
                                  "",
                                  CommandCode::VerifyPassword,
                                  0,
                                  true,
                                  kFlippedAcceptance},
                      GarbledCase{"jsonChangeWrongVerdictFlipped",
                                  {"-json-mode"},
                                  passwordRequest("password_change", "bad"),
                                  CommandCode::VerifyPassword,
                                  0,
                                  false,
                                  kFlippedRefusal},
                      GarbledCase{"jsonChangeRightVerdictFlipped",
                                  {"-json-mode"},
                                  passwordRequest("password_change", "oldpw"),
                                  CommandCode::VerifyPassword,
                                  0,
                                  true,
                                  ""},
                      // One garbled challenge: the second, fresh one is answered right.
                      GarbledCase{"checkFirstChallengeGarbled",
                                  {"-vpwd", "oldpw"},
                                  "",
                                  CommandCode::GetRandom,
                                  1,
                                  true,
                                  "verifying it again over a fresh challenge"},
                      GarbledCase{"jsonCheckFirstChallengeGarbled",
                                  {"-json-mode"},
                                  passwordRequest("password_check", "oldpw"),
                                  CommandCode::GetRandom,
                                  1,
                                  true,
                                  ""},
                      GarbledCase{"changeFirstChallengeGarbled",
                                  {"-spwd", "newpw", "-password", "oldpw"},
                                  "",
                                  CommandCode::GetRandom,
                                  1,
                                  true,
                                  ""},
                      GarbledCase{"jsonChangeFirstChallengeGarbled",
                                  {"-json-mode"},
                                  passwordRequest("password_change", "oldpw"),
                                  CommandCode::GetRandom,
                                  1,
                                  true,
                                  ""},
                      // Every challenge garbled: two refusals over two fresh ones are all that can
                      // be known, and the line says so.
                      GarbledCase{"checkEveryChallengeGarbled",
                                  {"-vpwd", "oldpw"},
                                  "",
                                  CommandCode::GetRandom,
                                  0,
                                  false,
                                  "refused the password over two fresh challenges"},
                      GarbledCase{"changeEveryChallengeGarbled",
                                  {"-spwd", "newpw", "-password", "oldpw"},
                                  "",
                                  CommandCode::GetRandom,
                                  0,
                                  false,
                                  "refused the password over two fresh challenges"}),
    [](const ::testing::TestParamInfo<GarbledCase>& info) { return info.param.name; });

// The requests a run sent, by code, in order, from the first'th received on.
std::vector<int> codesFrom(const sim::SimulatedController& c, size_t first) {
    std::vector<int> codes;
    for (size_t i = first; i < c.received().size(); ++i) {
        codes.push_back(c.received()[i].frame.code);
    }
    return codes;
}

// A password change sends what its guarantee needs and no more: the session state before the
// challenge (only where none was open can the new password's being taken confirm the verdict),
// the challenge, the response, the new password. Neither the session state after the verdict nor
// the password flag is asked: the verdict says the controller has a password.
TEST(PasswordChangeOnTheWire, SendsTheSessionStateTheChallengeAndTheNewPassword) {
    struct Case {
        const char* name;
        bool passwordBefore;
        bool sessionOpenBefore;
        std::vector<std::string> args;
        std::string input;
        std::vector<int> sent;
    };
    const std::vector<int> inSession = {22, 21, 19, 20};
    const std::vector<Case> cases = {
        {"commandLine", true, false, {"-spwd", "newpw", "-password", "oldpw"}, "", inSession},
        {"json",
         true,
         false,
         {"-json-mode"},
         passwordRequest("password_change", "oldpw"),
         inSession},
        // Another's session proves nothing: the current password is verified all the same.
        {"anotherSessionOpen", true, true, {"-spwd", "newpw", "-password", "oldpw"}, "", inSession},
        // None set: the password flag says so, and the first one is set outside a session.
        {"firstPassword", false, false, {"-spwd", "newpw"}, "", {1, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(1, 5);
        if (c.passwordBefore) {
            system.controller.definePassword("oldpw");
        }
        system.controller.sessionOpen = c.sessionOpenBefore;
        const sim::RunResult r = system.run(c.args, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        if (!c.input.empty()) {
            EXPECT_EQ(Json::parse(sim::outputLines(r.out).back())["success"], true) << r.out;
        }
        EXPECT_EQ(system.controller.password, "newpw");
        EXPECT_EQ(codesFrom(system.controller, 0), c.sent);
    }
}

// Refused where the new password was to confirm the verdict: the session state tells whether
// the verdict was true. No session: it was not, and a fresh challenge, confirmed by the session
// state, is the verdict (a wrong password refused, a right one's change sent again). A session
// open: the refusal is the controller's own, and nothing is verified again.
TEST(PasswordChangeOnTheWire, RefusedNewPasswordIsJudgedByTheSessionState) {
    struct Case {
        const char* name;
        std::string current;
        std::vector<std::pair<CommandCode, sim::FaultSpec>> faults;  // occurrence in replyCode
        std::string reason;                                          // empty: done
        int verifications;
        int newPasswords;
        std::string line;
    };
    const sim::FaultSpec flipped{Fault::WrongEcho, 1, 0};
    const sim::FaultSpec refused{Fault::WrongReplyCode, 1, 0};
    const std::vector<Case> cases = {
        // A wrong password's verdict flipped to accepted: the controller refuses the new
        // password for want of a session, and says no session is open.
        {"wrongVerdictFlipped",
         "bad",
         {{CommandCode::VerifyPassword, flipped}},
         "wrong-password",
         2,
         3,
         "The verification answer said accepted, but no session is open"},
        // Refused inside the session: the controller's own refusal.
        {"refusedInTheSession",
         "oldpw",
         {{CommandCode::SetPassword, refused}},
         "controller-refused",
         1,
         3,
         "refused"},
        // Refused, and the session state read back flipped to closed: verified again, and in the
        // session it confirms, the new password is taken.
        {"refusedSessionStateFlipped",
         "oldpw",
         {{CommandCode::SetPassword, refused}, {CommandCode::GetSessionState, flipped}},
         "",
         2,
         4,
         "The verification answer said accepted, but no session is open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(1, 5);
        system.controller.definePassword("oldpw");
        for (const auto& fault : c.faults) {
            // The refusals: the first three new passwords; the flips: the first verdict, or the
            // session state asked after the refusals.
            if (fault.first == CommandCode::SetPassword) {
                for (int n = 1; n <= 3; ++n) {
                    system.controller.addFault(fault.first, n, fault.second);
                }
            } else {
                system.controller.addFault(
                    fault.first, fault.first == CommandCode::GetSessionState ? 2 : 1, fault.second);
            }
        }
        const sim::RunResult r = system.run({"-spwd", "newpw", "-password", c.current});
        EXPECT_EQ(r.exitCode, c.reason.empty() ? 0 : 3) << r.out;
        EXPECT_EQ(system.controller.password, c.reason.empty() ? "newpw" : "oldpw") << r.out;
        if (!c.reason.empty()) {
            EXPECT_TRUE(said(r.out, "Reason: " + c.reason)) << r.out;
        }
        EXPECT_TRUE(said(r.out, c.line)) << r.out;
        EXPECT_EQ(system.controller.count(CommandCode::VerifyPassword), c.verifications);
        EXPECT_EQ(system.controller.count(CommandCode::SetPassword), c.newPasswords);
    }
    // A host learns the password was wrong as from a session refused.
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    system.controller.definePassword("oldpw");
    system.controller.addFault(CommandCode::VerifyPassword, 1, Fault::WrongEcho);
    const sim::RunResult r = system.run({"-json-mode"}, passwordRequest("password_change", "bad"));
    const Json reply = Json::parse(sim::outputLines(r.out).back());
    EXPECT_EQ(reply["success"], false) << r.out;
    EXPECT_EQ(reply["error_code"], "invalid-password") << r.out;
    EXPECT_EQ(reply["reason"], "wrong-password") << r.out;
    EXPECT_EQ(system.controller.password, "oldpw");
}

// The angle fix is one sequence: with the answers of its second fix lost, the first fix's "ok"
// is not followed by a word that the sensors did not confirm, but by what is known: they stored
// their angles, and only the confirming fix may not have been carried out.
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
        // The first fix was answered, so the sensors stored their angles: only the confirming
        // fix is in doubt.
        EXPECT_TRUE(said(text,
                         "the sensors stored their angles (an angle fix was carried out); only "
                         "whether the last angle fix, which confirms it, was carried out is not "
                         "known"))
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

// A refused fix is a verdict on that fix only: every fix makes the sensors store their angles, so
// after an earlier one was carried out the run says they stored them and that the confirming one
// was refused, never that they did not.
TEST(AngleFixAfterACommit, RefusedSaysWhatTheEarlierFixDid) {
    struct Case {
        const char* name;
        std::vector<int> refused;  // occurrences of FixAngle the controller refuses
        int storedFixes;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"the confirming fix refused",
         {2, 3, 4},
         1,
         "the sensors stored their angles (an angle fix was carried out), but the last angle fix, "
         "which confirms it, was refused; store them with -fa"},
        {"every fix refused",
         {1, 2, 3, 4, 5, 6},
         0,
         "the sensors did not store their angles; store them with -fa"},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (json ? ", controller_cfg_set" : ", -c"));
            sim::SimulatedSystem system;
            system.controller.installConfiguration(1, 5);
            for (const int n : c.refused) {
                system.controller.addFault(CommandCode::FixAngle, n, Fault::WrongReplyCode);
            }
            const sim::RunResult r =
                json
                    ? system.run({"-json-mode"},
                                 Json{{"cmd", "controller_cfg_set"},
                                      {"id", 1},
                                      {"params", Json::parse(sim::oneSensorConfiguration("bench"))}}
                                     .dump())
                    : system.run({"-c"});
            const std::string text = json ? r.err : r.out;
            EXPECT_EQ(system.controller.angleFixes, c.storedFixes);
            EXPECT_TRUE(said(text, c.line)) << text;
            EXPECT_EQ(said(text, "did not store"), c.storedFixes == 0) << text;
            EXPECT_FALSE(said(text, "not known")) << text;
            if (json) {
                const Json reply = Json::parse(sim::outputLines(r.out).back());
                EXPECT_EQ(reply["success"], false) << r.out;
                EXPECT_EQ(reply["reason"], "controller-refused") << r.out;
            } else {
                EXPECT_NE(r.exitCode, 0);
            }
        }
    }
}

}  // namespace
}  // namespace srx
