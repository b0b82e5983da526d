// Updates cut off at every request: each ends false in bounded time, says why, and a rerun from
// the start against the same half-programmed device gives the whole image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using testing_files::makeFirmwareImage;
using testing_files::TempDir;

struct InterruptionCase {
    const char* name;
    const char* target;
    uint32_t mask;
};

class FirmwareInterruption : public ::testing::TestWithParam<InterruptionCase> {
  protected:
    std::string request(const std::string& path) const {
        const InterruptionCase& c = GetParam();
        return std::string(R"({"cmd":"firmware_update","params":{"file":")") + path +
               R"(","target":")" + c.target + R"(","sensorsMask":)" + std::to_string(c.mask) + "}}";
    }
    // The flash of every updated device.
    std::vector<std::vector<uint8_t>> flashes(const sim::SimulatedController& controller,
                                              size_t length) const {
        const uint32_t mask = GetParam().mask;
        std::vector<std::vector<uint8_t>> all;
        if (mask == 0) {
            all.push_back(controller.controllerBootloader.read(0x20000, length));
        }
        for (size_t slave = 0; slave < 8; ++slave) {
            if ((mask >> slave) & 1u) {
                all.push_back(controller.slaveBootloaders[slave].read(0x20000, length));
            }
        }
        return all;
    }
};

TEST_P(FirmwareInterruption, EveryCutEndsInOrderAndARerunCompletes) {
    TempDir dir;
    const std::string path = dir.file("image.bin");
    const std::vector<uint8_t> image = makeFirmwareImage(1000);
    testing_files::writeFile(path, image);
    std::vector<uint8_t> padded(1152 + 32, 0xFF);
    std::copy(image.begin(), image.end(), padded.begin());

    int requests = 0;
    {
        sim::SimulatedSystem clean;
        clean.controller.installConfiguration(6, 5);
        clean.run({"-json-mode"}, request(path));
        for (const auto& r : clean.controller.received()) {
            requests += r.frame.code == static_cast<uint8_t>(CommandCode::BootGet) ||
                        r.frame.code == static_cast<uint8_t>(CommandCode::BootSet);
        }
    }
    ASSERT_GT(requests, 40);

    for (int cut = 1; cut <= requests; ++cut) {
        SCOPED_TRACE("silent from bootloader request " + std::to_string(cut));
        sim::SimulatedSystem system;
        system.controller.installConfiguration(6, 5);
        system.controller.silentFrom = cut;
        const uint64_t start = system.clock.time.nowMs();
        const sim::RunResult failed = system.run({"-json-mode"}, request(path));
        EXPECT_LT(system.clock.time.nowMs() - start, 60000u);
        const std::string& out = failed.out;
        EXPECT_EQ(out.substr(out.rfind('{')),
                  "{\"error_code\":\"firmware-update-error\",\"success\":false}\n");

        // The same run on the command line shows why it stopped.
        system.controller.silenceFromNext(cut);
        const sim::RunResult text = system.run({"-bs", std::to_string(GetParam().mask), path});
        EXPECT_TRUE(text.out.find("Firmware update stopped") != std::string::npos ||
                    text.out.find("program blocks were not confirmed") != std::string::npos)
            << text.out;

        system.controller.silentFrom = 0;
        const sim::RunResult rerun = system.run({"-json-mode"}, request(path));
        EXPECT_NE(rerun.out.find("\"success\":true}"), std::string::npos) << rerun.out;
        for (const std::vector<uint8_t>& flash : flashes(system.controller, padded.size())) {
            EXPECT_EQ(flash, padded);
        }
        if (::testing::Test::HasFailure()) {
            break;  // one cut's story is enough to read
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Updates, FirmwareInterruption,
                         ::testing::Values(InterruptionCase{"controller", "controller", 0},
                                           InterruptionCase{"sensors", "sensors", 0x05}),
                         [](const ::testing::TestParamInfo<InterruptionCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace srx
