/*
 * Runs the whole program inside the test process and offers helpers to make its input and split
 * its output. runProgramWith turns strings into the argument array and streams the program
 * expects, then returns what was written as text.
 */
#include "harness/SimulatedSystem.h"

#include <sstream>

#include "app/RunFlow.h"

namespace srx {
namespace sim {

RunResult runProgramWith(Bridge& bridge, const std::vector<std::string>& args,
                         const std::string& input, const std::string& bridgeSelector,
                         bool outIsTerminal, const SessionFiles& files) {
    // Holds pointers into args, not copies, so args must stay unchanged until the run is over.
    std::vector<const char*> argv;
    argv.push_back("srx-cmd-line");
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    RunEnvironment environment{in, out, bridge};
    environment.bridgeSelector = bridgeSelector;
    environment.outIsTerminal = outIsTerminal;
    environment.err = &err;
    environment.recordPath = files.record;
    environment.replayPath = files.replay;
    environment.simulatorState = files.simulatorState;
    if (files.stateNotKept) {
        environment.beforeReply = [] { return false; };
    }
    RunResult result;
    // The closing null is not counted: for "-g" and "5" the array has four entries and the count
    // is 3.
    result.exitCode = runProgram(static_cast<int>(argv.size() - 1), argv.data(), environment);
    result.out = out.str();
    result.err = err.str();
    // The logger is shared by the whole process and outlives the streams above, so nothing this
    // run set on it may remain.
    Logger::instance().reset();
    return result;
}

// pcName is put between the quotes as it stands, so it must hold nothing that JSON needs escaped.
std::string oneSensorConfiguration(const std::string& pcName) {
    return std::string(
               R"({"num_sensors":1,"param_vers":5,"country":1,"masking_enable":-1,)"
               R"("acc_enable":true,"time_muting_input_low_1":0,"time_muting_input_low_2":0,)"
               R"("time_muting_input_low_3":0,"time_muting_input_high_1":0,)"
               R"("time_muting_input_high_2":0,"time_muting_input_high_3":0,)"
               R"("time_muting_input_diff_1":0,"time_muting_input_diff_2":0,)"
               R"("time_muting_input_diff_3":0,"cfg_pc_name":")") +
           pcName +
           R"(","sensors":[{"id":1,"group":4294967295,"x":10,"y":20,"rotation":3,)"
           R"("alarm_distance":1000,"pre_alarm_distance":500,"fov":50,"height":100,"tilt":-5,)"
           R"("working_mode":2}]})";
}

std::vector<std::string> logMessages(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // A message ends at a line feed followed by a carriage return, in that order. In "[Time 7] -
    // ok\n\r" the marker is found at 7 and the end at 13, which leaves the two characters from 11.
    // An entry without its end stops the search and is dropped.
    while ((pos = text.find("[Time ", pos)) != std::string::npos) {
        const size_t start = text.find("] - ", pos);
        const size_t end = text.find("\n\r", start);
        if (start == std::string::npos || end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(start + 4, end - start - 4));
        pos = end + 2;
    }
    return lines;
}

std::vector<std::string> outputLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last line feed is not returned, while empty lines are: "a\n\nb" gives "a" and
    // "".
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    return lines;
}

}  // namespace sim
}  // namespace srx
