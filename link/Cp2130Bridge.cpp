#include "link/Cp2130Bridge.h"

#include <cstring>
#include <string>
#include <vector>

#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint8_t kRequestTypeOut = 0x40;  // vendor, device, host to device
constexpr uint8_t kSetGpioChipSelect = 0x25;
constexpr uint8_t kSetSpiWord = 0x31;
constexpr uint32_t kControlTimeoutMs = 500;

constexpr uint8_t kCommandRead = 0x00;
constexpr uint8_t kCommandWrite = 0x01;
constexpr size_t kHeaderSize = 8;
constexpr int kPacketSize = 64;
// Header byte 3. The vendor library knows a "release bus" value 0x80 here, but every open host
// sends 0 and works; kept in one place until verified on hardware.
constexpr uint8_t kReleaseBusHeaderByte = 0x00;

constexpr uint32_t kDrainTimeoutMs = 5;

// libusb reads a timeout of 0 as "wait forever"; no transfer of ours may do that.
uint32_t bounded(uint32_t timeoutMs) {
    return timeoutMs == 0 ? 1 : timeoutMs;
}
constexpr int kDrainMaxReads = 64;  // bounds the drain even if the chip keeps talking

}  // namespace

Cp2130Bridge::Cp2130Bridge(UsbBackend& usb) : usb_(usb) {}

int Cp2130Bridge::fail(const char* what, int usbResult) {
    Logger::instance().log(1, "CP2130 %s failed: %s", what, usb_.errorName(usbResult));
    if (usbResult == kUsbErrorNoDevice && device_ != nullptr) {
        noteUnplugged();
    }
    return usbResult == kUsbErrorTimeout ? kBridgeTimeout : kBridgeError;
}

// Said once: the retries that would follow cannot reach a device that left the bus, and the
// technician has to plug it in before anything else helps.
void Cp2130Bridge::noteUnplugged() {
    if (lost_) {
        return;
    }
    lost_ = true;
    sayDisconnected(opened_);
}

void Cp2130Bridge::sayDisconnected(const BridgeInfo& opened) {
    const std::string serial = opened.serial.empty() ? "" : " (serial " + opened.serial + ")";
    Logger::instance().log(0,
                           "The bridge at USB port %s%s was disconnected during the run; connect "
                           "it again, then run the same command again",
                           opened.path.empty() ? "?" : opened.path.c_str(), serial.c_str());
}

int Cp2130Bridge::getNumDevices(uint32_t& count) {
    // A device that left the bus is of no more use: closed first, so that the listing is of the
    // bus as it is now (the USB layer keeps its old one while a device is open).
    if (lost_) {
        device_.reset();
    }
    const int found = usb_.countDevices(kVendorId, kProductId);
    if (found < 0) {
        return fail("device enumeration", found);
    }
    count = static_cast<uint32_t>(found);
    return kBridgeOk;
}

int Cp2130Bridge::listBridges(bool probe, std::vector<BridgeInfo>& bridges) {
    bridges.clear();
    std::vector<UsbDeviceInfo> devices;
    const int result = usb_.listDevices(kVendorId, kProductId, probe, devices);
    if (result < 0) {
        return fail("device enumeration", result);
    }
    for (const UsbDeviceInfo& d : devices) {
        const int status = d.access == kUsbSuccess       ? kBridgeOk
                           : d.access == kUsbErrorAccess ? kBridgeAccessDenied
                           : d.access == kUsbErrorBusy   ? kBridgeBusy
                                                         : kBridgeError;
        bridges.push_back(BridgeInfo{d.path, d.serial, status});
    }
    return kBridgeOk;
}

int Cp2130Bridge::openByIndex(uint32_t index) {
    // A retried connect opens again: the interface is still claimed by the earlier handle, and
    // a second claim of it would fail as busy.
    device_.reset();
    lost_ = false;
    // With two bridges attached, the first one enumerated is no safe guess: a command or a
    // whole firmware image would go to whichever controller that is. Nothing is claimed then.
    std::vector<UsbDeviceInfo> devices;
    const int listed = usb_.listDevices(kVendorId, kProductId, false, devices);
    if (listed < 0) {
        return fail("device enumeration", listed);
    }
    if (!selector_.empty()) {
        bool found = false;
        for (size_t i = 0; i < devices.size() && !found; ++i) {
            if (devices[i].serial == selector_ || devices[i].path == selector_) {
                index = static_cast<uint32_t>(i);
                found = true;
            }
        }
        if (!found) {
            return kBridgeNotAttached;
        }
    } else if (devices.size() > 1) {
        return kBridgeAmbiguous;
    }
    if (index >= devices.size()) {
        return kBridgeNoDevice;
    }
    // The device that was matched, by its port, never by its place in a listing that a bridge
    // plugged in meanwhile would shift.
    const UsbDeviceInfo chosen = devices[index];
    std::unique_ptr<UsbDeviceHandle> handle;
    const int result = usb_.open(kVendorId, kProductId, chosen.path, handle);
    if (result == kUsbErrorAccess) {
        return kBridgeAccessDenied;
    }
    if (result == kUsbErrorBusy) {
        return kBridgeBusy;
    }
    if (result == kUsbErrorNotFound || result == kUsbErrorNoDevice) {
        return kBridgeNoDevice;
    }
    if (result != kUsbSuccess || handle == nullptr) {
        return fail("open", result);
    }
    // Before any transfer: the device at that port must still be the one chosen, or a firmware
    // image would go to another controller.
    const std::string serial = handle->serialNumber();
    if (!chosen.serial.empty() && serial != chosen.serial) {
        handle.reset();
        Logger::instance().log(0,
                               "The bridge at USB port %s answers with serial %s, not %s as "
                               "listed a moment before: a bridge was plugged in or removed "
                               "meanwhile, and nothing was sent to it; check which bridges are "
                               "attached (-bridges), then run again",
                               chosen.path.c_str(), serial.empty() ? "none" : serial.c_str(),
                               chosen.serial.c_str());
        return kBridgeChanged;
    }
    device_ = std::move(handle);
    opened_ = BridgeInfo{chosen.path, chosen.serial, kBridgeOk};
    drainNeeded_ = false;
    return kBridgeOk;
}

bool Cp2130Bridge::openedBridge(BridgeInfo& info) const {
    if (device_ == nullptr) {
        return false;
    }
    info = opened_;
    return true;
}

int Cp2130Bridge::controlOut(uint8_t request, uint8_t byte0, uint8_t byte1) {
    if (device_ == nullptr) {
        return kBridgeNotOpen;
    }
    uint8_t data[2] = {byte0, byte1};
    const int moved =
        device_->controlTransfer(kRequestTypeOut, request, 0, 0, data, 2, kControlTimeoutMs);
    if (moved != 2) {
        return fail("control request", moved < 0 ? moved : kUsbErrorIo);
    }
    return kBridgeOk;
}

int Cp2130Bridge::setChipSelect(uint8_t channel, uint8_t mode) {
    return controlOut(kSetGpioChipSelect, channel, mode);
}

int Cp2130Bridge::setSpiControlByte(uint8_t channel, uint8_t controlByte) {
    return controlOut(kSetSpiWord, channel, controlByte);
}

int Cp2130Bridge::sendHeader(uint8_t command, uint32_t length, bool releaseBus, const uint8_t* data,
                             uint32_t timeoutMs, int& transferred) {
    std::vector<uint8_t> out(kHeaderSize + (data != nullptr ? length : 0), 0);
    out[2] = command;
    out[3] = releaseBus ? kReleaseBusHeaderByte : 0x00;
    out[4] = static_cast<uint8_t>(length);
    out[5] = static_cast<uint8_t>(length >> 8);
    out[6] = static_cast<uint8_t>(length >> 16);
    out[7] = static_cast<uint8_t>(length >> 24);
    if (data != nullptr) {
        std::memcpy(out.data() + kHeaderSize, data, length);
    }
    transferred = 0;
    return device_->bulkTransfer(device_->bulkOutEndpoint(), out.data(),
                                 static_cast<int>(out.size()), transferred, bounded(timeoutMs));
}

// A stalled endpoint stays halted until the host clears it: every later transfer on it, and
// every attempt still to come, would fail with a pipe error. Cleared at once, so that the next
// attempt gets through.
void Cp2130Bridge::clearStall(uint8_t endpoint) {
    const int result = device_->clearHalt(endpoint);
    Logger::instance().log(1, "CP2130 endpoint 0x%02x stalled; clearing its halt: %s", endpoint,
                           result == kUsbSuccess ? "done" : usb_.errorName(result));
    if (result == kUsbErrorNoDevice) {
        noteUnplugged();
    }
}

void Cp2130Bridge::drainIn() {
    uint8_t scratch[kPacketSize];
    for (int i = 0; i < kDrainMaxReads; ++i) {
        int got = 0;
        const int result = device_->bulkTransfer(device_->bulkInEndpoint(), scratch, kPacketSize,
                                                 got, kDrainTimeoutMs);
        if (result == kUsbErrorPipe) {
            clearStall(device_->bulkInEndpoint());
        }
        if (got == 0 || result != kUsbSuccess) {
            break;
        }
    }
    drainNeeded_ = false;
}

int Cp2130Bridge::transferWrite(const uint8_t* data, uint32_t length, bool releaseBus,
                                uint32_t timeoutMs, uint32_t& written) {
    written = 0;
    if (device_ == nullptr) {
        return kBridgeNotOpen;
    }
    if (drainNeeded_) {
        drainIn();
    }
    int transferred = 0;
    const int result = sendHeader(kCommandWrite, length, releaseBus, data, timeoutMs, transferred);
    if (transferred > static_cast<int>(kHeaderSize)) {
        written = static_cast<uint32_t>(transferred) - kHeaderSize;
    }
    if (result == kUsbErrorPipe) {
        clearStall(device_->bulkOutEndpoint());
    }
    if (result != kUsbSuccess) {
        return fail("SPI write", result);
    }
    return written == length ? kBridgeOk : kBridgeError;
}

int Cp2130Bridge::transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus,
                                   uint32_t timeoutMs, uint32_t& read) {
    read = 0;
    if (device_ == nullptr) {
        return kBridgeNotOpen;
    }
    if (drainNeeded_) {
        drainIn();
    }
    Clock& clock = Clock::instance();
    const uint64_t start = clock.milliseconds();
    int sent = 0;
    const int headerResult = sendHeader(kCommandRead, length, releaseBus, nullptr, timeoutMs, sent);
    if (headerResult == kUsbErrorPipe) {
        clearStall(device_->bulkOutEndpoint());
    }
    if (headerResult != kUsbSuccess || sent != static_cast<int>(kHeaderSize)) {
        return fail("SPI read command", headerResult != kUsbSuccess ? headerResult : kUsbErrorIo);
    }
    uint8_t packet[kPacketSize];
    int lastResult = kUsbSuccess;
    while (read < length) {
        const uint32_t elapsed = clock.elapsedMs(start);
        if (elapsed >= timeoutMs) {
            lastResult = kUsbErrorTimeout;
            break;
        }
        int got = 0;
        lastResult = device_->bulkTransfer(device_->bulkInEndpoint(), packet, kPacketSize, got,
                                           static_cast<uint32_t>(timeoutMs - elapsed));
        // A timed-out transfer may still have moved bytes: always use the count.
        const uint32_t useful =
            got > 0 ? std::min<uint32_t>(static_cast<uint32_t>(got), length - read) : 0;
        std::memcpy(buffer + read, packet, useful);
        read += useful;
        if (lastResult == kUsbErrorPipe) {
            clearStall(device_->bulkInEndpoint());
        }
        if (lastResult != kUsbSuccess && lastResult != kUsbErrorTimeout) {
            break;
        }
    }
    if (read < length) {
        drainNeeded_ = true;
        return lastResult == kUsbErrorTimeout ? kBridgeTimeout : fail("SPI read", lastResult);
    }
    return kBridgeOk;
}

}  // namespace srx
