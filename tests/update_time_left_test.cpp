// The time left of a firmware update, as the status line says it, against the time the update
// really took, in virtual time: within 10 % wherever it is said, and never rising.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "app/RunState.h"
#include "app/SystemActions.h"
#include "app/UpdateTimeLeft.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"

namespace srx {
namespace {

struct Sample {
    uint64_t atMs;
    uint64_t leftMs;
    std::string stage;
};

// The system's clock, noting the time left of each new status the link reports as the pause
// after it begins (a status is always followed by a pause or a transfer).
class SamplingTime : public TimeSource {
  public:
    SamplingTime(sim::VirtualTimeSource& time, const ComManager& link) : time_(time), link_(link) {}
    uint64_t nowMs() override { return time_.nowMs(); }
    uint64_t nowUs() override { return time_.nowUs(); }
    int64_t calendarSeconds() override { return time_.calendarSeconds(); }
    void sleepMs(uint32_t ms) override {
        note();
        time_.sleepMs(ms);
    }
    void sleepUs(uint64_t us) override {
        note();
        time_.sleepUs(us);
    }
    std::vector<Sample> samples;

  private:
    void note() {
        const DialogueStatus& s = link_.lastStatus();
        const std::string stage = s.stage;
        if (stage.empty()) {
            return;
        }
        if (samples.empty() || samples.back().stage != stage || s.done != done_ ||
            samples.back().leftMs != s.remainingMs) {
            samples.push_back(Sample{time_.nowMs(), s.remainingMs, stage});
            done_ = s.done;
        }
    }
    sim::VirtualTimeSource& time_;
    const ComManager& link_;
    int done_ = -1;
};

struct UpdateCase {
    const char* name;
    uint32_t mask;
    uint32_t appLength;
    int sensors;  // in the system
};

class UpdateTimeLeftRun : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTimeLeftRun, IsRightWithinTenPercentAndNeverRises) {
    const UpdateCase& c = GetParam();
    sim::SimulatedSystem system;
    system.controller.installConfiguration(c.sensors, 5);
    testing_files::TempDir dir;
    const std::string path = dir.file("image.bin");
    testing_files::writeFile(path, testing_files::makeFirmwareImage(c.appLength));

    ComManager link(system.bridge);
    ASSERT_TRUE(link.connect());
    RunState state;
    state.options.numArg1 = static_cast<int>(c.mask);
    std::strncpy(state.options.textArg, path.c_str(), sizeof(state.options.textArg) - 1);
    sim::ScopedLogCapture log;  // the status line goes there, not to the test's output
    std::ostringstream out;
    ActionContext context{state, link, out, true, nullptr};
    SamplingTime sampling(system.clock.time, link);
    Clock::instance().setSource(&sampling);
    const uint64_t startMs = system.clock.time.nowMs();
    updateFirmwareAction(context);
    const uint64_t endMs = system.clock.time.nowMs();
    Clock::instance().setSource(&system.clock.time);
    ASSERT_TRUE(state.actionResult) << out.str();

    ASSERT_GT(sampling.samples.size(), 20u);
    std::vector<std::string> stages;
    uint64_t previous = UINT64_MAX;
    std::string worst;
    double worstError = 0;
    std::string rise;
    for (const Sample& s : sampling.samples) {
        const uint64_t actual = endMs - s.atMs;
        // Until the read back has the number of sensors, it counts six: high by what the sensors
        // fewer than six take to read, never low.
        const double allowance =
            static_cast<double>((6 - c.sensors) * UpdateTimeLeft::sensorReadMs());
        const double said = static_cast<double>(s.leftMs);
        const double took = static_cast<double>(actual);
        const double high = said > took ? std::max(0.0, said - took - allowance) : took - said;
        const double error = high / static_cast<double>(actual);
        const std::string at = s.stage + " at " + std::to_string(s.atMs - startMs) + " ms: said " +
                               std::to_string(s.leftMs) + " ms, took " + std::to_string(actual) +
                               " ms";
        if (error > worstError) {
            worstError = error;
            worst = at;
        }
        if (s.leftMs > previous && rise.empty()) {
            rise = at + " after " + std::to_string(previous) + " ms";
        }
        previous = s.leftMs;
        if (stages.empty() || stages.back() != s.stage) {
            stages.push_back(s.stage);
        }
    }
    EXPECT_LE(worstError, 0.1) << worst;
    EXPECT_EQ(rise, "");
    // Every stage says it, the read back's included.
    for (const char* stage :
         {"entering the bootloader", "erasing", "programming", "restarting",
          "waiting for the devices to restart", "reading the controller", "reading the sensors"}) {
        EXPECT_NE(std::find(stages.begin(), stages.end(), stage), stages.end()) << stage;
    }
}

INSTANTIATE_TEST_SUITE_P(Updates, UpdateTimeLeftRun,
                         ::testing::Values(UpdateCase{"controller", 0, 150000, 6},
                                           UpdateCase{"twoSensors", 5, 150000, 6},
                                           UpdateCase{"twoSensorsSmallImage", 3, 20000, 6},
                                           UpdateCase{"twoSensorsOfTwo", 3, 20000, 2}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace srx
