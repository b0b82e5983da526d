#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "sim/GadgetBridge.h"
#include "sim/GadgetEndpoints.h"

namespace srx {
namespace sim {

// The simulated bridge on a real USB bus through one of the kernel's gadget interfaces. The
// caller's thread serves endpoint 0 and the stop signal; the bulk endpoints have their own
// (GadgetEndpoints).
class GadgetDevice {
  public:
    GadgetDevice(GadgetBridge& bridge, std::ostream& err);
    GadgetDevice(const GadgetDevice&) = delete;
    GadgetDevice& operator=(const GadgetDevice&) = delete;
    virtual ~GadgetDevice();

    // Binds the device to the device controller named udc (empty: the first free one). False
    // with one line in error.
    virtual bool attach(const std::string& udc, std::string& error) = 0;
    // Serves until stopFd becomes readable (a signalfd of SIGINT and SIGTERM), then takes the
    // device off the bus. A line on err when the host configures the device ("attached to ...")
    // and for each fault that takes it off the bus. False with one line in error when the
    // device fails.
    bool serve(int stopFd, std::string& error);
    // The controller the device is bound to ("dummy_udc.0").
    const std::string& controller() const { return controller_; }

  protected:
    // On the bus (again) and off it.
    virtual bool bind(std::string& error) = 0;
    virtual void unbind() = 0;
    // Endpoint 0 has events to read.
    virtual bool handleEvents(std::string& error) = 0;
    // The attached line, once per binding, when the host has configured the device.
    void announce(const std::string& detail = std::string());

    GadgetBridge& bridge_;
    std::ostream& err_;
    GadgetEndpoints endpoints_;
    std::string controller_;
    int ep0_ = -1;  // polled while open
    bool announced_ = false;

  private:
    int wake_ = -1;  // an eventfd: a disconnect fault is due
    std::atomic<int64_t> backAfterMs_{-1};
};

}  // namespace sim
}  // namespace srx
