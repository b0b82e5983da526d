#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "sim/GadgetBridge.h"

namespace srx {
namespace sim {

// The simulated bridge on a real USB bus through the Linux gadget interface GadgetFS: the device
// and configuration descriptors go to the controller's file, endpoint 0's events come from it,
// and the bulk endpoints are files of their own. GadgetFS handles one device controller per
// system (the first free one when it is mounted).
//
// Three threads, each blocked in its own file as GadgetFS has it: the caller's serves endpoint 0
// (and the stop signal), one reads bulk OUT and one writes bulk IN. The two bulk directions must
// not wait on each other: a packet the host never fetches stays queued on bulk IN, as in the
// chip's buffer, while the next command arrives on bulk OUT.
class GadgetFsDevice {
  public:
    GadgetFsDevice(GadgetBridge& bridge, std::ostream& err);
    GadgetFsDevice(const GadgetFsDevice&) = delete;
    GadgetFsDevice& operator=(const GadgetFsDevice&) = delete;
    ~GadgetFsDevice();

    // Mounts GadgetFS at /dev/gadget unless it is mounted there, and binds the device to the
    // controller named udc (empty: the first free one). False with one line in error.
    bool attach(const std::string& udc, std::string& error);
    // Serves until stopFd becomes readable (a signalfd of SIGINT and SIGTERM), then takes the
    // device off the bus. A line on err when the host configures the device ("attached to ...")
    // and for each fault that takes it off the bus. False with one line in error when the
    // device fails.
    bool serve(int stopFd, std::string& error);
    // The controller the device is bound to ("dummy_udc.0").
    const std::string& controller() const { return controller_; }

  private:
    bool bind(std::string& error);
    void unbind();
    bool startEndpoints(std::string& error);
    void stopEndpoints();
    void readOut();
    void writeIn();
    bool handleEvents(std::string& error);

    GadgetBridge& bridge_;
    std::ostream& err_;
    std::string mountPoint_ = "/dev/gadget";
    bool mounted_ = false;  // by this run: unmounted at the end
    std::string requested_;
    std::string controller_;
    std::string chipFile_;  // the controller's file in the mount
    int ep0_ = -1;
    int wake_ = -1;  // an eventfd: a disconnect fault is due
    std::atomic<int64_t> backAfterMs_{-1};
    bool announced_ = false;  // the attached line was given since the device was bound

    int out_ = -1;
    int in_ = -1;
    std::thread outThread_;
    std::thread inThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    std::mutex delayMutex_;
    std::condition_variable delayEnds_;
};

}  // namespace sim
}  // namespace srx
