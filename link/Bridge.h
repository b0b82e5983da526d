#pragma once

#include <cstdint>

namespace srx {

// Statuses of the bridge calls: 0 is success, anything else a failure.
enum BridgeStatus : int {
    kBridgeOk = 0,
    kBridgeError = 1,         // any other failure; see the driver's log for the USB error name
    kBridgeNoDevice = 2,      // no bridge at that index
    kBridgeAccessDenied = 3,  // a bridge is there but this user may not open it
    kBridgeTimeout = 4,       // the transfer did not complete within its timeout
    kBridgeNotOpen = 5,       // a transfer or set-up call before a successful open
};

// The six calls the link makes on the CP2130 USB-to-SPI bridge. Buffers belong to the caller and
// are used only during the call. Every call returns a BridgeStatus.
class Bridge {
  public:
    virtual ~Bridge() = default;

    // Number of attached bridges; count is written on success.
    virtual int getNumDevices(uint32_t& count) = 0;
    // Opens the bridge at index (0 = the first found) and keeps it until the object is destroyed.
    virtual int openByIndex(uint32_t index) = 0;
    // Chip-select mode 2 enables the channel's chip select and disables all others.
    virtual int setChipSelect(uint8_t channel, uint8_t mode) = 0;
    // The channel's SPI control byte (phase, polarity, chip-select drive, clock rate).
    virtual int setSpiControlByte(uint8_t channel, uint8_t controlByte) = 0;
    // Clocks out length bytes; written receives how many went out.
    virtual int transferWrite(const uint8_t* data, uint32_t length, bool releaseBus,
                              uint32_t timeoutMs, uint32_t& written) = 0;
    // Clocks in length bytes into buffer, waiting at most timeoutMs; read receives how many came.
    // Bytes that did not arrive are left as the caller put them.
    virtual int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus,
                                 uint32_t timeoutMs, uint32_t& read) = 0;
};

}  // namespace srx
