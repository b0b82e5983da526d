#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace srx {

// Results of the USB calls: 0 or a byte count for success, these negative values for failures.
// The numbers are libusb's, so the production binding passes them through unchanged.
enum UsbResult : int {
    kUsbSuccess = 0,
    kUsbErrorIo = -1,
    kUsbErrorInvalidParam = -2,
    kUsbErrorAccess = -3,
    kUsbErrorNoDevice = -4,
    kUsbErrorNotFound = -5,
    kUsbErrorBusy = -6,
    kUsbErrorTimeout = -7,
    kUsbErrorOverflow = -8,
    kUsbErrorPipe = -9,
    kUsbErrorInterrupted = -10,
    kUsbErrorNoMem = -11,
    kUsbErrorNotSupported = -12,
    kUsbErrorOther = -99,
};

// One opened and claimed USB device (interface 0). Buffers belong to the caller.
class UsbDeviceHandle {
  public:
    virtual ~UsbDeviceHandle() = default;
    // A control transfer on endpoint 0. Returns the bytes moved or a negative UsbResult.
    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                uint16_t index, uint8_t* data, uint16_t length,
                                uint32_t timeoutMs) = 0;
    // A bulk transfer; transferred receives the bytes moved, also when the result is a timeout.
    // Returns 0 or a negative UsbResult.
    virtual int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                             uint32_t timeoutMs) = 0;
    // Clears a halt (stall) of a bulk endpoint, on the device and in the host's state (data
    // toggle). Returns 0 or a negative UsbResult.
    virtual int clearHalt(uint8_t endpoint) = 0;
    // Endpoint addresses read from interface 0's descriptors.
    virtual uint8_t bulkOutEndpoint() const = 0;
    virtual uint8_t bulkInEndpoint() const = 0;
    // The serial number string the opened device itself gives; empty when it has none.
    virtual std::string serialNumber() = 0;
};

// One attached device as the bus shows it.
struct UsbDeviceInfo {
    std::string path;    // the port path as the kernel names it in sysfs: "1-3", "1-3.2"
    std::string serial;  // the serial number string; empty when it cannot be read
    int access = 0;      // when probed: 0 (can be opened and claimed now) or a negative UsbResult
};

// Finds and opens devices by vendor and product ID.
class UsbBackend {
  public:
    virtual ~UsbBackend() = default;
    // Every attached device with these IDs, in enumeration order (the order open() counts in).
    // With probe, each is opened and its interface claimed and released at once, to tell
    // whether it can be used now. Returns 0 or a negative UsbResult.
    virtual int listDevices(uint16_t vendorId, uint16_t productId, bool probe,
                            std::vector<UsbDeviceInfo>& devices) = 0;
    // Number of attached devices with these IDs, or a negative UsbResult.
    virtual int countDevices(uint16_t vendorId, uint16_t productId) = 0;
    // Opens the device with these IDs at the port path a listing gave (never by its place in
    // a listing, which shifts when a device is plugged in or removed), detaches a kernel driver
    // if one is bound and claims interface 0. Returns 0 or a negative UsbResult
    // (kUsbErrorNotFound when no such device is at that path now).
    virtual int open(uint16_t vendorId, uint16_t productId, const std::string& path,
                     std::unique_ptr<UsbDeviceHandle>& handle) = 0;
    virtual const char* errorName(int result) const = 0;
};

}  // namespace srx
