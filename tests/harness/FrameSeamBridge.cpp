/*
 * Answers bridge calls with statuses a test has preset, and counts or stores what the caller did.
 * Transfers need a successful openByIndex first; then each one moves virtual time forward and goes
 * directly to the peer.
 */
#include "harness/FrameSeamBridge.h"

namespace srx {
namespace sim {

int FrameSeamBridge::getNumDevices(uint32_t& count) {
    ++numDevicesCalls;
    if (numDevicesStatus == kBridgeOk) {
        count = deviceCount;
    }
    return numDevicesStatus;
}

int FrameSeamBridge::openByIndex(uint32_t index) {
    ++openCalls;
    if (openStatus == kBridgeOk && index < deviceCount) {
        opened = true;
        return kBridgeOk;
    }
    // A preset failure wins over the range check: with one device, index 1 gives kBridgeNoDevice
    // only while openStatus is kBridgeOk.
    return openStatus == kBridgeOk ? kBridgeNoDevice : openStatus;
}

int FrameSeamBridge::setChipSelect(uint8_t channel, uint8_t mode) {
    chipSelect = {channel, mode};
    return opened ? chipSelectStatus : kBridgeNotOpen;
}

int FrameSeamBridge::setSpiControlByte(uint8_t channel, uint8_t byte) {
    controlByte = {channel, byte};
    return opened ? controlByteStatus : kBridgeNotOpen;
}

int FrameSeamBridge::transferWrite(const uint8_t* data, uint32_t length, bool, uint32_t,
                                   uint32_t& written) {
    ++writes;
    written = 0;
    if (!opened) {
        return kBridgeNotOpen;
    }
    time_.advance(writeCostMs);
    // Shorter writes hold no whole sequence number, so they reach the peer without being listed;
    // bytes 0x12, 0x34 are kept as 0x1234.
    if (length >= 3) {
        sent.push_back(SentFrame{data[0], static_cast<uint16_t>((data[1] << 8) | data[2])});
    }
    peer_.spiWrite(data, length);
    written = length;
    return kBridgeOk;
}

int FrameSeamBridge::transferReadSync(uint8_t* buffer, uint32_t length, bool, uint32_t timeoutMs,
                                      uint32_t& read) {
    ++reads;
    readTimeouts.push_back(timeoutMs);
    read = 0;
    if (!opened) {
        return kBridgeNotOpen;
    }
    time_.advance(readCostMs);
    peer_.spiRead(buffer, length);
    read = length;
    return kBridgeOk;
}

}  // namespace sim
}  // namespace srx
