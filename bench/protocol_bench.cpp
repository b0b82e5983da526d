// How close the program comes, on the real clock, to the time the controller protocol mandates.
// Each scenario runs against the simulated controller with zero link latency, through the
// production CP2130 driver and the model of the chip: once on the virtual clock, which gives the
// sum of the mandated pauses and deadlines, and once on the real clock. The ratio real/mandated
// is what the host adds (1.00 would be nothing). Also: start-up time of a mock JSON run next to
// `true`, the peak resident memory of a 512 KiB controller update, and identifying a controller
// next to reading its configuration.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ControllerIdentity.h"
#include "app/SimulatorRun.h"
#include "config/ApplyConfiguration.h"
#include "config/ReadConfiguration.h"
#include "harness/SimulatedSystem.h"
#include "harness/VirtualTime.h"
#include "link/ComManager.h"
#include "link/Cp2130Bridge.h"
#include "sim/Cp2130UsbModel.h"
#include "sim/SimulatedController.h"
#include "util/ByteOrder.h"
#include "util/Crc32.h"
#include "util/Logger.h"

namespace {

using namespace srx;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string writeImage(uint32_t appLength) {
    std::vector<uint8_t> image(appLength + 8);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 31 + 11);
    }
    writeU32BE(appLength - 32, image.data() + 36);
    writeU32BE(imageCrc(0, image.data() + 40, image.size() - 40), image.data() + 32);
    const std::string path = "/tmp/srx-bench-image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
}

nlohmann::json sixSensorConfiguration() {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(6, 5);
    ComManager link(system.bridge);
    link.connect();
    SystemConfiguration read;
    readConfiguration(false, false, read, link);
    nlohmann::json params;
    read.toJson(params);
    return params;
}

using Scenario = std::function<bool(ComManager&)>;

// Milliseconds the scenario took on the given clock (virtual when real is false).
double run(const Scenario& scenario, bool real) {
    sim::SimulatedSystem system;
    system.usb.inTransferCostMs = 0;
    system.controller.installConfiguration(6, 5);
    ComManager link(system.bridge);
    if (!link.connect()) {
        return -1;
    }
    if (real) {
        srx::Clock::instance().setSource(nullptr);
    }
    const uint64_t virtualStart = system.clock.time.nowMs();
    const Clock::time_point realStart = Clock::now();
    const bool ok = scenario(link);
    const double elapsed =
        real ? msSince(realStart) : static_cast<double>(system.clock.time.nowMs() - virtualStart);
    srx::Clock::instance().setSource(&system.clock.time);
    return ok ? elapsed : -1;
}

double averageStartupMs(const std::vector<const char*>& argv, const std::string& input, int runs) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        int in[2];
        if (pipe(in) != 0) {
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            close(in[1]);
            std::freopen("/dev/null", "w", stdout);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(in[0]);
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
            return -1;
        }
        close(in[1]);
        waitpid(pid, nullptr, 0);
    }
    return msSince(start) / runs;
}

// Peak resident memory of a fresh process that runs only the update (this program, started
// again with --update-only), so that nothing measured here is counted. The process reports its
// own high-water mark: the one the kernel keeps for a child also counts the parent's pages it
// shared before its exec.
long peakUpdateKiB(const std::string& image) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --update-only " + image;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) {
        return -1;
    }
    long kib = -1;
    if (std::fscanf(child, "%ld", &kib) != 1) {
        kib = -1;
    }
    return pclose(child) == 0 ? kib : -1;
}

// One JSON request to the simulator users run (SRX_SIMULATOR): in-process on the virtual clock,
// which gives the time the protocol mandates, or through the installed program on the real
// clock, start-up and the state file's reading and writing included.
double simulatorRequestMs(const std::string& request, bool real) {
    const std::string state = "/tmp/srx-bench-simulator.json";
    std::remove(state.c_str());
    if (!real) {
        sim::ScopedVirtualClock clock;
        const uint64_t start = clock.time.nowMs();
        const char* argv[] = {"srx-cmd-line", "-json-mode", nullptr};
        std::istringstream in(request);
        std::ostringstream out, err;
        const int code = runWithSimulator(state, 2, argv, in, out, err);
        Logger::instance().reset();
        return code == 0 ? static_cast<double>(clock.time.nowMs() - start) : -1;
    }
    setenv("SRX_SIMULATOR", state.c_str(), 1);
    const double ms = averageStartupMs({SRX_PROGRAM_PATH, "-json-mode", nullptr}, request, 1);
    unsetenv("SRX_SIMULATOR");
    return ms;
}

long highWaterMarkKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int updateOnly(const std::string& image) {
    Logger::instance().reset();
    sim::SimulatedSystem system;
    system.usb.keepTransfers = false;  // the simulator's records are not the program's memory
    system.controller.keepRequests = false;
    ComManager link(system.bridge);
    const bool updated = link.connect() && link.updateFirmware(0, image);
    std::printf("%ld\n", highWaterMarkKiB());
    return updated ? 0 : 1;
}

// Today's pause before the learned margin, kept as the reference: sleep to a millisecond before
// the deadline and poll the clock for that whole millisecond.
class BusyPollTimeSource : public TimeSource {
  public:
    uint64_t nowMs() override { return steady_.nowMs(); }
    uint64_t nowUs() override { return steady_.nowUs(); }
    void sleepUs(uint64_t us) override { steady_.sleepUs(us); }
    void sleepMs(uint32_t ms) override {
        const uint64_t deadline = steady_.nowUs() + static_cast<uint64_t>(ms) * 1000;
        if (ms > 1) {
            steady_.sleepUs(ms * 1000ull - 1000);
        }
        while (steady_.nowUs() < deadline) {
        }
    }

  private:
    SteadyTimeSource steady_;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct RealRun {
    double wallMs = -1;
    double cpuPercent = -1;
    double cadenceUs = -1;  // from one program-block request to the next, on average
};

// The scenario with the simulated chip and controller on the given real-time source as well, so
// that the chip takes what the wire takes; CPU is the whole process's (user + system) over wall.
RealRun realRun(const Scenario& scenario, TimeSource& source,
                const std::function<void(sim::SimulatedController&)>& arrange) {
    sim::SimulatedController controller(source);
    controller.installConfiguration(6, 5);
    controller.keepRequests = false;
    if (arrange) {
        arrange(controller);
    }
    sim::Cp2130UsbModel usb(controller, source);
    usb.keepTransfers = false;
    usb.wireTiming = true;
    Cp2130Bridge bridge(usb);
    srx::Clock::instance().setSource(&source);
    ComManager link(bridge);
    RealRun result;
    if (!link.connect()) {
        srx::Clock::instance().setSource(nullptr);
        return result;
    }
    int firstBlock = -1;
    int lastBlock = -1;
    Clock::time_point firstAt;
    Clock::time_point lastAt;
    link.setStatusObserver([&](const DialogueStatus& status) {
        if (std::string(status.stage) != "programming") {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (firstBlock < 0) {
            firstBlock = status.done;
            firstAt = now;
        }
        lastBlock = status.done;
        lastAt = now;
    });
    const double cpuStart = cpuSeconds();
    const Clock::time_point start = Clock::now();
    scenario(link);
    result.wallMs = msSince(start);
    result.cpuPercent = 100.0 * (cpuSeconds() - cpuStart) * 1000.0 / result.wallMs;
    if (lastBlock > firstBlock) {
        result.cadenceUs = std::chrono::duration<double, std::micro>(lastAt - firstAt).count() /
                           (lastBlock - firstBlock);
    }
    srx::Clock::instance().setSource(nullptr);
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printPauseTable(const std::string& image) {
    struct Case {
        const char* name;
        Scenario scenario;
        std::function<void(sim::SimulatedController&)> arrange;
    };
    const std::vector<Case> cases = {
        {"controller firmware update",
         [&](ComManager& link) { return link.updateFirmware(0, image); }, nullptr},
        {"silent controller, -g 5 (3 attempts)",
         [](ComManager& link) {
             int32_t value = 0;
             return !link.getVariable(5, value);
         },
         [](sim::SimulatedController& c) {
             c.addFault(CommandCode::GetVariable, 0, sim::Fault::NoReply);
         }},
    };
    // The pair is run several times, alternately, and the median reported: one pair's cadence
    // moves by most of a percent with what else the machine does meanwhile.
    const char* pairsText = std::getenv("SRX_BENCH_PAIRS");
    const int pairs = pairsText != nullptr ? std::max(1, std::atoi(pairsText)) : 3;
    std::printf("\n%-38s %-12s %10s %7s %12s %10s\n", "models on the real clock", "pauses",
                "wall ms", "CPU %", "cadence us", "vs busy");
    for (const Case& c : cases) {
        std::vector<double> cpu[2];
        std::vector<double> cadence;
        for (int pair = 0; pair < pairs; ++pair) {
            BusyPollTimeSource busy;
            SteadyTimeSource learned;
            const RealRun reference = realRun(c.scenario, busy, c.arrange);
            const RealRun run = realRun(c.scenario, learned, c.arrange);
            cpu[0].push_back(reference.cpuPercent);
            cpu[1].push_back(run.cpuPercent);
            for (const auto& row :
                 {std::make_pair("busy-polling", reference), std::make_pair("learned", run)}) {
                const RealRun& r = row.second;
                std::printf("%-38s %-12s %10.1f %7.2f", c.name, row.first, r.wallMs, r.cpuPercent);
                if (r.cadenceUs > 0 && reference.cadenceUs > 0) {
                    std::printf(" %12.2f %+9.3f%%\n", r.cadenceUs,
                                100.0 * (r.cadenceUs - reference.cadenceUs) / reference.cadenceUs);
                } else {
                    std::printf(" %12s %10s\n", "-", "-");
                }
            }
            if (run.cadenceUs > 0 && reference.cadenceUs > 0) {
                cadence.push_back(100.0 * (run.cadenceUs - reference.cadenceUs) /
                                  reference.cadenceUs);
            }
            std::printf("%-38s learned margin %.1f us, mean overshoot of a pause %.2f us\n", "",
                        learned.lateness().margin() / 1000.0,
                        learned.pauses() > 0 ? static_cast<double>(learned.overshootNanos()) /
                                                   learned.pauses() / 1000.0
                                             : 0.0);
            std::fflush(stdout);
        }
        std::printf("%-38s median of %d: CPU %.2f %% busy-polling, %.2f %% learned", c.name, pairs,
                    median(cpu[0]), median(cpu[1]));
        if (!cadence.empty()) {
            std::printf("; cadence %+.3f %% against busy polling", median(cadence));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--update-only") {
        return updateOnly(argv[2]);
    }
    // Quiet, as in JSON mode: the log lines are not what is measured.
    Logger::instance().reset();
    const uint32_t appLength =
        std::getenv("SRX_BENCH_APP_LENGTH") != nullptr
            ? static_cast<uint32_t>(std::strtoul(std::getenv("SRX_BENCH_APP_LENGTH"), nullptr, 10))
            : 524032;  // the largest image: a 512 KiB update
    const std::string image = writeImage(appLength);
    const nlohmann::json configuration = sixSensorConfiguration();

    struct Named {
        const char* name;
        Scenario scenario;
    };
    const std::vector<Named> scenarios = {
        {"configuration read, 6 sensors",
         [](ComManager& link) {
             SystemConfiguration read;
             return readConfiguration(false, false, read, link);
         }},
        {"configuration apply, 6 sensors",
         [&](ComManager& link) {
             SystemConfiguration sent;
             sent.fromJson(configuration);
             std::string hash;
             return applyConfiguration(false, false, sent, link, hash);
         }},
        {"identify, 6 sensors",
         [](ComManager& link) {
             ControllerIdentity identity;
             return readControllerIdentity(link, false, identity);
         }},
        {"identify with newest commit, 6 sensors",
         [](ComManager& link) {
             ControllerIdentity identity;
             return readControllerIdentity(link, true, identity);
         }},
        {"controller firmware update",
         [&](ComManager& link) { return link.updateFirmware(0, image); }},
        {"sensor firmware update, mask 0x3F",
         [&](ComManager& link) { return link.updateFirmware(0x3F, image); }},
    };
    if (std::getenv("SRX_BENCH_PAUSES_ONLY") != nullptr) {
        printPauseTable(image);
        return 0;
    }
    std::printf("%-36s %14s %14s %8s\n", "scenario", "mandated ms", "real ms", "ratio");
    std::vector<double> realMs;
    for (const Named& s : scenarios) {
        const double mandated = run(s.scenario, false);
        const double real = run(s.scenario, true);
        realMs.push_back(real);
        std::printf("%-36s %14.1f %14.1f %8.4f\n", s.name, mandated, real,
                    mandated > 0 && real > 0 ? real / mandated : -1.0);
        std::fflush(stdout);
    }
    // Identifying a controller is what commissioning does first: next to the configuration read
    // that was the only way to learn the same, on the real clock.
    std::printf("identify / configuration read: %.3f; with the newest commit: %.3f\n",
                realMs[2] / realMs[0], realMs[3] / realMs[0]);
    std::fflush(stdout);
    const std::string configurationGet = R"({"cmd":"controller_cfg_get"})";
    const double mandated = simulatorRequestMs(configurationGet, false);
    const double real = simulatorRequestMs(configurationGet, true);
    std::printf("%-36s %14.1f %14.1f %8.4f\n", "SRX_SIMULATOR, controller_cfg_get", mandated, real,
                mandated > 0 && real > 0 ? real / mandated : -1.0);
    std::printf("image: APP length %u bytes\n", appLength);
    std::fflush(stdout);  // forked children must not write it again

    const std::string request = R"({"cmd":"status_get"})";
    const double program =
        averageStartupMs({SRX_PROGRAM_PATH, "-mock", "-json-mode", nullptr}, request, 50);
    const double trueMs = averageStartupMs({"/bin/true", nullptr}, "", 50);
    std::printf("start-up, -mock -json-mode status_get: %.2f ms (true: %.2f ms)\n", program,
                trueMs);
    std::printf("peak resident memory of the controller update: %ld KiB\n", peakUpdateKiB(image));
    printPauseTable(image);
    return 0;
}
