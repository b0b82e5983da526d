#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"
#include "util/Digest.h"

namespace srx {
namespace {

using sim::Fault;

// A controller commissioned with the password "secret".
class SessionTest : public ConnectedLinkFixture {
  protected:
    // Runs before each test. The base set-up goes first, so nothing it does can undo the password
    // defined here.
    void SetUp() override {
        ConnectedLinkFixture::SetUp();
        controller.definePassword("secret");
    }
};

// Someone else's open session proves nothing about the password given: it is still verified.
TEST_F(SessionTest, AnOpenSessionStillVerifiesThePasswordGiven) {
    controller.sessionOpen = true;
    controller.password = "secret";
    EXPECT_EQ(link.openSession("whatever"), SessionOutcome::WrongPassword);
    // Refused over two challenges; the session open before tells nothing of either verdict.
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{22, 21, 19, 21, 19}));
    EXPECT_TRUE(logged("Init session result: 1"));

    controller.clearReceived();
    controller.sessionOpen = true;
    EXPECT_EQ(link.openSession("secret"), SessionOutcome::Ok);
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{22, 21, 19}));
    EXPECT_TRUE(logged("Init session result: 0"));
}

TEST_F(SessionTest, RightPasswordOpensTheSessionByChallengeAndResponse) {
    controller.password = "secret";
    EXPECT_EQ(link.openSession("secret"), SessionOutcome::Ok);
    // The session state after the response confirms the verdict byte, which no echo guards.
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{22, 21, 19, 22}));
    EXPECT_TRUE(controller.sessionOpen);
    // The password itself never travels.
    for (const auto& r : controller.received()) {
        const std::string payload(r.frame.payload.begin(), r.frame.payload.end());
        EXPECT_EQ(payload.find("secret"), std::string::npos);
    }
    EXPECT_TRUE(logged("Verify password result 0"));
    EXPECT_TRUE(logged("Password status 0"));
    // Each answer is named by its command: none of these is a format.
    for (const char* line :
         {"GetSessionState answered", "GetRandom answered", "VerifyPassword answered"}) {
        EXPECT_TRUE(logged(line)) << line;
    }
    EXPECT_FALSE(logged("Format complete"));
}

// Rebuilds the digest independently from the logged challenge. Frame 0 is the session state
// request, so the challenge request is frame 1 and the verification frame 2.
TEST_F(SessionTest, ResponseIsSha256OfPasswordAndTheChallengeAsSent) {
    ASSERT_TRUE(link.openSession("secret") == SessionOutcome::Ok);
    const FrameRecord& random = controller.received().at(1).frame;
    ASSERT_EQ(random.code, 21);
    const FrameRecord& verify = controller.received().at(2).frame;
    // Payload layout: byte 0 holds the digest length, bytes 1 to 32 the digest, and the rest is
    // zero.
    EXPECT_EQ(verify.payload[0], 32);
    // The challenge is what the controller's reply carried; recompute the expected digest.
    std::vector<std::string> all = lines();
    const auto randomLine = std::find_if(all.begin(), all.end(), [](const std::string& l) {
        return l.rfind("Random num: ", 0) == 0;
    });
    ASSERT_NE(randomLine, all.end());
    // "Random num: " is 12 characters long, so the number starts at index 12. It is logged as a
    // signed value; the cast below keeps its 64 bits unchanged.
    const int64_t challenge = std::stoll(randomLine->substr(12));
    // 14 bytes: 6 for "secret" and 8 for the challenge, most significant byte first.
    uint8_t input[14];
    std::memcpy(input, "secret", 6);
    writeU64BE(static_cast<uint64_t>(challenge), input + 6);
    Sha256Digest expected{};
    ASSERT_TRUE(sha256(input, sizeof input, expected));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), verify.payload.begin() + 1));
    EXPECT_TRUE(std::all_of(verify.payload.begin() + 33, verify.payload.end(),
                            [](uint8_t b) { return b == 0; }));
}

TEST_F(SessionTest, WrongAndUndefinedPasswords) {
    EXPECT_EQ(link.openSession("guess"), SessionOutcome::WrongPassword);
    EXPECT_TRUE(logged("Init session result: 1"));
    // The controller's answer 7 means that no password is defined. It must stay distinct from a
    // wrong password, here as result 2 against 1.
    controller.verifyResultOverride = 7;
    EXPECT_EQ(link.openSession("guess"), SessionOutcome::UndefinedPassword);
    EXPECT_TRUE(logged("Init session result: 2"));
}

// Only the state request is tried, three times. Without an answer to it, no challenge is fetched
// and no digest leaves the host.
TEST_F(SessionTest, SilentControllerIsAnAuthenticationFailure) {
    controller.setPersistentFault(Fault::NoReply);
    EXPECT_EQ(link.openSession("secret"), SessionOutcome::AuthenticationFailure);
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{22, 22, 22}));
}

TEST_F(SessionTest, PasswordOfExactly32BytesIsVerified) {
    controller.password = std::string(32, 'k');
    // Starts at a value other than the expected one, so Accepted can only have come from the call.
    PasswordStatus status = PasswordStatus::Undefined;
    ASSERT_TRUE(link.verifyPassword(std::string(32, 'k'), status));
    EXPECT_EQ(status, PasswordStatus::Accepted);
}

TEST_F(SessionTest, OverlongPasswordsAreRefusedBeforeSending) {
    PasswordStatus status = PasswordStatus::Accepted;
    EXPECT_FALSE(link.verifyPassword(std::string(33, 'k'), status));
    EXPECT_FALSE(link.setPassword(std::string(48, 'k'), "secret"));
    EXPECT_TRUE(controller.received().empty());
    EXPECT_EQ(status, PasswordStatus::Accepted);
    EXPECT_TRUE(logged("Password too long: at most 32 characters can be verified"));
    EXPECT_EQ(log.text().find("kkkk"), std::string::npos);
}

// A response over bytes the controller never gave would be refused, and that refusal read as a
// wrong password: without an accepted challenge nothing is known, and nothing more is sent.
TEST_F(SessionTest, FailedChallengeSendsNoResponse) {
    for (int i = 0; i < 3; ++i) {
        controller.queueFault(Fault::LostRequest);
    }
    PasswordStatus status = PasswordStatus::Accepted;
    EXPECT_FALSE(link.verifyPassword("secret", status));
    EXPECT_EQ(status, PasswordStatus::Accepted);  // not written
    EXPECT_EQ(controller.count(CommandCode::VerifyPassword), 0);
    EXPECT_EQ(link.lastExchangeEnd(), ComManager::ExchangeEnd::Unanswered);
    EXPECT_EQ(link.failureReason(), FailureReason::NoReply);
}

TEST_F(SessionTest, MismatchedSequenceResendsTheSameDigestThenFails) {
    controller.queueFault(Fault::None);  // the session state is answered
    controller.queueFault(Fault::None);  // and the challenge
    controller.setPersistentFault(Fault::StaleSequence);
    PasswordStatus status = PasswordStatus::Accepted;
    EXPECT_FALSE(link.verifyPassword("secret", status));
    EXPECT_EQ(status, PasswordStatus::Accepted);  // not written
    std::vector<FrameRecord> verifies;
    for (const auto& r : controller.received()) {
        if (r.frame.code == 19) {
            verifies.push_back(r.frame);
        }
    }
    ASSERT_EQ(verifies.size(), 3u);
    for (const FrameRecord& f : verifies) {
        EXPECT_EQ(f.sequence, verifies[0].sequence);
        EXPECT_EQ(f.payload, verifies[0].payload);
    }
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "Format error"), 3);
}

TEST_F(SessionTest, SetPasswordSendsLengthAndBytes) {
    controller.sessionOpen = true;
    ASSERT_TRUE(link.setPassword(std::string(32, 'n'), "secret"));
    const FrameRecord& sent = controller.received().at(0).frame;
    EXPECT_EQ(sent.code, 20);
    EXPECT_EQ(sent.payload[0], 32);
    EXPECT_EQ(controller.password, std::string(32, 'n'));
    EXPECT_TRUE(logged("Set password result 0"));
}

// A password the controller would store but never verify again would lock everyone out.
TEST_F(SessionTest, SetPasswordRefusesWhatCouldNeverBeVerified) {
    for (const std::string& password :
         {std::string(33, 'n'), std::string(), std::string("a\0b", 3)}) {
        EXPECT_FALSE(link.setPassword(password, "secret"));
    }
    EXPECT_TRUE(controller.received().empty());
    EXPECT_EQ(controller.password, "secret");
}

// The controller's "no" is an answer: not retried, and the operation fails.
TEST_F(SessionTest, RefusalsOfFormatAndPasswordChangeFail) {
    controller.sessionOpen = true;
    EXPECT_TRUE(link.formatLogs());
    EXPECT_TRUE(logged("Format complete"));
    EXPECT_TRUE(logged("Format success!!"));
    controller.formatResult = 3;
    controller.clearReceived();
    // A record left tells that the error byte, which no echo guards, is the controller's.
    controller.eventLog.push_back(sim::SimulatedController::EventEntry{3600, 0, 6, 1});
    EXPECT_FALSE(link.formatLogs());
    EXPECT_TRUE(logged("Format error!!"));
    EXPECT_EQ(controller.logFormats, 1);
    EXPECT_EQ(controller.count(CommandCode::FormatLogs), 1);

    controller.setPasswordResult = 2;
    controller.password = "old";
    EXPECT_FALSE(link.setPassword("new", "old"));
    EXPECT_EQ(controller.count(CommandCode::SetPassword), 1);
    EXPECT_EQ(controller.password, "old");
    EXPECT_TRUE(
        logged("The controller refused the new password (result 2); the old one stays in "
               "force"));
}

// "Authentication failed!" stays for scripts; the next line says why and what to do.
TEST(SessionRun, AFailedSessionSaysWhyAfterTheLineScriptsLookFor) {
    struct Row {
        bool defined;
        std::string password;
        std::string why;
    };
    for (const Row& row :
         {Row{false, "any",
              "The controller has no password defined, so it opens no session with "
              "one: run without a password, or set one first with -spwd (JSON "
              "\"password_change\")"},
          Row{true, "wrong",
              "The controller refused the password over two fresh challenges; nothing was "
              "changed. Check the password, then run again"}}) {
        sim::SimulatedSystem system;
        system.controller.passwordDefined = row.defined;
        const sim::RunResult r = system.run({"-s", "5", "1", "-password", row.password});
        EXPECT_EQ(r.exitCode, 3);
        const std::vector<std::string> said = sim::logMessages(r.out);
        const auto failed = std::find(said.begin(), said.end(), "Authentication failed!");
        ASSERT_NE(failed, said.end()) << r.out;
        ASSERT_NE(failed + 1, said.end());
        EXPECT_EQ(*(failed + 1), row.why);
        EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
    }
}

// A challenge refused by reply code is the controller's answer, said as such; silence is said
// as silence, with the link to check.
TEST(SessionRun, AChallengeRefusedIsSaidAsARefusalNotAsSilence) {
    struct Row {
        sim::Fault fault;
        std::string why;
        std::string reason;
    };
    for (const Row& row :
         {Row{sim::Fault::WrongReplyCode,
              "The controller refused the session's requests; nothing was changed: run again, "
              "and should it go on refusing, check the controller",
              "Reason: controller-refused"},
          Row{sim::Fault::LostRequest,
              "The controller did not answer the session's requests; check the bridge, its "
              "cable and the controller's power, then run again",
              "Reason: no-reply"}}) {
        sim::SimulatedSystem system;
        system.controller.definePassword("pw");
        system.controller.setPersistentFault(sim::FaultSpec{row.fault, 1, 0});
        const sim::RunResult r = system.run({"-s", "5", "1", "-password", "pw"});
        EXPECT_EQ(r.exitCode, 3);
        const std::vector<std::string> said = sim::logMessages(r.out);
        const auto failed = std::find(said.begin(), said.end(), "Authentication failed!");
        ASSERT_NE(failed, said.end()) << r.out;
        ASSERT_NE(failed + 1, said.end());
        EXPECT_EQ(*(failed + 1), row.why);
        EXPECT_NE(std::find(said.begin(), said.end(), row.reason), said.end()) << r.out;
        EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
    }
}

}  // namespace
}  // namespace srx
