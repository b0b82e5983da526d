#pragma once

#include "link/UsbDevice.h"

#include <functional>
#include <memory>

struct libusb_context;
struct libusb_device;

namespace srx {

// UsbBackend on libusb-1.0's synchronous API. The context is created on first use, so a run
// that never touches the bridge (mock mode) never initialises libusb.
class LibusbBackend : public UsbBackend {
  public:
    LibusbBackend() = default;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;
    ~LibusbBackend() override;

    int countDevices(uint16_t vendorId, uint16_t productId) override;
    int open(uint16_t vendorId, uint16_t productId, const std::string& path,
             std::unique_ptr<UsbDeviceHandle>& handle) override;
    int listDevices(uint16_t vendorId, uint16_t productId, bool probe,
                    std::vector<UsbDeviceInfo>& devices) override;
    const char* errorName(int result) const override;

  private:
    int ensureContext();
    int forEachMatching(uint16_t vendorId, uint16_t productId,
                        const std::function<bool(libusb_device*)>& visit);
    libusb_context* context_ = nullptr;
    // Devices open through the context: while one is, the context stays.
    std::shared_ptr<int> openHandles_ = std::make_shared<int>(0);
};

}  // namespace srx
