// Every example of the protocol reference, run through the program: the document cannot drift.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

struct Example {
    std::string request;
    std::string reply;
    int exitCode = -1;
    // "Reply against the simulator": a controller with two sensors at parameters version 5
    // answers, not -mock.
    bool simulator = false;
};

// The text of the next ```<tag> block at or after pos; pos moves past it.
bool nextBlock(const std::string& doc, const std::string& tag, size_t& pos, std::string& text) {
    const std::string open = "```" + tag + "\n";
    const size_t start = doc.find(open, pos);
    if (start == std::string::npos) {
        return false;
    }
    const size_t body = start + open.size();
    const size_t end = doc.find("```\n", body);
    if (end == std::string::npos) {
        return false;
    }
    text = doc.substr(body, end - body);
    pos = end + 4;
    return true;
}

std::vector<Example> examples() {
    std::ifstream in(SRX_SOURCE_DIR "/docs/protocol.md");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string doc = buffer.str();
    std::vector<Example> all;
    size_t pos = 0;
    Example e;
    while (nextBlock(doc, "request", pos, e.request)) {
        const size_t status = doc.find("(exit status ", pos);
        e.simulator =
            status != std::string::npos &&
            doc.substr(pos, status - pos).find("against the simulator") != std::string::npos;
        if (status == std::string::npos || !nextBlock(doc, "reply", pos, e.reply)) {
            break;
        }
        e.exitCode = std::atoi(doc.c_str() + status + 13);
        if (!e.request.empty() && e.request.back() == '\n') {
            e.request.pop_back();
        }
        all.push_back(e);
    }
    return all;
}

TEST(ProtocolReference, EveryRequestHasItsExample) {
    const std::vector<Example> all = examples();
    ASSERT_GE(all.size(), 14u);
    for (const char* name :
         {"controller_cfg_get", "controller_cfg_set", "sensor_assign_id", "sensors_id_reset",
          "password_check", "password_change", "log_download", "configurations_log_get",
          "factory_reset", "status_get", "system_validation", "firmware_update", "blink_sensor",
          "sensor_test"}) {
        bool found = false;
        for (const Example& e : all) {
            found = found ||
                    e.request.find(std::string("\"cmd\":\"") + name + "\"") != std::string::npos;
        }
        EXPECT_TRUE(found) << name;
    }
}

TEST(ProtocolReference, EveryExampleIsWhatTheProgramAnswers) {
    for (const Example& e : examples()) {
        SCOPED_TRACE(e.request);
        sim::SimulatedSystem system;
        // The validation loop runs until interrupted: the document shows it stopped during its
        // third pause; the simulation's generator starts as an unseeded one does.
        sim::InterruptingTimeSource interrupting(3);
        const bool validation = e.request.find("system_validation") != std::string::npos;
        if (validation) {
            std::srand(1);
            Clock::instance().setSource(&interrupting);
        }
        if (e.simulator) {
            system.controller.installConfiguration(2, 5);
        }
        const sim::RunResult r = e.simulator ? system.run({"-json-mode"}, e.request)
                                             : system.run({"-json-mode", "-mock"}, e.request);
        Clock::instance().setSource(&system.clock.time);
        EXPECT_EQ(r.out, e.reply);
        EXPECT_EQ(r.exitCode, e.exitCode);
    }
}

// The session transcript of "Sessions": the lines a host writes and those it reads, the
// program's version standing for itself.
TEST(ProtocolReference, TheSessionTranscriptIsWhatTheProgramAnswers) {
    std::ifstream in(SRX_SOURCE_DIR "/docs/protocol.md");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string doc = buffer.str();
    size_t pos = 0;
    std::string requests;
    std::string replies;
    ASSERT_TRUE(nextBlock(doc, "session-requests", pos, requests));
    ASSERT_TRUE(nextBlock(doc, "session-replies", pos, replies));
    sim::SimulatedSystem system;
    const sim::RunResult r = system.run({"-json-session", "-mock"}, requests);
    EXPECT_EQ(r.exitCode, 0);
    const std::regex version("\"version\":\"[^\"]*\"");
    EXPECT_EQ(std::regex_replace(r.out, version, "\"version\":\"<version>\""), replies);
}

}  // namespace
}  // namespace srx
