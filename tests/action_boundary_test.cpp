// An exception that escapes an action (memory exhausted in the middle of it) ends the action, not
// the process: the run fails with its usual reply, and one line says where the device was left.
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "app/RunFlow.h"
#include "harness/SimulatedSystem.h"
#include "link/Frame.h"
#include "util/Logger.h"

namespace srx {
namespace {

using testing_files::fileExists;
using testing_files::makeFirmwareImage;
using testing_files::TempDir;
using testing_files::writeFile;
using testing_files::writeText;

// The bridge the link uses, whose write number `at` (counted from 1) finds no memory; with a
// request code, the write number `at` of requests of that code only, so that a case stays where
// it means to be however many requests the action sends before it.
class ExhaustedBridge : public Bridge {
  public:
    // The defaults make a plain write counter: a negative code counts every write. The count is
    // raised before it is compared, so the first write is number 1 and an at of 0 never matches,
    // which gives a bridge that fails nowhere.
    ExhaustedBridge(Bridge& inner, int at, int code = -1) : inner_(inner), at_(at), code_(code) {}
    // Apart from writes, every call goes straight to the inner bridge with its result unchanged,
    // so transferWrite is the one place where this class throws by itself.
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
        // The first byte of a write is taken as its request code. The length is tested before
        // data[0] is read, so an empty write is never looked into; it counts only when no code was
        // given.
        const bool counted = code_ < 0 || (length > 0 && data[0] == code_);
        // The short circuit keeps writes of other codes out of the count. With at 1 and the code
        // of SetVariable, any number of reads pass and the first SetVariable throws. Equality, not
        // "at least", makes exactly one write fail: whatever the program sends afterwards reaches
        // the inner bridge again.
        if (counted && ++writes_ == at_) {
            // Thrown before the inner call, so the simulated controller never receives this write
            // and holds just what the earlier ones did.
            throw std::bad_alloc();
        }
        return inner_.transferWrite(data, length, releaseBus, timeoutMs, written);
    }
    int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                         uint32_t& read) override {
        return inner_.transferReadSync(buffer, length, releaseBus, timeoutMs, read);
    }

  private:
    // Borrowed, not owned: the wrapped bridge must outlive this object.
    Bridge& inner_;
    int at_;
    int code_;
    // Counts the writes that qualify, the failing one included, over the whole life of the object;
    // each run therefore needs a new bridge.
    int writes_ = 0;
};

// Looks in both streams, so a case need not say whether its text is expected on the output or the
// error stream.
bool said(const sim::RunResult& r, const std::string& part) {
    return r.out.find(part) != std::string::npos || r.err.find(part) != std::string::npos;
}

// Each case picks a write that falls inside the action, then expects three things: the exit code,
// the line telling how the device was left, and the usual failure reply.
TEST(ActionBoundary, MemoryExhaustedInAnActionSaysWhereTheDeviceWasLeft) {
    TempDir dir;
    const std::string image = dir.file("image.bin");
    // An APP length of 20000 gives a file of 20008 bytes whose header says 19968, long enough for
    // write 40 to fall while the blocks are still being programmed.
    writeFile(image, makeFirmwareImage(20000));
    const std::string site = dir.file("site.json");
    writeText(site, sim::oneSensorConfiguration("site"));
    // Only the path is made here. No file exists under it before the save runs, which is what the
    // check after the loop relies on.
    const std::string saved = dir.file("saved.json");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int at;  // the write that finds no memory
        const char* line;
        const char* reply;
        // Kept last and defaulted, so that a case which counts all writes can leave it out.
        int code = -1;  // counting only the requests of this code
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
        {"a configuration load while it reads, before its first write",
         {"-cfg-load", site},
         "",
         10,
         "The program ran out of memory: nothing was changed; free memory (or raise the limit) "
         "and run it again",
         "Operation failed!"},
        {"a configuration load once its writes began",
         {"-cfg-load", site},
         "",
         1,
         "The program ran out of memory while the controller was being changed: it may hold only "
         "part of the change; free memory (or raise the limit) and read back what the action "
         "changes (-identify, or \"controller_cfg_get\") and run it again",
         "Operation failed!",
         static_cast<int>(CommandCode::SetVariable)},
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
        // A new simulated system for every case: a controller left in its bootloader by one update
        // must not be what the next case starts from.
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        ExhaustedBridge bridge(system.bridge, c.at, c.code);
        const sim::RunResult r = sim::runProgramWith(bridge, c.args, c.input);
        // Input is given only to the host cases. There the failure travels in the JSON reply and
        // the process still exits with 0; on the command line the exit code itself is 3.
        EXPECT_EQ(r.exitCode, c.input.empty() ? 3 : 0) << r.out << r.err;
        EXPECT_TRUE(said(r, c.line)) << r.out << r.err;
        EXPECT_TRUE(said(r, c.reply)) << r.out;
        // For the two updates the message claims the device may be in its bootloader; this
        // confirms that the simulated controller really is.
        if (c.args[0] == "-bs" || c.input.find("firmware_update") != std::string::npos) {
            EXPECT_TRUE(system.controller.controllerBootloader.inBootloader());
        }
    }
    // The interrupted save must leave no partial file under the final name.
    EXPECT_FALSE(fileExists(saved));
}

// A run whose simulated state finds no memory as it is kept, just before the reply: after the
// action, outside it.
sim::RunResult runExhaustedBeforeReply(Bridge& bridge, const std::vector<std::string>& args,
                                       const std::string& input) {
    // The array holds pointers into the strings of args, which must stay alive and unchanged until
    // the run returns.
    std::vector<const char*> argv{"srx-cmd-line"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    // argv ends with a null pointer that argc leaves out: three arguments make five entries and an
    // argc of 4.
    argv.push_back(nullptr);
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    RunEnvironment environment{in, out, bridge};
    environment.err = &err;
    // The hook throws instead of returning, so the return type has to be spelled out: it can't be
    // deduced as bool from a body without a return.
    environment.beforeReply = []() -> bool { throw std::bad_alloc(); };
    sim::RunResult r;
    r.exitCode = runProgram(static_cast<int>(argv.size() - 1), argv.data(), environment);
    r.out = out.str();
    r.err = err.str();
    // The logger is a single instance shared by the whole process, so it is reset before another
    // run uses it.
    Logger::instance().reset();
    return r;
}

// Memory exhausted outside any action (while connecting, opening the session, keeping the state
// or building the reply): a host still gets its one reply line, the request's failure with its
// id, and the line says whether anything that changes the controller had gone out.
TEST(ActionBoundary, MemoryExhaustedOutsideAnActionStillGivesTheReply) {
    // This text and the next carry the program's name and end in a newline, so a match covers the
    // whole line. The in-action text has neither, which tells apart who reported the failure.
    const std::string nothingSent =
        "srx-cmd-line: the program ran out of memory before it sent anything that changes the "
        "controller: nothing was changed; free memory (or raise the limit) and run it again\n";
    const std::string changeSent =
        "srx-cmd-line: the program ran out of memory after it had sent a change to the "
        "controller, which may hold all of it, part of it or none: read back what the run "
        "changes (-identify, or \"controller_cfg_get\"), then free memory (or raise the limit) "
        "and run it again\n";
    const std::string inTheAction =
        "The program ran out of memory: nothing was changed; free memory (or raise the limit) and "
        "run it again";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        bool beforeReply;  // else at the first write, while connecting
        int exitCode;
        std::string out;  // the reply line; the command line's output is not checked
        // A reference to one of the three strings above, which must be declared before the cases
        // and outlive them.
        const std::string& line;
    };
    // Where the first write falls decides the expected line: a password is already sent while
    // connecting, outside the action, whereas the configuration and status requests first write
    // within it. In the cases that fail before the reply the action has finished, so the line
    // depends on whether it had sent a change.
    const Case cases[] = {
        {"a password check while connecting",
         {"-json-mode"},
         R"({"cmd":"password_check","id":1,"password":"oldpw"})",
         false,
         0,
         R"({"id":1,"reason":"internal-error","success":false})"
         "\n",
         nothingSent},
        {"a configuration at its first read, in the action",
         {"-json-mode"},
         R"({"cmd":"controller_cfg_set","id":"c","params":)" + sim::oneSensorConfiguration("site") +
             "}",
         false,
         0,
         R"({"error_code":"set-configuration-error","id":"c","reason":"internal-error","success":false})"
         "\n",
         inTheAction},
        {"a request of protocol 1.0 at its first read, in the action",
         {"-json-mode"},
         R"({"cmd":"status_get"})",
         false,
         0,
         R"({"success":false})"
         "\n",
         inTheAction},
        {"a configuration applied, then kept",
         {"-json-mode"},
         R"({"cmd":"controller_cfg_set","id":"c","params":)" + sim::oneSensorConfiguration("site") +
             "}",
         true,
         0,
         R"({"error_code":"set-configuration-error","id":"c","reason":"internal-error","success":false})"
         "\n",
         changeSent},
        {"a read, then kept",
         {"-json-mode"},
         R"({"cmd":"status_get","id":2})",
         true,
         0,
         R"({"id":2,"reason":"internal-error","success":false})"
         "\n",
         nothingSent},
        {"a write on the command line, then kept",
         {"-s", "18", "9000"},
         "",
         true,
         3,
         "",
         changeSent},
        {"a password on the command line while connecting",
         {"-password", "oldpw", "-g", "18"},
         "",
         false,
         3,
         "",
         nothingSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedSystem system;
        system.controller.installConfiguration(2, 5);
        // With 0 the bridge never throws and the hook is the only failure; with 1 the very first
        // write fails.
        ExhaustedBridge bridge(system.bridge, c.beforeReply ? 0 : 1);
        const sim::RunResult r = c.beforeReply ? runExhaustedBeforeReply(bridge, c.args, c.input)
                                               : sim::runProgramWith(bridge, c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (!c.input.empty()) {
            // The whole output is compared, not searched, so a second reply line or any stray text
            // fails the case too.
            EXPECT_EQ(r.out, c.out) << r.err;
        }
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err << r.out;
        // Checked for every case, though only two pass this password: it must not show up in
        // either stream, even when the run breaks off early.
        EXPECT_EQ((r.out + r.err).find("oldpw"), std::string::npos);
    }
}

}  // namespace
}  // namespace srx
