#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace srx {

// Statuses of the bridge calls: 0 is success, anything else a failure.
enum BridgeStatus : int {
    kBridgeOk = 0,
    kBridgeError = 1,         // any other failure; see the driver's log for the USB error name
    kBridgeNoDevice = 2,      // no bridge at that index
    kBridgeAccessDenied = 3,  // a bridge is there but this user may not open it
    kBridgeTimeout = 4,       // the transfer did not complete within its timeout
    kBridgeNotOpen = 5,       // a transfer or set-up call before a successful open
    kBridgeBusy = 6,          // another process has claimed the bridge
    kBridgeAmbiguous = 7,     // several bridges are attached and none was chosen
    kBridgeNotAttached = 8,   // the chosen bridge is not attached
    kBridgeChanged = 9,       // the device opened is not the one listed (it said why)
};

// An attached bridge as the user names it.
struct BridgeInfo {
    std::string path;        // USB port path, "1-3.2"
    std::string serial;      // USB serial number, "EMU0002" (empty when unreadable)
    int status = kBridgeOk;  // when probed: kBridgeOk, kBridgeAccessDenied or kBridgeBusy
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

    // Which bridge openByIndex(0) opens when several may be attached: a USB serial number or a
    // port path. Empty: the only one attached (several are then refused as ambiguous).
    virtual void selectBridge(const std::string& selector) { (void)selector; }
    // The attached bridges; with probe, whether each can be used now. kBridgeError when the
    // bridge cannot tell.
    virtual int listBridges(bool probe, std::vector<BridgeInfo>& bridges) {
        (void)probe;
        bridges.clear();
        return kBridgeError;
    }
    // The bridge the last successful openByIndex opened; false when none is open or it cannot
    // tell.
    virtual bool openedBridge(BridgeInfo& info) const {
        (void)info;
        return false;
    }
    // True once the link is gone for good (a replayed session that no longer follows its
    // recording): every further call fails, and nothing is worth trying again.
    virtual bool lost() const { return false; }
    // A whole answer came that was not the request's (an earlier request's, late): the bridge may
    // hold more such bytes queued behind it, which would put every later answer one behind.
    // They are dropped before the next transfer.
    virtual void discardPending() {}
};

}  // namespace srx
