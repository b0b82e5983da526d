#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim/GadgetBridge.h"

namespace srx {
namespace sim {

// The bulk endpoints of the device, one thread each, blocked in its endpoint's file as the
// kernel's gadget interfaces (GadgetFS, FunctionFS) have it. The two directions must not wait on
// each other: a packet the host never fetches stays queued on bulk IN, as in the chip's buffer,
// while the next command arrives on bulk OUT. "Wrong direction" I/O halts an endpoint.
class GadgetEndpoints {
  public:
    explicit GadgetEndpoints(GadgetBridge& bridge);
    GadgetEndpoints(const GadgetEndpoints&) = delete;
    GadgetEndpoints& operator=(const GadgetEndpoints&) = delete;
    ~GadgetEndpoints();

    // Serves the enabled endpoint files (the caller keeps them open until stop returns).
    void start(int outFd, int inFd);
    // Ends both threads, also when they are blocked in their files; then the files may close.
    void stop();

  private:
    void readOut();
    void writeIn();

    GadgetBridge& bridge_;
    int out_ = -1;
    int in_ = -1;
    std::thread outThread_;
    std::thread inThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    std::mutex delayMutex_;
    std::condition_variable delayEnds_;
    struct sigaction previousWake_ {};  // given back at the end
};

}  // namespace sim
}  // namespace srx
