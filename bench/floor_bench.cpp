// How far each action is from its floor: the fewest exchanges that give the action's guarantee,
// each with the pauses the protocol mandates around it, the mandated waits between them, and what
// the wire takes (tests/harness/ActionFloors.h says what each floor counts). Each action runs
// as a whole program run, in-process, against the system a new SRX_SIMULATOR state describes (six
// sensors at parameters version 5, two commits logged) behind the CP2130 model with its wire
// timing, on the virtual clock. "Measured" is the
// simulated time of the run (every pause and transfer the program makes) plus the CPU time the
// run took (program and simulator). The requests the simulated controller received are counted
// by command beside the floor's, so the excess shows where it is.
//
// Prints a line per action, then the differences by command, then the Markdown table of the
// README (SRX_FLOOR_MARKDOWN_ONLY=1: the table alone).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/VariableMap.h"
#include "harness/ActionFloors.h"
#include "harness/SimulatedSystem.h"
#include "sim/SimulatorState.h"
#include "util/ByteOrder.h"
#include "util/Crc32.h"

namespace {

using namespace srx;
using sim::Floor;
using sim::SimulatedSystem;

// Both the image file and the floors of the two firmware updates take their size from this
// constant, so the run and its floor always speak of the same number of blocks.
constexpr uint32_t kAppLength = 524032;  // the largest image: a 512 KiB update
// Bits 0 and 1, sensors 1 and 2. The sensor update's request spells the same mask as
// "sensorsMask":3, so the two change together.
constexpr uint32_t kTwoSensors = 0x03;

// Pasted as it is into a shell command and into JSON requests, so it must hold no space, quote or
// backslash.
const std::string kFolder = "/tmp/srx-floor-bench";

// CPU time of the calling thread alone: time spent blocked does not count. Only the difference of
// two calls means anything.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The temporary stream is closed at the end of the statement, so the file is complete when a run
// opens it by name.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds an image whose header fields agree with its contents. For 524032 the file has 524040
// bytes, of which the first 40 are the header part; the big-endian words at 32 and 36 are the
// checksum and the length. appLength must be at least 32, or the length word wraps around.
std::string writeImage(uint32_t appLength) {
    std::vector<uint8_t> image(appLength + 8);
    for (size_t i = 0; i < image.size(); ++i) {
        // A fixed pattern, the same in each run: 11, 42, 73 and so on, reduced to a byte (index 8
        // gives 259, stored as 3). It repeats after 256 bytes.
        image[i] = static_cast<uint8_t>(i * 31 + 11);
    }
    // The length word is 524032 - 32 = 524000, exactly the number of bytes the checksum covers
    // (524040 - 40). Both words lie before byte 40, outside the checksummed range, so writing them
    // does not change the checksum; the fill above has to come first.
    writeU32BE(appLength - 32, image.data() + 36);
    writeU32BE(imageCrc(0, image.data() + 40, image.size() - 40), image.data() + 32);
    const std::string path = kFolder + "/image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
}

// The system a new SRX_SIMULATOR state describes, with the chip's wire timing.
void arrangeSystem(SimulatedSystem& system) {
    // The probe and the measured runs are both arranged here, so the floor's wire time and the
    // measured one come from the same model.
    system.usb.wireTiming = true;
    sim::installDefaultSystem(system.controller);
}

// Taken from the simulated controller's memory, not asked for over the bridge, so working out a
// floor adds nothing to the counted requests.
uint32_t pvOf(const SimulatedSystem& system) {
    return system.controller.parametersRevision;
}

// The number of sensors the simulated controller's configuration has.
int sensorsOf(const std::map<uint8_t, uint32_t>& variables) {
    // The map is const, and a missing entry means no sensors: find, where at() would throw.
    const auto it = variables.find(var::kNumSensors);
    return it == variables.end() ? 0 : static_cast<int>(it->second);
}

// The configuration as -cfg-save writes it, from a system like the measured one.
nlohmann::json savedConfiguration() {
    // A system of its own, so that this run's requests and simulated time stay out of every
    // measurement.
    SimulatedSystem system;
    arrangeSystem(system);
    const std::string path = kFolder + "/saved.json";
    system.run({"-cfg-save", path});
    std::ifstream in(path);
    // Parsing without exceptions: a missing or malformed file gives a discarded value, which is no
    // object, and main stops on that.
    return nlohmann::json::parse(in, nullptr, false);
}

// One row of the bench. measure() calls arrange (which may be null), then floor (which may not),
// then runs args with input. An empty input also tells measure() that there is no JSON reply to
// check.
struct Action {
    std::string name;
    std::string guarantee;
    std::vector<std::string> args;
    std::string input;  // a JSON request, with -json-mode
    std::function<void(SimulatedSystem&)> arrange;
    std::function<Floor(SimulatedSystem&)> floor;  // from the arranged system, before the run
    int exitCode = 0;  // of a run that did what it was asked (-cfg-diff: 4, the files differ)
};

// One measured row. It points to its Action instead of copying it, so the list of actions must
// outlive the results and must not grow or move meanwhile.
struct Result {
    const Action* action;
    Floor floor;
    double floorSeconds;
    double measuredSeconds;
    int sent;
    std::map<uint8_t, int> sentByCode;
    bool succeeded;
};

// What the wire takes for one exchange, with the SPI clock the driver sets at connect.
uint64_t wireUsPerExchange() {
    SimulatedSystem probe;
    arrangeSystem(probe);
    // Run for its connect, which sets the SPI clock: exchangeWireUs reads the bridge model
    // afterwards.
    probe.run({"-g", "12"});
    return sim::exchangeWireUs(probe.usb);
}

// Measures one action on a system made for it alone, so a factory reset or a load leaves nothing
// behind for the next row and the order of the rows does not affect their figures.
Result measure(const Action& action, uint64_t wireUs) {
    SimulatedSystem system;
    arrangeSystem(system);
    if (action.arrange) {
        action.arrange(system);
    }
    // The floor is worked out before the run because the run may change what it is computed from:
    // a factory reset, for one, replaces the variables. It also stays outside both clocks.
    Result r{&action, action.floor(system), 0, 0, 0, {}, false};
    r.floorSeconds = r.floor.seconds(wireUs);
    // Both clocks are read right around the run. The virtual one does not include computing time,
    // so the CPU time is added: 2500000 simulated microseconds and 0.04 s of CPU give 2.54 s.
    const uint64_t startUs = system.clock.time.nowUs();
    const double cpuStart = threadCpuSeconds();
    const sim::RunResult run = system.run(action.args, action.input);
    const double cpu = threadCpuSeconds() - cpuStart;
    r.measuredSeconds = static_cast<double>(system.clock.time.nowUs() - startUs) / 1e6 + cpu;
    // Only codes 1 to 33 are looked at: a command with a higher code would be missing from the
    // totals until this limit is raised.
    for (int code = 1; code <= 33; ++code) {
        const int n = system.controller.count(static_cast<CommandCode>(code));
        // Commands never sent get no entry; the comparison in main takes a missing entry as 0.
        if (n > 0) {
            r.sentByCode[static_cast<uint8_t>(code)] = n;
            r.sent += n;
        }
    }
    const bool json = !action.input.empty();
    // The exit code must be the expected one, not just 0: a -cfg-diff run that ends with 0 found
    // no difference and counts as failed. A JSON run must also say so in its reply, matched as
    // text without a space after the colon.
    r.succeeded = run.exitCode == action.exitCode &&
                  (!json || run.out.find("\"success\":true") != std::string::npos);
    return r;
}

// Writes the two configuration files the loads and the diff use, then lists the rows. The first
// two must stay the configuration read and the one-key load, in this order: main divides
// results[1] by results[0].
std::vector<Action> actions(const std::string& image) {
    // main has already seen this read give an object; with a discarded value, the access to
    // "sensors" below would throw.
    const nlohmann::json saved = savedConfiguration();
    nlohmann::json changed = saved;
    // One key changed: sensor 2 moved 10 mm along x, which is one variable (its position word).
    changed["sensors"][1]["x"] = changed["sensors"][1]["x"].get<int64_t>() + 10;
    const std::string same = kFolder + "/same.json";
    const std::string oneKey = kFolder + "/one-key.json";
    writeFile(same, saved.dump(2));
    writeFile(oneKey, changed.dump(2));

    // Counts are taken from the system passed in when measure() calls it, not from one that exists
    // while the list is built.
    const auto read = [](SimulatedSystem& s) {
        return sim::configurationReadFloor(pvOf(s), sensorsOf(s.controller.variables));
    };
    const char* readGuarantee =
        "every variable of the configuration read once, with the controller's and each sensor's "
        "identity";
    const char* loadGuarantee =
        "the controller holds and has committed every key of the file, each read back or read "
        "equal before (the file checked against its version and serial number); the sensors "
        "stored their angles";
    std::vector<Action> list;
    list.push_back({"configuration read (-cfg-save)",
                    readGuarantee,
                    {"-cfg-save", kFolder + "/out.json"},
                    "",
                    nullptr,
                    read});
    // The 1 given to loadFloor is the one variable in which the file differs from the controller;
    // the next row loads the unchanged file and passes 0.
    list.push_back({"load, one key changed (-cfg-load)",
                    loadGuarantee,
                    {"-cfg-load", oneKey, "-cfg-name", "bench"},
                    "",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::loadFloor(pvOf(s), sensorsOf(s.controller.variables), 1);
                    }});
    list.push_back({"load, the same file (-cfg-load)",
                    loadGuarantee,
                    {"-cfg-load", same, "-cfg-name", "bench"},
                    "",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::loadFloor(pvOf(s), sensorsOf(s.controller.variables), 0);
                    }});
    // Compares against the changed file, so there is a difference to find and the run is expected
    // to end with 4, the last value of this row.
    list.push_back({"diff (-cfg-diff)",
                    "every setting an apply of the file writes, and every identity the file "
                    "names, compared with what the controller holds",
                    {"-cfg-diff", oneKey},
                    "",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::diffFloor(pvOf(s), sensorsOf(s.controller.variables));
                    },
                    4});
    list.push_back({"identify (-identify)",
                    "serial numbers and revisions of the controller and each sensor, parameters "
                    "version, password flag, session state, number of sensors",
                    {"-identify"},
                    "",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::identifyFloor(pvOf(s), sensorsOf(s.controller.variables));
                    }});
    list.push_back({"report (-cfg-report)",
                    "the configuration read, and the newest commit: the configuration log read "
                    "whole (it is served oldest first)",
                    {"-cfg-report", kFolder + "/report.html"},
                    "",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::reportFloor(
                            pvOf(s), sensorsOf(s.controller.variables),
                            static_cast<int>(s.controller.configurationLog.size()));
                    }});
    // The read that follows the reset sees the defaults, so the sensors are counted in
    // defaultVariables, unlike in the other rows.
    list.push_back({"factory reset (\"factory_reset\")",
                    "the defaults restored, and the configuration the controller then holds "
                    "read",
                    {"-json-mode"},
                    R"({"cmd":"factory_reset"})",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::factoryResetFloor(pvOf(s),
                                                      sensorsOf(s.controller.defaultVariables));
                    }});
    list.push_back({"node-ID assignment (\"sensor_assign_id\")",
                    "the sensor took its node ID, and the configuration read after",
                    {"-json-mode"},
                    R"({"cmd":"sensor_assign_id","params":{"new_sensor_id":"3"}})",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::assignNodeIdFloor(pvOf(s), sensorsOf(s.controller.variables));
                    }});
    list.push_back({"node-ID reset (\"sensors_id_reset\")",
                    "the node IDs cleared, and the configuration read after (no sensor holds "
                    "an ID then: none is asked who it is)",
                    {"-json-mode"},
                    R"({"cmd":"sensors_id_reset"})",
                    nullptr,
                    [](SimulatedSystem& s) {
                        return sim::resetNodeIdsFloor(pvOf(s), sensorsOf(s.controller.variables));
                    }});
    // The password set by arrange must be the one the request gives as current, or the
    // controller's check fails and the row with it.
    list.push_back(
        {"password change (\"password_change\")",
         "the current password verified by the controller's challenge, the new one acknowledged "
         "as set",
         {"-json-mode"},
         R"({"cmd":"password_change","password":"old-pass","params":{"new_password":"new-pass"}})",
         [](SimulatedSystem& s) { s.controller.definePassword("old-pass"); },
         [](SimulatedSystem&) { return sim::passwordChangeFloor(); }});
    list.push_back({"status read (\"status_get\")",
                    "the controller's and the sensors' status, and the number of sensors",
                    {"-json-mode"},
                    R"({"cmd":"status_get"})",
                    nullptr,
                    [](SimulatedSystem&) { return sim::statusFloor(); }});
    // The raw string is cut in two to put the image's path between the quotes of "file".
    list.push_back(
        {"controller firmware update, 512 KiB",
         "every block programmed and acknowledged, the restart acknowledged and waited for, the "
         "configuration read after",
         {"-json-mode"},
         R"({"cmd":"firmware_update","params":{"file":")" + image + R"(","target":"controller"}})",
         nullptr,
         [](SimulatedSystem& s) {
             return sim::controllerUpdateFloor(kAppLength, pvOf(s),
                                               sensorsOf(s.controller.variables));
         }});
    list.push_back(
        {"sensor firmware update, 512 KiB, sensors 1 and 2",
         "as for the controller, each sensor forced, erased and waited for, and its defaults "
         "restored",
         {"-json-mode"},
         R"({"cmd":"firmware_update","params":{"file":")" + image +
             R"(","target":"sensors","sensorsMask":3}})",
         nullptr,
         [](SimulatedSystem& s) {
             return sim::sensorUpdateFloor(kAppLength, kTwoSensors, pvOf(s),
                                           sensorsOf(s.controller.variables));
         }});
    return list;
}

// A failed action keeps its row and its figures, marked at the end, since its ratio then says
// nothing about a completed action. A floor of 2 s measured at 2.1 s shows as 1.050.
void printMarkdown(const std::vector<Result>& results) {
    std::printf(
        "| action | guarantee | floor exchanges | exchanges sent | floor s | measured s | ratio "
        "|\n| --- | --- | --- | --- | --- | --- | --- |\n");
    for (const Result& r : results) {
        std::printf("| %s | %s | %d | %d | %.3f | %.3f | %.3f%s |\n", r.action->name.c_str(),
                    r.action->guarantee.c_str(), r.floor.exchanges(), r.sent, r.floorSeconds,
                    r.measuredSeconds, r.measuredSeconds / r.floorSeconds,
                    r.succeeded ? "" : " (failed)");
    }
}

}  // namespace

int main() {
    Logger::instance().reset();
    std::string mkdir = "mkdir -p " + kFolder;
    // The folder comes before any file: an output stream creates no directories. With -p, a folder
    // left by an earlier run is no error.
    if (std::system(mkdir.c_str()) != 0) {
        return 1;
    }
    const std::string image = writeImage(kAppLength);
    if (!savedConfiguration().is_object()) {
        std::fprintf(stderr, "the configuration read of the simulated system failed\n");
        return 1;
    }
    // The results hold pointers into this list, so it is const and declared before them.
    const std::vector<Action> list = actions(image);
    const uint64_t wireUs = wireUsPerExchange();
    // Only the variable's presence counts: set to 0 or to nothing, it still leaves the table
    // alone.
    const bool markdownOnly = std::getenv("SRX_FLOOR_MARKDOWN_ONLY") != nullptr;
    std::vector<Result> results;
    if (!markdownOnly) {
        std::printf("%-48s %9s %9s %10s %10s %7s\n", "action", "floor ex", "sent", "floor s",
                    "measured s", "ratio");
    }
    for (const Action& action : list) {
        // Every action is measured in either mode; only the printing differs. The reference taken
        // next is good until the following push_back, which may move the results.
        results.push_back(measure(action, wireUs));
        const Result& r = results.back();
        if (!markdownOnly) {
            std::printf("%-48s %9d %9d %10.3f %10.3f %7.3f%s\n", action.name.c_str(),
                        r.floor.exchanges(), r.sent, r.floorSeconds, r.measuredSeconds,
                        r.measuredSeconds / r.floorSeconds, r.succeeded ? "" : "  FAILED");
            // Shows each row as soon as its action ends, also when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
        }
    }
    if (!markdownOnly) {
        std::printf(
            "\nBy command, where the sent requests differ from the floor's (floor/sent):\n");
        for (const Result& r : results) {
            std::map<uint8_t, int> floor = r.floor.byCode();
            std::string line;
            // Used as a sorted set: the codes of the floor and of the run together, so a command
            // that only one of them has is compared too.
            std::map<uint8_t, bool> codes;
            for (const auto& c : floor) {
                codes[c.first] = true;
            }
            for (const auto& c : r.sentByCode) {
                codes[c.first] = true;
            }
            for (const auto& c : codes) {
                const int f = floor.count(c.first) ? floor.at(c.first) : 0;
                const int s = r.sentByCode.count(c.first) ? r.sentByCode.at(c.first) : 0;
                // Equal counts are left out. A floor of 1 against 3 sent adds the command's name
                // and "1/3"; a command outside the floor shows as "0/" and its count.
                if (f != s) {
                    line += std::string(line.empty() ? "" : ", ") +
                            commandName(static_cast<CommandCode>(c.first)) + " " +
                            std::to_string(f) + "/" + std::to_string(s);
                }
            }
            std::printf("  %-46s %s\n", r.action->name.c_str(),
                        line.empty() ? "as the floor" : line.c_str());
        }
        std::printf("\n");
    }
    if (!markdownOnly) {
        std::printf("What each floor counts (requests x count, pre-send + post-send ms):\n");
        for (const Result& r : results) {
            std::printf("  %s: %s\n", r.action->name.c_str(), r.action->guarantee.c_str());
            // The pauses printed are those of a single request, not multiplied by the count beside
            // them.
            for (const sim::FloorStep& step : r.floor.steps) {
                std::printf("    %-44s %-22s x%-6d %u + %u ms\n", step.what.c_str(),
                            commandName(step.code), step.count, step.preSendMs, step.postSendMs);
            }
            if (r.floor.waitsMs > 0) {
                std::printf("    %-44s %.3f s\n", "mandated waits between requests",
                            static_cast<double>(r.floor.waitsMs) / 1000.0);
            }
        }
        std::printf("\n");
    }
    if (!markdownOnly) {
        // The other target: a load of one changed key against a configuration read.
        std::printf("load of one changed key / configuration read: floor %.2f, measured %.2f\n\n",
                    results[1].floorSeconds / results[0].floorSeconds,
                    results[1].measuredSeconds / results[0].measuredSeconds);
    }
    printMarkdown(results);
    // Reached also when an action failed: that shows in its row, while the exit code 1 is kept for
    // a setup that did not work.
    return 0;
}
