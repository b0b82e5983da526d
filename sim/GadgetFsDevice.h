#pragma once

#include <string>

#include "sim/GadgetDevice.h"

namespace srx {
namespace sim {

// The device through GadgetFS: the device and configuration descriptors go to the controller's
// file, endpoint 0's events come from it, and the bulk endpoint files are enabled when the host
// sets the configuration. The addresses are exactly the chip's (0x01, 0x82). GadgetFS serves one
// device per system, on the first free device controller when it binds.
class GadgetFsDevice : public GadgetDevice {
  public:
    GadgetFsDevice(GadgetBridge& bridge, std::ostream& err) : GadgetDevice(bridge, err) {}
    ~GadgetFsDevice() override;
    // Also mounts GadgetFS at /dev/gadget unless it is mounted there (unmounted at the end).
    bool attach(const std::string& udc, std::string& error) override;

  protected:
    bool bind(std::string& error) override;
    void unbind() override;
    bool handleEvents(std::string& error) override;

  private:
    bool enableEndpoints(std::string& error);
    void disableEndpoints();

    std::string mountPoint_ = "/dev/gadget";
    bool mounted_ = false;
    std::string requested_;
    std::string chipFile_;  // the controller's file in the mount
    int out_ = -1;
    int in_ = -1;
};

}  // namespace sim
}  // namespace srx
