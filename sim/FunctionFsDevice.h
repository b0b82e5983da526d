#pragma once

#include <string>

#include "sim/GadgetDevice.h"

namespace srx {
namespace sim {

// The device as a configfs gadget with one FunctionFS function: it binds to any free device
// controller, and several can run side by side (one per serial number), where GadgetFS serves
// one device per system. The kernel chooses the bulk endpoint addresses (on dummy_hcd OUT 0x02
// and IN 0x81: the chip's "high-priority read" setting, which a host reads from the
// descriptors). The gadget is removed again at the end.
class FunctionFsDevice : public GadgetDevice {
  public:
    FunctionFsDevice(GadgetBridge& bridge, std::ostream& err) : GadgetDevice(bridge, err) {}
    ~FunctionFsDevice() override;
    bool attach(const std::string& udc, std::string& error) override;

  protected:
    bool bind(std::string& error) override;
    void unbind() override;
    bool handleEvents(std::string& error) override;

  private:
    bool build(std::string& error);
    void remove();

    std::string configfs_ = "/sys/kernel/config";
    bool configfsMounted_ = false;
    std::string name_;        // the gadget's and the function's: "srx-EMU0002"
    std::string gadget_;      // its folder in configfs
    std::string mountPoint_;  // FunctionFS's: /dev/ffs-srx-EMU0002
    bool built_ = false;
    bool mounted_ = false;
    bool bound_ = false;
    int out_ = -1;
    int in_ = -1;
};

}  // namespace sim
}  // namespace srx
