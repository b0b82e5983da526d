#pragma once

#include <memory>

#include "link/Bridge.h"
#include "link/UsbDevice.h"

namespace srx {

// The CP2130 USB-to-SPI bridge spoken to through its vendor control requests and bulk data
// commands (8-byte header, then the data), on top of any UsbBackend.
class Cp2130Bridge : public Bridge {
  public:
    static constexpr uint16_t kVendorId = 0x10C4;
    static constexpr uint16_t kProductId = 0x87A0;

    explicit Cp2130Bridge(UsbBackend& usb);

    int getNumDevices(uint32_t& count) override;
    int openByIndex(uint32_t index) override;
    int setChipSelect(uint8_t channel, uint8_t mode) override;
    int setSpiControlByte(uint8_t channel, uint8_t controlByte) override;
    int transferWrite(const uint8_t* data, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                      uint32_t& written) override;
    int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                         uint32_t& read) override;
    void selectBridge(const std::string& selector) override { selector_ = selector; }
    int listBridges(bool probe, std::vector<BridgeInfo>& bridges) override;
    bool openedBridge(BridgeInfo& info) const override;
    // True once the opened bridge left the bus (unplugged, or its port reset): nothing sent to
    // it arrives until it is opened again.
    bool lost() const override { return lost_; }
    void discardPending() override { drainNeeded_ = device_ != nullptr; }
    // The line said when the opened bridge leaves the bus; a replay says it where the recorded
    // run did.
    static void sayDisconnected(const BridgeInfo& opened);

  private:
    int controlOut(uint8_t request, uint8_t byte0, uint8_t byte1);
    int sendHeader(uint8_t command, uint32_t length, bool releaseBus, const uint8_t* data,
                   uint32_t timeoutMs, int& transferred);
    void drainIn();
    void clearStall(uint8_t endpoint);
    int fail(const char* what, int usbResult);
    void noteUnplugged();

    UsbBackend& usb_;
    std::string selector_;
    std::unique_ptr<UsbDeviceHandle> device_;
    BridgeInfo opened_;
    // Set after a read that timed out or came back short: bytes the chip produced late would sit
    // at the head of the next IN transfer and shift every later frame.
    bool drainNeeded_ = false;
    bool lost_ = false;
};

}  // namespace srx
