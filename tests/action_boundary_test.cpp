// An exception that escapes an action (memory exhausted in the middle of it) ends the action, not
// the process: the run fails with its usual reply, and one line says where the device was left.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using testing_files::fileExists;
using testing_files::makeFirmwareImage;
using testing_files::TempDir;
using testing_files::writeFile;
using testing_files::writeText;

// The bridge the link uses, whose write number `at` (counted from 1) finds no memory.
class ExhaustedBridge : public Bridge {
  public:
    ExhaustedBridge(Bridge& inner, int at) : inner_(inner), at_(at) {}
    int getNumDevices(uint32_t& count) override { return inner_.getNumDevices(count); }
    int openByIndex(uint32_t index) override { return inner_.openByIndex(index); }
    int setChipSelect(uint8_t channel, uint8_t mode) override {
        return inner_.setChipSelect(channel, mode);
    }
    int setSpiControlByte(uint8_t channel, uint8_t controlByte) override {
        return inner_.setSpiControlByte(channel, controlByte);
    }
    int transferWrite(const uint8_t* data, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                      uint32_t& written) override {
        if (++writes_ == at_) {
            throw std::bad_alloc();
        }
        return inner_.transferWrite(data, length, releaseBus, timeoutMs, written);
    }
    int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                         uint32_t& read) override {
        return inner_.transferReadSync(buffer, length, releaseBus, timeoutMs, read);
    }

  private:
    Bridge& inner_;
    int at_;
    int writes_ = 0;
};

bool said(const sim::RunResult& r, const std::string& part) {
    return r.out.find(part) != std::string::npos || r.err.find(part) != std::string::npos;
}

TEST(ActionBoundary, MemoryExhaustedInAnActionSaysWhereTheDeviceWasLeft) {
    TempDir dir;
    const std::string image = dir.file("image.bin");
    writeFile(image, makeFirmwareImage(20000));
    const std::string site = dir.file("site.json");
    writeText(site, sim::oneSensorConfiguration("site"));
    const std::string saved = dir.file("saved.json");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int at;  // the write that finds no memory
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"an update while programming",
         {"-bs", "0", image},
         "",
         40,
         "The program ran out of memory during the firmware update (programming): the device may "
         "be left in its bootloader; free memory (or raise the limit) and run the same update "
         "again (-bs 0 IMAGE, or \"firmware_update\") to recover it",
         "Operation failed!"},
        {"a host's update while programming",
         {"-json-mode"},
         R"({"cmd":"firmware_update","id":5,"params":{"file":")" + image +
             R"(","target":"controller"}})",
         40,
         "during the firmware update (programming): the device may be left in its bootloader",
         R"("error_code":"firmware-update-error","id":5,"reason":"internal-error","success":false})"},
        {"a configuration load",
         {"-cfg-load", site},
         "",
         30,
         "The program ran out of memory while the controller was being changed: it may hold only "
         "part of the change; free memory (or raise the limit) and read back what the action "
         "changes (-identify, or \"controller_cfg_get\") and run it again",
         "Operation failed!"},
        {"a save",
         {"-cfg-save", saved},
         "",
         20,
         "The program ran out of memory: the file being written was left as it was",
         "Operation failed!"},
        {"a host's read",
         {"-json-mode"},
         R"({"cmd":"controller_cfg_get","id":"r"})",
         10,
         "The program ran out of memory: nothing was changed",
         R"({"id":"r","reason":"internal-error","success":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        ExhaustedBridge bridge(system.bridge, c.at);
        const sim::RunResult r = sim::runProgramWith(bridge, c.args, c.input);
        EXPECT_EQ(r.exitCode, c.input.empty() ? 3 : 0) << r.out << r.err;
        EXPECT_TRUE(said(r, c.line)) << r.out << r.err;
        EXPECT_TRUE(said(r, c.reply)) << r.out;
        if (c.args[0] == "-bs" || c.input.find("firmware_update") != std::string::npos) {
            EXPECT_TRUE(system.controller.controllerBootloader.inBootloader());
        }
    }
    EXPECT_FALSE(fileExists(saved));
}

}  // namespace
}  // namespace srx
