#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/UsbDevice.h"
#include "sim/SpiPeer.h"
#include "util/Clock.h"

namespace srx {
namespace sim {

// A model of the CP2130 at the USB seam: it checks the vendor control requests and the bulk
// data commands as the chip defines them, keeps the chip-select and SPI-word state, and passes
// SPI traffic to the peer behind it. Anything the chip would not accept fails, and is recorded.
class Cp2130UsbModel : public UsbBackend {
  public:
    struct Transfer {
        enum Kind { Control, BulkOut, BulkIn } kind;
        uint8_t requestTypeOrEndpoint;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        std::vector<uint8_t> data;  // what went out, or what came back
        int result;
        uint32_t timeoutMs;
    };

    Cp2130UsbModel(SpiPeer& peer, TimeSource& time) : peer_(peer), time_(time) {}

    int countDevices(uint16_t vendorId, uint16_t productId) override;
    int listDevices(uint16_t vendorId, uint16_t productId, bool probe,
                    std::vector<UsbDeviceInfo>& devices) override;
    int open(uint16_t vendorId, uint16_t productId, const std::string& path,
             std::unique_ptr<UsbDeviceHandle>& handle) override;
    const char* errorName(int result) const override;

    // Arrangements.
    int devices = 1;
    // The attached bridges' identities; device i is "1-<i+1>" with serial "EMU000<i+1>" unless
    // named here. Only the one at controllerBridge has the controller behind it: the others
    // read zeros. access refuses an open (kUsbErrorAccess, kUsbErrorBusy: another process).
    struct Identity {
        std::string path;
        std::string serial;
        int access = 0;
    };
    std::vector<Identity> identities;
    int controllerBridge = 0;
    // Called as an open begins: a test changes the attached bridges here, as a bridge plugged in
    // or removed between the listing and the open would.
    std::function<void()> beforeOpen;
    // The serial number a device gives once open, by index; its listed one unless named here.
    std::vector<std::string> openedSerials;
    int openedBridge = -1;     // the index of the last bridge opened
    int countResult = 0;       // negative: enumeration fails with it
    int openResult = 0;        // negative: open or claim fails with it
    int chipSelectResult = 0;  // negative: the Set chip select request fails with it
    int spiWordResult = 0;
    uint8_t outEndpoint = 0x01;  // factory default: high-priority write
    uint8_t inEndpoint = 0x82;
    uint32_t inTransferCostMs = 1;
    // Wire timing: every transfer takes what it takes on the wire, in microseconds: USB full
    // speed for the bytes moved and a turnaround, the SPI clock of the configured rate for the
    // bytes clocked (56 bytes at 1.5 MHz: 299 us). The simulator users run keeps real time so.
    // Off, the fixed whole-millisecond costs above give the tests exact timelines.
    bool wireTiming = false;
    uint64_t spiClockUs(uint32_t bytes) const;
    static uint64_t usbTransferUs(uint32_t bytes);
    // The next SPI read's bytes reach the IN endpoint only after this long (0: at once).
    uint32_t nextReadDelayMs = 0;
    // Faults of the chip and the cable. A short write delivers half the frame to the bus and
    // times out; a stalled read drops what was queued and fails with a pipe error; an unplugged
    // device fails every request. Each failed transfer still takes failedTransferCostMs.
    int shortWrites = 0;   // the next n Write commands
    int stalledReads = 0;  // the next n bulk IN transfers
    // A real endpoint stays halted after a stall until the host clears it: every transfer on it
    // fails with a pipe error meanwhile. With haltsPersist the model's IN endpoint does so too;
    // without, a stall is over with the transfer it failed.
    bool haltsPersist = false;
    bool inHalted = false;
    bool unplugged = false;
    int unplugAfterTransfers = -1;  // >= 0: unplugged once this many transfers were made
    uint32_t failedTransferCostMs = 1;

    // Observations.
    bool keepTransfers = true;  // off for long runs that only count
    size_t transferCount = 0;
    std::vector<Transfer> transfers;
    std::vector<std::string> violations;  // requests the chip would reject
    int opens = 0;
    int claims = 0;  // handles that hold interface 0
    int haltsCleared = 0;
    uint8_t chipSelectChannel = 0xFF;
    uint8_t chipSelectMode = 0xFF;
    uint8_t spiWordChannel = 0xFF;
    uint8_t spiWord = 0xFF;
    size_t pendingInBytes() const { return in_.size(); }
    // Unplugged and plugged in again: the chip lost what it had queued for bulk IN.
    void powerCycle() {
        in_.clear();
        spiBusyUntilUs_ = 0;
    }

    // Used by the device handle.
    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);
    int bulk(uint8_t endpoint, uint8_t* data, int length, int& transferred, uint32_t timeoutMs);
    int clearHalt(uint8_t endpoint);

  private:
    int bulkOut(const uint8_t* data, int length, int& transferred);
    int bulkIn(uint8_t* data, int length, int& transferred, uint32_t timeoutMs);
    bool gone();
    Identity identity(int index) const;
    bool behindController() const { return openedBridge == controllerBridge; }
    void record(const Transfer& transfer);

    struct InByte {
        uint8_t value;
        uint64_t availableAt;
    };
    SpiPeer& peer_;
    TimeSource& time_;
    std::deque<InByte> in_;
    uint64_t spiBusyUntilUs_ = 0;  // with wire timing: when the chip's SPI clocking is done
};

}  // namespace sim
}  // namespace srx
