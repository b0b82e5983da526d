// Any bytes as a firmware image file: the checks and the start of the controller update against
// the simulated controller must end without reading past the file or the buffer.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "link/ComManager.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace srx;
    // An in-memory file: the image is read through its path, as the program reads it.
    const int fd = memfd_create("image", 0);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    sim::ScopedVirtualClock clock;
    Logger::instance().reset();  // no log line is formatted: none goes anywhere
    sim::SimulatedController controller(clock.time);
    // The start of the dialogue: version, status, force, erase and the first blocks.
    controller.silentFrom = 12;
    sim::FrameSeamBridge bridge(controller, clock.time);
    bridge.readCostMs = 400;  // fewer idle polls per deadline; the schedule itself is tested
    ComManager link(bridge);
    link.connect();
    link.updateFirmware(0, path);
    close(fd);
    return 0;
}
