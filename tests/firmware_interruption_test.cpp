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
    // A 1000-byte image, and what a whole update leaves in flash: it, then erased bytes.
    void SetUp() override {
        path = dir.file("image.bin");
        const std::vector<uint8_t> image = makeFirmwareImage(1000);
        testing_files::writeFile(path, image);
        padded.assign(1152 + 32, 0xFF);
        std::copy(image.begin(), image.end(), padded.begin());
    }
    void expectWholeImage(const sim::SimulatedController& controller) const {
        for (const std::vector<uint8_t>& flash : flashes(controller, padded.size())) {
            EXPECT_EQ(flash, padded);
        }
    }
    std::string request() const {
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

    TempDir dir;
    std::string path;
    std::vector<uint8_t> padded;
};

TEST_P(FirmwareInterruption, EveryCutEndsInOrderAndARerunCompletes) {
    int requests = 0;
    {
        sim::SimulatedSystem clean;
        clean.controller.installConfiguration(6, 5);
        clean.run({"-json-mode"}, request());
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
        const sim::RunResult failed = system.run({"-json-mode"}, request());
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
        const sim::RunResult rerun = system.run({"-json-mode"}, request());
        EXPECT_NE(rerun.out.find("\"success\":true}"), std::string::npos) << rerun.out;
        expectWholeImage(system.controller);
        if (::testing::Test::HasFailure()) {
            break;  // one cut's story is enough to read
        }
    }
}

// The bridge pulled half way through: the update stops at once instead of retrying every
// request against nothing, says both what happened and how to recover, and once the bridge is
// back the same update completes.
TEST_P(FirmwareInterruption, AnUnpluggedBridgeStopsTheUpdateAndARerunCompletes) {
    const std::vector<std::string> args = {"-bs", std::to_string(GetParam().mask), path};

    // Where the update is half done: just after the middle bootloader write.
    size_t cut = 0;
    {
        sim::SimulatedSystem clean;
        clean.controller.installConfiguration(6, 5);
        ASSERT_EQ(clean.run(args).exitCode, 0);
        std::vector<size_t> bootWrites;
        for (size_t i = 0; i < clean.usb.transfers.size(); ++i) {
            const sim::Cp2130UsbModel::Transfer& t = clean.usb.transfers[i];
            if (t.kind == sim::Cp2130UsbModel::Transfer::BulkOut &&
                t.data.size() == 8 + kFrameSize &&
                t.data[8] == static_cast<uint8_t>(CommandCode::BootSet)) {
                bootWrites.push_back(i);
            }
        }
        ASSERT_GT(bootWrites.size(), 40u);
        cut = bootWrites[bootWrites.size() / 2] + 1;
    }

    sim::SimulatedSystem system;
    system.controller.installConfiguration(6, 5);
    system.usb.unplugAfterTransfers = static_cast<int>(cut);
    const sim::RunResult failed = system.run(args);
    EXPECT_EQ(failed.exitCode, 3) << failed.out;
    EXPECT_EQ(system.usb.transfers.size(), cut);
    // Nothing more is tried once the bridge is gone, and no block counts as sent.
    const size_t said = failed.out.find("was disconnected");
    ASSERT_NE(said, std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("Sending command", said), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("not confirmed"), std::string::npos) << failed.out;
    const std::string line = "was disconnected during the run; connect it again";
    EXPECT_NE(failed.out.find(line), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find(line), failed.out.rfind(line));
    EXPECT_NE(failed.out.find("Operation failed!"), std::string::npos);

    system.usb.unplugged = false;
    system.usb.unplugAfterTransfers = -1;
    const sim::RunResult rerun = system.run(args);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out;
    expectWholeImage(system.controller);
}

INSTANTIATE_TEST_SUITE_P(Updates, FirmwareInterruption,
                         ::testing::Values(InterruptionCase{"controller", "controller", 0},
                                           InterruptionCase{"sensors", "sensors", 0x05}),
                         [](const ::testing::TestParamInfo<InterruptionCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace srx
