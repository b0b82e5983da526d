// A change whose answer is lost is found out by reading the controller, on the command line and
// in JSON: carried out (success, said), not carried out (failure, what is left as it was), or
// unknown (the reads failed too: "it may have been carried out", and how to check). A commit is
// never sent again unseen: one apply, one record in the configuration log.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using Json = nlohmann::json;
using sim::Fault;
using sim::SimulatedController;

const std::string kSuccess = "Operation succedeed!";
const std::string kFailure = "Operation failed!";

bool saidLine(const std::string& text, const std::string& part) {
    for (const std::string& line : sim::logMessages(text)) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Faults for every request of code from the occurrence-th on (counting from 1 in this run).
std::function<void(SimulatedController&)> lose(CommandCode code, Fault fault, int from = 1,
                                               int count = 3) {
    return [=](SimulatedController& c) {
        for (int n = from; n < from + count; ++n) {
            c.addFault(code, n, fault);
        }
    };
}

std::function<void(SimulatedController&)> both(std::function<void(SimulatedController&)> a,
                                               std::function<void(SimulatedController&)> b) {
    return [=](SimulatedController& c) {
        a(c);
        b(c);
    };
}

enum class Outcome { CarriedOut, NotCarriedOut, Unknown };

struct LostCase {
    const char* name;
    std::vector<std::string> args;  // the command line, or {"-json-mode"} with input
    std::string input;
    std::function<void(SimulatedController&)> arrange;
    Outcome outcome;
    // What the controller holds afterwards, as the outcome says.
    std::function<void(const SimulatedController&)> holds;
    std::string line;  // part of a level-0 line the run says
};

class LostAnswer : public ::testing::TestWithParam<LostCase> {
  protected:
    void SetUp() override {
        system.controller.installConfiguration(3, 5);
        system.controller.defaultVariables = system.controller.variables;
        system.controller.defaultVariables[18] = 7000;  // the defaults differ from what it holds
        system.controller.definePassword("secret");
    }
    sim::SimulatedSystem system;
};

// The reason a host reads, or the command line's "Reason:" line; empty when there is none.
std::string reasonOf(const sim::RunResult& r, bool json) {
    if (json) {
        const Json reply = Json::parse(sim::outputLines(r.out).back());
        return reply.value("reason", "");
    }
    const std::string prefix = "Reason: ";
    for (const std::string& line : sim::logMessages(r.out)) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return "";
}

TEST_P(LostAnswer, GivesTheTrueOutcome) {
    const LostCase& c = GetParam();
    c.arrange(system.controller);
    const bool json = !c.input.empty();
    // With an id, so that a failure carries its reason.
    std::string input = c.input;
    if (json) {
        Json request = Json::parse(c.input);
        request["id"] = "lost";
        input = request.dump();
    }
    const sim::RunResult r = system.run(c.args, input);
    const std::string said = json ? r.err : r.out;
    if (json) {
        const Json reply = Json::parse(sim::outputLines(r.out).back());
        EXPECT_EQ(reply["success"], c.outcome == Outcome::CarriedOut) << r.out << r.err;
    } else {
        EXPECT_EQ(r.exitCode, c.outcome == Outcome::CarriedOut ? 0 : 3) << r.out;
        EXPECT_NE(r.out.find(c.outcome == Outcome::CarriedOut ? kSuccess : kFailure),
                  std::string::npos);
    }
    // Why it failed is the change's: its answers were lost, whatever the reads that found that
    // out met (no sensor at a node ID is a refusal).
    const char* const reason = c.outcome == Outcome::CarriedOut      ? ""
                               : c.outcome == Outcome::NotCarriedOut ? "no-reply"
                                                                     : "outcome-unknown";
    EXPECT_EQ(reasonOf(r, json), reason) << said;
    if (!c.line.empty()) {
        EXPECT_TRUE(saidLine(said, c.line)) << "missing: " << c.line << "\n" << said;
    }
    EXPECT_EQ(saidLine(said, "it may have been carried out"), c.outcome == Outcome::Unknown)
        << said;
    c.holds(system.controller);
}

const char* kCfgSetPassword = "secret";

std::string configurationSet() {
    Json c = Json::parse(sim::oneSensorConfiguration("bench-pc"));
    return Json{{"cmd", "controller_cfg_set"}, {"password", kCfgSetPassword}, {"params", c}}.dump();
}

void oneCommit(const SimulatedController& c) {
    ASSERT_EQ(c.configurationLog.size(), 1u);
}
void noCommit(const SimulatedController& c) {
    EXPECT_TRUE(c.configurationLog.empty());
}
void noPassword(SimulatedController& c) {
    c.passwordDefined = false;
    c.password.clear();
}

void everyChallengeGarbled(SimulatedController& c) {
    c.addFault(CommandCode::GetRandom, 0, Fault::WrongEcho);
}

void newPassword(const SimulatedController& c) {
    EXPECT_EQ(c.password, "N3w-Pass");
}
void oldPassword(const SimulatedController& c) {
    EXPECT_EQ(c.password, "secret");
}
void defaultsRestored(const SimulatedController& c) {
    EXPECT_GE(c.defaultsRestored, 1);
    EXPECT_EQ(c.variables.at(18), 7000u);
}
void defaultsNotRestored(const SimulatedController& c) {
    EXPECT_EQ(c.defaultsRestored, 0);
    EXPECT_EQ(c.variables.at(18), 5000u);
}
void nodeTwoAssigned(const SimulatedController& c) {
    EXPECT_TRUE(c.sensors[2].assigned);
}
void nodeTwoFree(const SimulatedController& c) {
    EXPECT_FALSE(c.sensors[2].assigned);
}

void noNodeIdHeld(const SimulatedController& c) {
    for (size_t node = 1; node <= 6; ++node) {
        EXPECT_FALSE(c.sensors[node].assigned) << node;
    }
}
void nodeIdsStillHeld(const SimulatedController& c) {
    EXPECT_EQ(c.nodeIdResets, 0);
    EXPECT_TRUE(c.sensors[5].assigned);
}

// Only the sensor at node ID 5 holds its ID.
void onlyNodeFiveHeld(SimulatedController& c) {
    for (size_t node = 1; node <= 6; ++node) {
        c.sensors[node].assigned = node == 5;
    }
}

// A sensor waiting for its node ID: the IDs were reset before.
std::function<void(SimulatedController&)> afterReset(std::function<void(SimulatedController&)> f) {
    return [=](SimulatedController& c) {
        for (size_t node = 1; node <= 6; ++node) {
            c.sensors[node].assigned = false;
        }
        f(c);
    };
}

const std::vector<std::string> kCommit = {"-c", "-password", "secret"};
const std::vector<std::string> kPasswordChange = {"-spwd", "N3w-Pass", "-password", "secret"};
const std::vector<std::string> kFactoryReset = {"-sd", "-password", "secret"};
const std::vector<std::string> kAssign = {"-n", "2", "-password", "secret"};
const std::vector<std::string> kReset = {"-rn", "-password", "secret"};

INSTANTIATE_TEST_SUITE_P(
    Changes, LostAnswer,
    ::testing::Values(
        // The commit: the log tells, and it is never sent again unseen.
        LostCase{"commitFirstAnswerLost", kCommit, "",
                 lose(CommandCode::Commit, Fault::NoReply, 1, 1), Outcome::CarriedOut, oneCommit,
                 "its configuration log shows the commit"},
        LostCase{"commitEveryAnswerLost", kCommit, "", lose(CommandCode::Commit, Fault::NoReply),
                 Outcome::CarriedOut, oneCommit, "its configuration log shows the commit"},
        LostCase{"commitNeverArrives", kCommit, "", lose(CommandCode::Commit, Fault::LostRequest),
                 Outcome::NotCarriedOut, noCommit, ""},
        // A record another PC left with this PC name (its clock ahead) is not this commit's.
        LostCase{"commitAnotherRecordWithItsName", kCommit, "",
                 both(lose(CommandCode::Commit, Fault::LostRequest),
                      [](SimulatedController& c) {
                          SimulatedController::ConfigLogEntry planted;
                          planted.time = 1950000000;  // 2031
                          planted.name = "command-line";
                          c.configurationLog.push_back(planted);
                      }),
                 Outcome::NotCarriedOut,
                 [](const SimulatedController& c) {
                     ASSERT_EQ(c.configurationLog.size(), 1u);
                     EXPECT_EQ(c.configurationLog[0].time, 1950000000);
                 },
                 "The variables were not committed"},
        LostCase{"commitAndLogLost", kCommit, "",
                 both(lose(CommandCode::Commit, Fault::NoReply),
                      lose(CommandCode::ConfigurationLogStart, Fault::NoReply)),
                 Outcome::Unknown, oneCommit, "check with -identify -commits"},
        LostCase{"applyCommitAnswerLost",
                 {"-json-mode"},
                 configurationSet(),
                 lose(CommandCode::Commit, Fault::NoReply),
                 Outcome::CarriedOut,
                 oneCommit,
                 "its configuration log shows the commit"},
        // A commit carried out, its angle fix unanswered: committed, said so, and the fix unknown.
        LostCase{"applyAngleFixLost",
                 {"-json-mode"},
                 configurationSet(),
                 lose(CommandCode::FixAngle, Fault::NoReply, 1, 6),
                 Outcome::Unknown,
                 oneCommit,
                 "The configuration was committed (hash "},
        // The password: a challenge with the new one tells.
        LostCase{"passwordFirstAnswerLost", kPasswordChange, "",
                 lose(CommandCode::SetPassword, Fault::NoReply, 1, 1), Outcome::CarriedOut,
                 newPassword, ""},
        LostCase{
            "passwordEveryAnswerLost", kPasswordChange, "",
            lose(CommandCode::SetPassword, Fault::NoReply), Outcome::CarriedOut, newPassword,
            "the controller accepts the new password: the controller holds what was asked for"},
        // The first password: set with its answer lost, the next attempt is refused for want
        // of a session, which does not make it undone.
        LostCase{
            "firstPasswordFirstAnswerLost",
            {"-spwd", "N3w-Pass"},
            "",
            both(
                [](SimulatedController& c) {
                    c.passwordDefined = false;
                    c.password.clear();
                },
                lose(CommandCode::SetPassword, Fault::NoReply, 1, 1)),
            Outcome::CarriedOut,
            newPassword,
            "the controller accepts the new password: the controller holds what was asked for"},
        LostCase{"passwordNeverArrives", kPasswordChange, "",
                 lose(CommandCode::SetPassword, Fault::LostRequest), Outcome::NotCarriedOut,
                 oldPassword, "the old one stays in force: it was not carried out"},
        // Every challenge after the session's garbled (no echo guards one): both passwords are
        // refused, which tells nothing, while the controller holds the new one.
        LostCase{"passwordChallengesGarbled", kPasswordChange, "",
                 both(lose(CommandCode::SetPassword, Fault::NoReply),
                      lose(CommandCode::GetRandom, Fault::WrongEcho, 2, 8)),
                 Outcome::Unknown, newPassword,
                 "the controller accepted neither the new password nor the old one"},
        // With none before, the password flag tells whatever the challenges: set, it can only
        // be the new one; still clear, nothing was set.
        LostCase{"firstPasswordChallengesGarbled",
                 {"-spwd", "N3w-Pass"},
                 "",
                 both(noPassword,
                      both(lose(CommandCode::SetPassword, Fault::NoReply), everyChallengeGarbled)),
                 Outcome::CarriedOut,
                 newPassword,
                 "the controller now has a password, and had none before"},
        LostCase{"firstPasswordNeverArrivesChallengesGarbled",
                 {"-spwd", "N3w-Pass"},
                 "",
                 both(noPassword, both(lose(CommandCode::SetPassword, Fault::LostRequest),
                                       everyChallengeGarbled)),
                 Outcome::NotCarriedOut,
                 [](const SimulatedController& c) { EXPECT_FALSE(c.passwordDefined); },
                 "the controller still has no password: it was not carried out"},
        LostCase{"passwordAndChallengeLost", kPasswordChange, "",
                 both(lose(CommandCode::SetPassword, Fault::NoReply),
                      lose(CommandCode::VerifyPassword, Fault::NoReply, 2)),
                 Outcome::Unknown, newPassword, "check with -vpwd and the new password"},
        // The defaults: restoring them again is harmless and an answer that says so is
        // decisive, so a reset in doubt is asked again; nothing is read before or after.
        LostCase{"defaultsFirstAnswerLost", kFactoryReset, "",
                 lose(CommandCode::SetDefaults, Fault::NoReply, 1, 1), Outcome::CarriedOut,
                 defaultsRestored, ""},
        LostCase{"defaultsEveryAnswerLost",
                 {"-json-mode"},
                 R"({"cmd":"factory_reset","password":"secret"})",
                 lose(CommandCode::SetDefaults, Fault::NoReply),
                 Outcome::CarriedOut,
                 defaultsRestored,
                 "asked again, it answered that its defaults are restored: the controller holds "
                 "what was asked for"},
        LostCase{"defaultsNeverArrive", kFactoryReset, "",
                 lose(CommandCode::SetDefaults, Fault::LostRequest), Outcome::CarriedOut,
                 defaultsRestored, "asked again, it answered that its defaults are restored"},
        // An error answer whose byte was garbled on the way: the reset asked again tells.
        LostCase{"defaultsErrorGarbled", kFactoryReset, "",
                 lose(CommandCode::SetDefaults, Fault::WrongEcho, 1, 1), Outcome::CarriedOut,
                 defaultsRestored,
                 "the error it answered is a byte no echo guards, so it tells nothing, and asked "
                 "again, it answered that its defaults are restored"},
        LostCase{"defaultsNeverArriveAskedAgain", kFactoryReset, "",
                 lose(CommandCode::SetDefaults, Fault::LostRequest, 1, 6), Outcome::Unknown,
                 defaultsNotRestored,
                 "asked again, it did not answer: it may have been carried out; reset it again "
                 "with -sd (JSON \"factory_reset\") (doing it again is harmless)"},
        LostCase{"defaultsAnswersLostAskedAgain",
                 {"-json-mode"},
                 R"({"cmd":"factory_reset","password":"secret"})",
                 lose(CommandCode::SetDefaults, Fault::NoReply, 1, 6),
                 Outcome::Unknown,
                 defaultsRestored,
                 "asked again, it did not answer"},
        // The node ID: whether a sensor answers at it tells.
        LostCase{"nodeIdFirstAnswerLost", kAssign, "",
                 afterReset(lose(CommandCode::SetNodeId, Fault::NoReply, 1, 1)),
                 Outcome::CarriedOut, nodeTwoAssigned, ""},
        LostCase{"nodeIdEveryAnswerLost", kAssign, "",
                 afterReset(lose(CommandCode::SetNodeId, Fault::NoReply)), Outcome::CarriedOut,
                 nodeTwoAssigned,
                 "node ID 2 answers, and did not before: the controller holds what was asked for"},
        LostCase{"nodeIdNeverArrives",
                 {"-json-mode"},
                 R"({"cmd":"sensor_assign_id","password":"secret","params":{"new_sensor_id":"2"}})",
                 afterReset(lose(CommandCode::SetNodeId, Fault::LostRequest)),
                 Outcome::NotCarriedOut,
                 nodeTwoFree,
                 "(SetNodeId) in 3 attempts; node ID 2 does not answer: it was not carried out"},
        // The node IDs' reset: nothing is asked before it, since after a reset no sensor holds
        // an ID, so who answers after it tells by itself.
        LostCase{"nodeIdResetEveryAnswerLost", kReset, "",
                 lose(CommandCode::ResetNodeIds, Fault::NoReply), Outcome::CarriedOut, noNodeIdHeld,
                 "no node ID answers now: none is held: the controller holds what was asked for"},
        LostCase{"nodeIdResetNeverArrives",
                 {"-json-mode"},
                 R"({"cmd":"sensors_id_reset","password":"secret"})",
                 lose(CommandCode::ResetNodeIds, Fault::LostRequest),
                 Outcome::NotCarriedOut,
                 [](const SimulatedController& c) {
                     EXPECT_EQ(c.nodeIdResets, 0);
                     EXPECT_TRUE(c.sensors[1].assigned);
                 },
                 "(ResetNodeIds) in 3 attempts; node ID 1 still answers: it was not carried out"},
        // The IDs before it refused, the one still held is found.
        LostCase{"nodeIdResetNeverArrivesOneIdHeld", kReset, "",
                 both(onlyNodeFiveHeld, lose(CommandCode::ResetNodeIds, Fault::LostRequest)),
                 Outcome::NotCarriedOut, nodeIdsStillHeld,
                 "node ID 5 still answers: it was not carried out"},
        // No sensor held an ID before: the request lost changes nothing, and none is held.
        LostCase{
            "nodeIdResetNoneHeldBefore", kReset, "",
            afterReset(lose(CommandCode::ResetNodeIds, Fault::LostRequest)), Outcome::CarriedOut,
            [](const SimulatedController& c) {
                EXPECT_EQ(c.nodeIdResets, 0);
                noNodeIdHeld(c);
            },
            "no node ID answers now: none is held: the controller holds what was asked for"},
        // One probe's answer lost, then refused: the refusal is the controller's word, and the
        // probe goes on to the other IDs.
        LostCase{
            "nodeIdResetAProbeAnswerLostThenRefused", kReset, "",
            afterReset(both(lose(CommandCode::ResetNodeIds, Fault::LostRequest),
                            lose(CommandCode::GetSerialNumber, Fault::NoReply, 1, 1))),
            Outcome::CarriedOut,
            [](const SimulatedController& c) {
                EXPECT_EQ(c.nodeIdResets, 0);
                EXPECT_GE(c.count(CommandCode::GetSerialNumber), 6 * 3);  // every ID asked
                noNodeIdHeld(c);
            },
            "no node ID answers now: none is held: the controller holds what was asked for"},
        // Refused with a code that does not say no sensor holds the ID: no sign of a reset.
        LostCase{"nodeIdResetProbesRefusedForAnotherReason", kReset, "",
                 both(lose(CommandCode::ResetNodeIds, Fault::LostRequest),
                      [](SimulatedController& c) {
                          for (int n = 1; n <= 18; ++n) {
                              c.addFault(CommandCode::GetSerialNumber, n,
                                         sim::FaultSpec{Fault::WrongReplyCode, 3, 0});
                          }
                      }),
                 Outcome::Unknown,
                 [](const SimulatedController& c) {
                     EXPECT_EQ(c.nodeIdResets, 0);
                     EXPECT_TRUE(c.sensors[1].assigned);
                 },
                 "the reset of the node IDs came, and reading it back failed too"},
        // The controller does not answer who holds node ID 1 either.
        LostCase{"nodeIdResetAndItsReadLost", kReset, "",
                 both(lose(CommandCode::ResetNodeIds, Fault::NoReply),
                      lose(CommandCode::GetSerialNumber, Fault::NoReply)),
                 Outcome::Unknown, noNodeIdHeld,
                 "No valid answer to the reset of the node IDs came, and reading it back failed "
                 "too: it may have been carried out; check with -identify (JSON "
                 "\"controller_info_get\")"},
        // Node ID 1 refused, the controller then silent at node ID 2: refused is no sign of a
        // controller that answers nothing.
        LostCase{
            "nodeIdResetReadLostAtTheSecondId",
            {"-json-mode"},
            R"({"cmd":"sensors_id_reset","password":"secret"})",
            both(onlyNodeFiveHeld, both(lose(CommandCode::ResetNodeIds, Fault::LostRequest),
                                        lose(CommandCode::GetSerialNumber, Fault::NoReply, 4))),
            Outcome::Unknown,
            nodeIdsStillHeld,
            "the reset of the node IDs came, and reading it back failed too"},
        // The logs' format: an empty configuration log tells.
        LostCase{"formatEveryAnswerLost",
                 {"-f", "-password", "secret"},
                 "",
                 lose(CommandCode::FormatLogs, Fault::NoReply),
                 Outcome::CarriedOut,
                 [](const SimulatedController& c) { EXPECT_GE(c.logFormats, 1); },
                 "both logs are empty (or they were empty already): the controller holds what was "
                 "asked for"},
        LostCase{"formatNeverArrives",
                 {"-f", "-password", "secret"},
                 "",
                 // The configuration log empty, the diagnostic log not.
                 both(lose(CommandCode::FormatLogs, Fault::LostRequest),
                      [](SimulatedController& c) {
                          c.eventLog.push_back(SimulatedController::EventEntry{3600, 0, 6, 1});
                      }),
                 Outcome::NotCarriedOut,
                 [](const SimulatedController& c) { EXPECT_EQ(c.logFormats, 0); },
                 "the logs still hold records: it was not carried out"},
        // A sensor answered at the ID before: its answering after tells nothing.
        LostCase{"nodeIdThatAnsweredBefore", kAssign, "",
                 lose(CommandCode::SetNodeId, Fault::LostRequest), Outcome::Unknown,
                 nodeTwoAssigned,
                 "node ID 2 answered before the request too, so that does not tell"},
        // A plain write: read back.
        LostCase{"writeEveryAnswerLost",
                 {"-s", "18", "9000", "-password", "secret"},
                 "",
                 lose(CommandCode::SetVariable, Fault::NoReply),
                 Outcome::CarriedOut,
                 [](const SimulatedController& c) { EXPECT_EQ(c.variables.at(18), 9000u); },
                 "variable 18 holds 9000: the controller holds what was asked for"}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return info.param.name; });

// The one-sensor configuration without anything a parameters version decides: what a
// configuration made for a pre-production controller holds.
Json unversionedConfiguration() {
    Json c = Json::parse(sim::oneSensorConfiguration("x"));
    for (const char* key : {"param_vers", "country", "masking_enable", "acc_enable"}) {
        c.erase(key);
    }
    for (const char* kind : {"low", "high", "diff"}) {
        for (int n = 1; n <= 3; ++n) {
            c.erase(std::string("time_muting_input_") + kind + "_" + std::to_string(n));
        }
    }
    for (const char* key : {"fov", "height", "tilt", "working_mode"}) {
        c["sensors"][0].erase(key);
    }
    return c;
}

// The controller does not say its parameters version (a lost answer looks like a pre-production
// controller): a versioned configuration is refused before its first write; one made for a
// pre-production controller is written.
TEST(UnknownVersion, RefusesAVersionedApplyAndSaysAReadIsVersionZero) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 3);
    system.controller.answersParametersRevision = false;
    testing_files::TempDir dir;
    const std::string file = dir.file("v5.json");
    testing_files::writeText(file, sim::oneSensorConfiguration("x"));
    const auto before = system.controller.variables;
    const sim::RunResult load = system.run({"-cfg-load", file});
    EXPECT_EQ(load.exitCode, 3) << load.out;
    EXPECT_EQ(system.controller.count(CommandCode::SetVariable), 0);
    EXPECT_EQ(system.controller.variables, before);
    EXPECT_TRUE(saidLine(load.out,
                         "names what a parameters version decides (\"param_vers\"), but the "
                         "controller did not say its version"))
        << load.out;

    // Who it is, said with the doubt, and the revisions it does answer.
    const sim::RunResult identify = system.run({"-identify"});
    EXPECT_TRUE(saidLine(identify.out,
                         "did not say its parameters version: a pre-production "
                         "controller, or an answer lost on the link; its firmware "
                         "reads 2.5"))
        << identify.out;
    // A report of such a read says, before its signatures, what it could not show.
    const std::string page = dir.file("report.html");
    ASSERT_EQ(system.run({"-cfg-report", page}).exitCode, 0);
    EXPECT_NE(testing_files::readText(page).find("Before signing"), std::string::npos);
    // A file saved from a released firmware, which has a version, cannot be compared with it...
    Json released = unversionedConfiguration();
    released["firmware_vers"] = "2.5";
    const std::string releasedFile = dir.file("released.json");
    testing_files::writeText(releasedFile, released.dump());
    const sim::RunResult diff = system.run({"-cfg-diff", releasedFile});
    EXPECT_EQ(diff.exitCode, 3) << diff.out;
    EXPECT_TRUE(saidLine(diff.out,
                         "names what a parameters version decides (\"firmware_vers\"), but the "
                         "controller did not say its version"))
        << diff.out;
    // ...but what such a controller's own save holds is compared and loaded as version 0, and
    // said to be.
    const std::string saved = dir.file("saved.json");
    ASSERT_EQ(system.run({"-cfg-save", saved}).exitCode, 0);
    const std::string caution =
        "The controller did not say its parameters version: it is taken for a pre-production "
        "controller (version 0), so what later versions keep is neither compared nor written";
    for (const char* action : {"-cfg-diff", "-cfg-load"}) {
        const sim::RunResult again = system.run({action, saved});
        EXPECT_EQ(again.exitCode, 0) << action << "\n" << again.out;
        EXPECT_TRUE(saidLine(again.out, caution)) << again.out;
    }

    const sim::RunResult read = system.run({"-json-mode"}, R"({"cmd":"controller_cfg_get"})");
    EXPECT_TRUE(saidLine(read.err, "the configuration is read as version 0")) << read.err;
    EXPECT_EQ(Json::parse(read.out)["params"]["firmware_vers"], "pre-production");

    const Json unversioned = unversionedConfiguration();
    const sim::RunResult set = system.run(
        {"-json-mode"}, Json{{"cmd", "controller_cfg_set"}, {"params", unversioned}}.dump());
    EXPECT_EQ(Json::parse(set.out)["success"], true) << set.err;
    // A host's set is judged as a load is: a released firmware's revisions have a version.
    const auto held = system.controller.variables;
    const sim::RunResult releasedSet =
        system.run({"-json-mode"},
                   Json{{"cmd", "controller_cfg_set"}, {"id", 2}, {"params", released}}.dump());
    const Json reply = Json::parse(sim::outputLines(releasedSet.out).back());
    EXPECT_EQ(reply["success"], false) << releasedSet.out;
    EXPECT_EQ(reply["reason"], "version-unknown") << releasedSet.out;
    EXPECT_TRUE(saidLine(releasedSet.err,
                         "so \"firmware_vers\", which a version decides, cannot "
                         "be checked against what it keeps; nothing was written"))
        << releasedSet.err;
    EXPECT_EQ(system.controller.variables, held);
    // A version of 0 is a pre-production controller's.
    Json zero = unversionedConfiguration();
    zero["param_vers"] = 0;
    const std::string zeroFile = dir.file("zero.json");
    testing_files::writeText(zeroFile, zero.dump());
    EXPECT_EQ(system.run({"-cfg-load", zeroFile}).exitCode, 0);
}

// A session outlives the run that opened it; changing the password still needs the current one,
// and the controller ends an idle session.
TEST(PasswordChange, NeedsTheCurrentPasswordWhateverSessionIsOpen) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    system.controller.definePassword("secret");
    const sim::RunResult check =
        system.run({"-json-mode"}, R"({"cmd":"password_check","password":"secret"})");
    ASSERT_EQ(Json::parse(check.out)["success"], true);
    ASSERT_TRUE(system.controller.sessionOpen);

    // The session left open lets a later run change settings without a password...
    EXPECT_EQ(system.run({"-s", "18", "8000"}).exitCode, 0);
    // ...but not the password.
    const sim::RunResult intruder = system.run(
        {"-json-mode"}, R"({"cmd":"password_change","params":{"new_password":"intruder"}})");
    EXPECT_EQ(intruder.out, "{\"success\":false}\n");
    EXPECT_TRUE(saidLine(intruder.err, "changing it needs the current one")) << intruder.err;
    EXPECT_EQ(system.controller.password, "secret");
    EXPECT_EQ(system.controller.count(CommandCode::SetPassword), 0);
    // A host that names an id learns what to do about it.
    const sim::RunResult asked = system.run(
        {"-json-mode"}, R"({"cmd":"password_change","id":7,"params":{"new_password":"intruder"}})");
    EXPECT_EQ(Json::parse(asked.out)["reason"], "session-refused") << asked.out;

    // A wrong current password is refused by the controller, also with a session open.
    const sim::RunResult wrong = system.run({"-spwd", "intruder", "-password", "guess"});
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_EQ(system.controller.password, "secret");

    const sim::RunResult owner = system.run({"-spwd", "N3w-Pass", "-password", "secret"});
    EXPECT_EQ(owner.exitCode, 0) << owner.out;
    EXPECT_EQ(system.controller.password, "N3w-Pass");

    // Idle for the controller's session time-out, the session is over.
    system.clock.time.advance(1000ull * system.controller.sessionIdleTimeoutS);
    EXPECT_EQ(system.run({"-s", "18", "9000"}).exitCode, 3);
    EXPECT_FALSE(system.controller.sessionOpen);
}

// The audit: what an apply would refuse is never "equal"; values are compared as held; identity
// and version-gated members count.
struct DiffCase {
    const char* name;
    std::function<void(Json&)> edit;                       // the saved file, edited
    std::function<void(sim::SimulatedSystem&)> meanwhile;  // the controller, changed since
    int exitCode;
    std::string line;  // a line the run prints or says
};

class Audit : public ::testing::TestWithParam<DiffCase> {
  protected:
    void SetUp() override { system.controller.installConfiguration(3, 5); }
    sim::SimulatedSystem system;
    testing_files::TempDir dir;
};

TEST_P(Audit, ComparesAsTheApplyWouldWrite) {
    const DiffCase& c = GetParam();
    const std::string file = dir.file("approved.json");
    ASSERT_EQ(system.run({"-cfg-save", file}).exitCode, 0);
    Json saved = Json::parse(testing_files::readText(file));
    if (c.edit) {
        c.edit(saved);
    }
    testing_files::writeText(file, saved.dump(2));
    if (c.meanwhile) {
        c.meanwhile(system);
    }
    const sim::RunResult r = system.run({"-cfg-diff", file});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << "missing: " << c.line << "\n" << r.out;
    // The same in JSON: never "equal" for what the command line finds different or refuses.
    Json request = {{"cmd", "controller_cfg_diff"}, {"params", saved}};
    const sim::RunResult j = system.run({"-json-mode"}, request.dump());
    const Json reply = Json::parse(sim::outputLines(j.out).back());
    if (c.exitCode == 0) {
        EXPECT_EQ(reply["params"]["equal"], true) << j.out;
    } else if (c.exitCode == 4) {
        EXPECT_EQ(reply["params"]["equal"], false) << j.out;
    } else {
        EXPECT_EQ(reply["success"], false) << j.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Audit,
    ::testing::Values(
        DiffCase{"unchanged", nullptr, nullptr, 0, "The controller holds the configuration of"},
        DiffCase{"twoSensorsWithOneId", [](Json& c) { c["sensors"][1]["id"] = 1; }, nullptr, 3,
                 "two sensors have \"id\" 1"},
        DiffCase{"aSeventhSensor",
                 [](Json& c) {
                     for (int id = 4; id <= 7; ++id) {
                         Json s = c["sensors"][0];
                         s["id"] = id;
                         c["sensors"].push_back(s);
                     }
                     c["num_sensors"] = 7;
                 },
                 nullptr, 3, "the controller holds at most 6"},
        // -s 18 8999: the read shows 8 s, the controller holds 8.999 s.
        DiffCase{"aSubSecondRestartTimeOut", [](Json& c) { c["restart_timeout"] = 8; },
                 [](sim::SimulatedSystem& s) {
                     s.run({"-s", "18", "8999"});
                 },
                 4, "\"restart_timeout\": in file 8, in controller 8.999"},
        DiffCase{"anotherController", [](Json& c) { c["controller_id"] = "XX999"; }, nullptr, 4,
                 "identity \"controller_id\": in file \"XX999\", in controller \"AB123\""},
        DiffCase{"anotherFirmware", [](Json& c) { c["firmware_vers"] = "9.9"; }, nullptr, 4,
                 "identity \"firmware_vers\": in file \"9.9\", in controller \"2.5\""},
        DiffCase{"aSwappedSensor", [](Json& c) { c["sensors"][1]["serial_number"] = "ZZ000"; },
                 nullptr, 4,
                 "identity sensor 2 \"serial_number\": in file \"ZZ000\", in controller "
                 "\"AB125\""},
        // A sensor that holds no node ID says nothing of who it is.
        DiffCase{"aSensorThatDoesNotAnswer", nullptr,
                 [](sim::SimulatedSystem& s) { s.controller.sensors[2].assigned = false; }, 4,
                 "identity sensor 2 \"serial_number\": in file \"AB125\", in controller "
                 "\"n.a.\""},
        // Version 2 does not write the acc flag; this controller (version 5) keeps it.
        DiffCase{"aMemberItsVersionWouldNotWrite",
                 [](Json& c) {
                     c["param_vers"] = 2;
                     c["acc_enable"] = true;
                     for (const char* key : {"fov", "height", "tilt", "working_mode"}) {
                         for (Json& s : c["sensors"]) {
                             s.erase(key);
                         }
                     }
                     for (const char* kind : {"low", "high", "diff"}) {
                         for (int n = 1; n <= 3; ++n) {
                             c.erase(std::string("time_muting_input_") + kind + "_" +
                                     std::to_string(n));
                         }
                     }
                 },
                 nullptr, 3, "this controller, at version 5, keeps it"}),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return info.param.name; });

// What a configuration cannot hold of what the controller holds is said when it is saved, and a
// comparison shows the held value exactly.
TEST(SaveWhatAConfigurationCannotHold, IsSaidAndComparedExactly) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    ASSERT_EQ(system.run({"-s", "18", "8999"}).exitCode, 0);
    testing_files::TempDir dir;
    const std::string file = dir.file("saved.json");
    const sim::RunResult save = system.run({"-cfg-save", file});
    EXPECT_EQ(save.exitCode, 0);
    EXPECT_TRUE(saidLine(save.out,
                         "\"restart_timeout\": the controller holds 8.999, the file says "
                         "8"))
        << save.out;
    EXPECT_TRUE(saidLine(save.out, "A configuration cannot hold these exactly"));
    Json saved = Json::parse(testing_files::readText(file));
    saved["restart_timeout"] = 5;
    testing_files::writeText(file, saved.dump());
    const sim::RunResult diff = system.run({"-cfg-diff", file});
    EXPECT_EQ(diff.exitCode, 4);
    EXPECT_NE(diff.out.find("\"restart_timeout\": in file 5, in controller 8.999"),
              std::string::npos)
        << diff.out;
}

// A file saved from another controller is loaded only when the technician says so, and -cfg-load
// says first what will change, sensors that leave the barrier included; the commit carries this
// computer's name.
TEST(LoadAnotherControllersFile, IsRefusedUnlessSaidAndShowsItsPlan) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(6, 5);
    testing_files::TempDir dir;
    const std::string file = dir.file("other.json");
    ASSERT_EQ(system.run({"-cfg-save", file}).exitCode, 0);
    Json saved = Json::parse(testing_files::readText(file));
    saved["controller_id"] = "ZZ999";
    saved["num_sensors"] = 4;
    saved["sensors"].erase(5);
    saved["sensors"].erase(4);
    testing_files::writeText(file, saved.dump(2));

    const auto before = system.controller.variables;
    const sim::RunResult refused = system.run({"-cfg-load", file});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(saidLine(refused.out,
                         "was saved from controller \"ZZ999\", but this is "
                         "controller \"AB123\"; nothing was written"))
        << refused.out;
    EXPECT_EQ(system.controller.variables, before);

    const sim::RunResult loaded = system.run({"-cfg-load", file, "-other-controller"});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.out;
    for (const char* line :
         {"changes 3 setting(s) of the controller:", "\"num_sensors\": to 4, in controller 6",
          "sensor 5 \"id\": to none, in controller 5",
          "sensor 6 \"id\": to none, in controller 6"}) {
        EXPECT_TRUE(saidLine(loaded.out, line)) << line << "\n" << loaded.out;
    }
    // A name that is not UTF-8 would come back from the log otherwise than given.
    EXPECT_EQ(system
                  .run({"-cfg-load", file, "-cfg-name",
                        "a\xff"
                        "b"})
                  .exitCode,
              1);
    // Who the controller is, a load does not change.
    EXPECT_FALSE(saidLine(loaded.out, "identity \"controller_id\"")) << loaded.out;
    ASSERT_FALSE(system.controller.configurationLog.empty());
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(system.controller.configurationLog.back().name, std::string(host).substr(0, 23));
    EXPECT_TRUE(saidLine(loaded.out, "The commit carries this computer's name"));
}

}  // namespace
}  // namespace srx
