// Every change whose answer may not come, under every way an answer fails to come: the answer
// lost, the request lost, every answer rejected for its echo, the session's challenge unanswered,
// and the change found there already. Whatever the run says must be true of the controller
// afterwards: carried out only when it holds the change, not carried out only when it does not,
// unknown with the switch and the JSON request that check it, and never a cause nobody saw.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "commands/SerialNumber.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"

namespace srx {
namespace {

using sim::Fault;
using sim::SimulatedController;

// StaleSequence: every answer carries another request's sequence, which makes it no answer to
// this one, as a lost answer is none.
enum class Shape {
    AnswerLost,
    RequestLost,
    EchoRejected,
    StaleSequence,
    ChallengeUnanswered,
    ChallengesGarbled,
    AlreadyThere
};

// What the run says of the change. NothingSent: refused before the change went out.
enum class Said { CarriedOut, NotCarriedOut, Unknown, NothingSent };

using Arrange = std::function<void(SimulatedController&)>;

struct ChangeRow {
    const char* name;
    std::vector<std::string> args;  // the session's password is added
    CommandCode code;               // the change's own command
    Arrange arrange;                // before every shape
    Arrange alreadyThere;           // makes the controller hold the change (null: nothing can)
    std::function<bool(const SimulatedController&)> holds;  // the controller holds the change
    Said answerLost;
    Said requestLost;
    Said echoRejected;
    Said alreadyHeld;
    std::string sessionPassword = "secret";  // for the shape AlreadyThere
};

// In a failure's trace, a row by its name.
void PrintTo(const ChangeRow& row, std::ostream* os) {
    *os << row.name;
}

const char* kSessionPassword = "secret";

void nothing(SimulatedController&) {}

std::string reasonOf(const sim::RunResult& r) {
    const std::string prefix = "Reason: ";
    for (const std::string& line : sim::logMessages(r.out)) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return "";
}

bool said(const sim::RunResult& r, const std::string& part) {
    for (const std::string& line : sim::logMessages(r.out)) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::AnswerLost:
            return "answerLost";
        case Shape::RequestLost:
            return "requestLost";
        case Shape::EchoRejected:
            return "echoRejected";
        case Shape::StaleSequence:
            return "staleSequence";
        case Shape::ChallengeUnanswered:
            return "challengeUnanswered";
        case Shape::ChallengesGarbled:
            return "challengesGarbled";
        case Shape::AlreadyThere:
            return "alreadyThere";
    }
    return "";
}

std::vector<ChangeRow> rows() {
    const uint32_t serial = packSerialNumber("AB999");
    return {
        {"commit",
         {"-c"},
         CommandCode::Commit,
         nothing,
         nullptr,
         [](const SimulatedController& c) { return c.configurationLog.size() == 1; },
         Said::CarriedOut,
         Said::NotCarriedOut,
         // A failed result is the controller saying it did not commit.
         Said::NotCarriedOut,
         Said::CarriedOut},
        {"variableWrite",
         {"-s", "18", "9000"},
         CommandCode::SetVariable,
         nothing,
         [](SimulatedController& c) { c.variables[18] = 9000; },
         [](const SimulatedController& c) { return c.variables.at(18) == 9000u; },
         Said::CarriedOut,
         Said::NotCarriedOut,
         Said::CarriedOut,
         Said::CarriedOut},
        {"sensorVariableWrite",
         {"-ss", "1", "2", "77"},
         CommandCode::SetSensorVariable,
         nothing,
         [](SimulatedController& c) { c.sensors[1].variables[2] = 77; },
         [](const SimulatedController& c) {
             const auto found = c.sensors[1].variables.find(2);
             return found != c.sensors[1].variables.end() && found->second == 77u;
         },
         // Its node byte is not compared: the flipped one is still its answer.
         Said::CarriedOut,
         Said::NotCarriedOut,
         Said::CarriedOut,
         Said::CarriedOut},
        {"nodeIdAssignment",
         {"-n", "2"},
         CommandCode::SetNodeId,
         [](SimulatedController& c) {
             for (size_t node = 1; node <= 6; ++node) {
                 c.sensors[node].assigned = false;
             }
         },
         [](SimulatedController& c) { c.sensors[2].assigned = true; },
         [](const SimulatedController& c) { return c.sensors[2].assigned; },
         Said::CarriedOut,
         Said::NotCarriedOut,
         Said::CarriedOut,
         // A sensor answering there before tells nothing.
         Said::Unknown},
        {"nodeIdReset",
         {"-rn"},
         CommandCode::ResetNodeIds,
         nothing,
         [](SimulatedController& c) {
             for (size_t node = 1; node <= 6; ++node) {
                 c.sensors[node].assigned = false;
             }
         },
         [](const SimulatedController& c) {
             for (size_t node = 1; node <= 6; ++node) {
                 if (c.sensors[node].assigned) {
                     return false;
                 }
             }
             return true;
         },
         // Any answer with its sequence is its answer.
         Said::CarriedOut,
         Said::NotCarriedOut,
         Said::CarriedOut,
         // No ID held, whoever cleared them, is what the reset is for.
         Said::CarriedOut},
        {"serialNumber",
         {"-sn", "3", "AB999"},
         CommandCode::SetSerialNumber,
         nothing,
         [serial](SimulatedController& c) { c.serials[3] = serial; },
         [serial](const SimulatedController& c) {
             const auto found = c.serials.find(3);
             return found != c.serials.end() && found->second == serial;
         },
         Said::CarriedOut,
         Said::NotCarriedOut,
         Said::CarriedOut,
         Said::CarriedOut},
        {"password",
         {"-spwd", "N3w-Pass"},
         CommandCode::SetPassword,
         nothing,
         [](SimulatedController& c) { c.definePassword("N3w-Pass"); },
         [](const SimulatedController& c) { return c.password == "N3w-Pass"; },
         Said::CarriedOut,
         Said::NotCarriedOut,
         // Its result byte, flipped, is no verdict: a challenge with the new one tells.
         Said::CarriedOut,
         Said::CarriedOut,
         "N3w-Pass"},
        {"factoryReset",
         {"-sd"},
         CommandCode::SetDefaults,
         nothing,
         [](SimulatedController& c) { c.variables = c.defaultVariables; },
         [](const SimulatedController& c) { return c.variables.at(18) == 7000u; },
         // Every answer lost, also to the reset asked again: nothing else tells.
         Said::Unknown,
         Said::Unknown,
         // An error answer each time: maybe only some settings were restored.
         Said::Unknown,
         Said::Unknown},
        {"sensorFactoryReset",
         {"-sds", "2"},
         CommandCode::SetSensorDefaults,
         nothing,
         nullptr,
         [](const SimulatedController& c) { return c.sensors[2].defaultsRestored > 0; },
         Said::Unknown,
         Said::Unknown,
         Said::Unknown,
         Said::Unknown},
        {"logFormat",
         {"-f"},
         CommandCode::FormatLogs,
         [](SimulatedController& c) {
             c.eventLog.push_back(SimulatedController::EventEntry{3600, 0, 6, 1});
         },
         [](SimulatedController& c) {
             c.eventLog.clear();
             c.configurationLog.clear();
         },
         [](const SimulatedController& c) {
             return c.eventLog.empty() && c.configurationLog.empty();
         },
         Said::CarriedOut,
         Said::NotCarriedOut,
         Said::CarriedOut,
         Said::CarriedOut},
        {"angleFix",
         {"-fa"},
         CommandCode::FixAngle,
         nothing,
         nullptr,
         [](const SimulatedController& c) { return c.angleFixes > 0; },
         Said::Unknown,
         Said::Unknown,
         // Only its sequence is checked: a flipped byte leaves it its answer.
         Said::CarriedOut,
         Said::Unknown},
    };
}

class LostChange : public ::testing::TestWithParam<std::tuple<ChangeRow, Shape>> {
  protected:
    void SetUp() override {
        system.controller.installConfiguration(3, 5);
        system.controller.defaultVariables = system.controller.variables;
        system.controller.defaultVariables[18] = 7000;  // the defaults differ from what it holds
        system.controller.definePassword(kSessionPassword);
    }
    sim::SimulatedSystem system;
};

TEST_P(LostChange, SaysOnlyWhatIsTrueOfTheController) {
    const ChangeRow& row = std::get<0>(GetParam());
    const Shape shape = std::get<1>(GetParam());
    SimulatedController& c = system.controller;
    row.arrange(c);
    std::string password = kSessionPassword;
    Said expected = Said::NothingSent;
    switch (shape) {
        case Shape::AnswerLost:
            c.addFault(row.code, 0, Fault::NoReply);
            expected = row.answerLost;
            break;
        case Shape::RequestLost:
            c.addFault(row.code, 0, Fault::LostRequest);
            expected = row.requestLost;
            break;
        case Shape::EchoRejected:
            c.addFault(row.code, 0, Fault::WrongEcho);
            expected = row.echoRejected;
            break;
        case Shape::StaleSequence:
            c.addFault(row.code, 0, Fault::StaleSequence);
            expected = row.answerLost;
            break;
        case Shape::ChallengeUnanswered:
            // The session cannot be opened: nothing about the password is known, and the change
            // is not sent.
            c.addFault(CommandCode::GetRandom, 0, Fault::NoReply);
            break;
        case Shape::ChallengesGarbled:
            // The answer lost, and every challenge after the session's garbled on its way (no
            // echo guards one): a response over it is refused whatever the password, so such a
            // refusal settles nothing. Only a password's read-back verifies one.
            c.addFault(row.code, 0, Fault::NoReply);
            for (int n = 2; n <= 9; ++n) {
                c.addFault(CommandCode::GetRandom, n, Fault::WrongEcho);
            }
            expected = row.code == CommandCode::SetPassword ? Said::Unknown : row.answerLost;
            break;
        case Shape::AlreadyThere:
            row.alreadyThere(c);
            password = row.sessionPassword;
            // The request never arrives: only what the read finds can say it is held.
            c.addFault(row.code, 0, Fault::LostRequest);
            expected = row.alreadyHeld;
            break;
    }
    std::vector<std::string> args = row.args;
    args.push_back("-password");
    args.push_back(password);
    const sim::RunResult r = system.run(args);
    const std::string reason = reasonOf(r);

    EXPECT_EQ(r.exitCode, expected == Said::CarriedOut ? 0 : 3) << r.out;
    // No cause is said that nobody saw.
    EXPECT_FALSE(said(r, "were lost")) << r.out;
    EXPECT_NE(reason, "wrong-password") << r.out;
    switch (expected) {
        case Said::CarriedOut:
            EXPECT_TRUE(row.holds(c)) << r.out;
            EXPECT_EQ(reason, "") << r.out;
            break;
        case Said::NotCarriedOut:
            EXPECT_FALSE(row.holds(c)) << r.out;
            EXPECT_TRUE(reason == "no-reply" || reason == "controller-refused") << r.out;
            break;
        case Said::Unknown:
            EXPECT_EQ(reason, "outcome-unknown") << r.out;
            EXPECT_TRUE(said(r, "it may have been carried out")) << r.out;
            // How to find out, by switch, and by request where one does it.
            EXPECT_TRUE(said(r, " with -")) << r.out;
            if (row.code != CommandCode::SetSensorDefaults) {
                EXPECT_TRUE(said(r, "(JSON \"")) << r.out;
            }
            break;
        case Said::NothingSent:
            EXPECT_EQ(c.count(row.code), 0) << r.out;
            EXPECT_EQ(c.count(CommandCode::VerifyPassword), 0) << r.out;
            EXPECT_EQ(reason, "no-reply") << r.out;
            break;
    }
}

// Every row under every shape, but the change there already where nothing the controller holds
// could show it (a commit, an angle fix, a sensor's defaults).
std::vector<std::tuple<ChangeRow, Shape>> cases() {
    std::vector<std::tuple<ChangeRow, Shape>> all;
    for (const ChangeRow& row : rows()) {
        for (Shape shape :
             {Shape::AnswerLost, Shape::RequestLost, Shape::EchoRejected, Shape::StaleSequence,
              Shape::ChallengeUnanswered, Shape::ChallengesGarbled, Shape::AlreadyThere}) {
            if (shape != Shape::AlreadyThere || row.alreadyThere) {
                all.emplace_back(row, shape);
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryChange, LostChange, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<std::tuple<ChangeRow, Shape>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    shapeName(std::get<1>(info.param));
                         });

// An apply whose commit is answered with a failed result: the controller's own word that it did
// not commit, and what the writes left behind is said (not "the controller keeps what it had").
TEST(ApplyWithItsCommitRefused, SaysTheWritesAreLeftUncommitted) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    system.controller.addFault(CommandCode::Commit, 0, Fault::WrongEcho);
    const std::string request = "{\"cmd\":\"controller_cfg_set\",\"id\":1,\"params\":" +
                                sim::oneSensorConfiguration("bench") + "}";
    const sim::RunResult r = system.run({"-json-mode"}, request);
    const std::string reply = sim::outputLines(r.out).back();
    EXPECT_NE(reply.find("\"reason\":\"controller-refused\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"success\":false"), std::string::npos) << reply;
    EXPECT_TRUE(system.controller.configurationLog.empty());
    EXPECT_EQ(system.controller.count(CommandCode::Commit), 3);
    bool uncommitted = false;
    for (const std::string& line : sim::logMessages(r.err)) {
        uncommitted =
            uncommitted || (line.find("said it was not carried out") != std::string::npos &&
                            line.find("were written and not committed") != std::string::npos);
    }
    EXPECT_TRUE(uncommitted) << r.err;
}

// A commit whose answers are lost, on a controller whose configuration log sends no page: every
// read ends at its first unanswered page, which is said as it was, and the outcome is unknown after
// one page a read, not after 512 requests each without a word or a progress line.
TEST(CommitWithItsLogUnanswered, IsUnknownAfterOnePageARead) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "controller_cfg_set" : "-c");
        sim::SimulatedSystem system;
        system.controller.installConfiguration(1, 5);
        system.controller.addFault(CommandCode::Commit, 0, Fault::NoReply);
        system.controller.addFault(CommandCode::ConfigurationLogNext, 0, Fault::NoReply);
        const sim::RunResult r =
            json ? system.run({"-json-mode"},
                              "{\"cmd\":\"controller_cfg_set\",\"id\":1,\"progress\":true,"
                              "\"params\":" +
                                  sim::oneSensorConfiguration("bench") + "}")
                 : system.run({"-c"});
        const SimulatedController& c = system.controller;
        // A JSON run's failure is in its reply, with exit status 0.
        EXPECT_EQ(r.exitCode, json ? 0 : 3) << r.out << r.err;
        const std::string said = json ? r.err : r.out;
        if (json) {
            EXPECT_NE(sim::outputLines(r.out).back().find("\"reason\":\"outcome-unknown\""),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(reasonOf(r), "outcome-unknown") << r.out;
        }
        EXPECT_GT(c.count(CommandCode::ConfigurationLogStart), 0);
        EXPECT_EQ(c.count(CommandCode::ConfigurationLogNext),
                  c.count(CommandCode::ConfigurationLogStart));
        EXPECT_NE(said.find("Page 1 of the log went unanswered"), std::string::npos) << said;
        EXPECT_EQ(said.find("did not end within"), std::string::npos) << said;
    }
}

// Every change has its own row, and only a commit waits for the reads before it is sent again.
TEST(ChangeTable, EveryChangeHasItsRowAndItsCheck) {
    const Change all[] = {
        Change::Commit,           Change::VariableWrite, Change::SensorVariableWrite,
        Change::NodeIdAssignment, Change::NodeIdReset,   Change::SerialNumber,
        Change::Password,         Change::FactoryReset,  Change::SensorFactoryReset,
        Change::LogFormat,        Change::AngleFix,      Change::TestFault};
    for (Change change : all) {
        const ChangeRule& rule = changeRule(change);
        EXPECT_EQ(rule.change, change);
        EXPECT_EQ(rule.resentUnseen, change != Change::Commit);
        EXPECT_NE(std::string(rule.readBack), "");
    }
    EXPECT_EQ(checkAdvice(Change::NodeIdAssignment),
              "check with -identify (JSON \"controller_info_get\")");
    EXPECT_EQ(checkAdvice(Change::VariableWrite, "18"),
              "check with -g 18 (JSON \"controller_cfg_get\")");
    EXPECT_EQ(checkAdvice(Change::SensorFactoryReset, "2"),
              "reset it again with -sds 2 (doing it again is harmless)");
}

}  // namespace
}  // namespace srx
