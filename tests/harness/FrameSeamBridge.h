#pragma once

#include <cstdint>
#include <vector>

#include "harness/VirtualTime.h"
#include "link/Bridge.h"
#include "sim/SpiPeer.h"

namespace srx {
namespace sim {

// A bridge that hands SPI traffic straight to a peer, for tests of the link above the USB layer.
// Each read takes readCostMs of virtual time (a real transfer is never instantaneous).
class FrameSeamBridge : public Bridge {
  public:
    FrameSeamBridge(SpiPeer& peer, VirtualTimeSource& time) : peer_(peer), time_(time) {}

    int getNumDevices(uint32_t& count) override;
    int openByIndex(uint32_t index) override;
    int setChipSelect(uint8_t channel, uint8_t mode) override;
    int setSpiControlByte(uint8_t channel, uint8_t controlByte) override;
    int transferWrite(const uint8_t* data, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                      uint32_t& written) override;
    int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                         uint32_t& read) override;

    // Arrangements.
    uint32_t deviceCount = 1;
    int numDevicesStatus = kBridgeOk;
    int openStatus = kBridgeOk;
    int chipSelectStatus = kBridgeOk;
    int controlByteStatus = kBridgeOk;
    uint32_t readCostMs = 1;
    uint32_t writeCostMs = 0;

    // Observations.
    int numDevicesCalls = 0;
    int openCalls = 0;
    int writes = 0;
    int reads = 0;
    // Every frame written, whether or not the peer heard it: its code and sequence number.
    struct SentFrame {
        uint8_t code;
        uint16_t sequence;
    };
    std::vector<SentFrame> sent;
    int sentOf(uint8_t code) const {
        int n = 0;
        for (const SentFrame& f : sent) {
            n += f.code == code ? 1 : 0;
        }
        return n;
    }
    std::vector<uint32_t> readTimeouts;
    std::vector<uint8_t> chipSelect;   // channel, mode of the last call
    std::vector<uint8_t> controlByte;  // channel, byte of the last call
    bool opened = false;

  private:
    SpiPeer& peer_;
    VirtualTimeSource& time_;
};

}  // namespace sim
}  // namespace srx
