/*
 * Finds, opens and talks to USB devices through libusb's blocking calls. Counting, opening and
 * listing share one path: forEachMatching gets a context from ensureContext, takes a device list
 * and hands the devices with the wanted IDs to a callback, where the three differ. Opening picks a
 * device by its port path, claims interface 0 and gives the caller a handle object that undoes
 * both when destroyed. The backend and its handle objects share a count of open handles, which
 * decides whether the context may be replaced before the next lookup.
 */
#include "link/LibusbBackend.h"

#include <libusb-1.0/libusb.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace srx {

namespace {

constexpr int kInterface = 0;

// Takes over a raw handle whose interface is already claimed, since the destructor releases the
// interface and closes the handle without asking. Build one only after libusb_claim_interface has
// succeeded.
class LibusbDeviceHandle : public UsbDeviceHandle {
  public:
    LibusbDeviceHandle(libusb_device_handle* handle, uint8_t outEndpoint, uint8_t inEndpoint,
                       std::shared_ptr<int> openHandles)
        : handle_(handle),
          out_(outEndpoint),
          in_(inEndpoint),
          openHandles_(std::move(openHandles)) {
        ++*openHandles_;
    }
    ~LibusbDeviceHandle() override {
        // The release needs the handle that libusb_close frees, so it comes first. The count drops
        // last, so that it never reads zero while this handle is still open.
        libusb_release_interface(handle_, kInterface);  // auto-detach re-attaches the driver
        libusb_close(handle_);
        --*openHandles_;
    }

    // Success is the number of bytes moved, not just 0; errors are negative. bulkTransfer differs:
    // it returns 0 on success and gives the byte count through transferred. In both, a timeout of
    // 0 means libusb waits without limit.
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, uint32_t timeoutMs) override {
        return libusb_control_transfer(handle_, requestType, request, value, index, data, length,
                                       timeoutMs);
    }

    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                     uint32_t timeoutMs) override {
        // Cleared so that a failure before any data moved leaves no stale count. After a timeout
        // the count can still be above zero, because part of the data may have gone through.
        transferred = 0;
        return libusb_bulk_transfer(handle_, endpoint, data, length, &transferred, timeoutMs);
    }

    int clearHalt(uint8_t endpoint) override { return libusb_clear_halt(handle_, endpoint); }

    uint8_t bulkOutEndpoint() const override { return out_; }
    uint8_t bulkInEndpoint() const override { return in_; }

    std::string serialNumber() override {
        libusb_device_descriptor descriptor;
        // A string index of 0 is how a USB device says it has no serial number, so there is
        // nothing to ask for.
        if (libusb_get_device_descriptor(libusb_get_device(handle_), &descriptor) !=
                LIBUSB_SUCCESS ||
            descriptor.iSerialNumber == 0) {
            return std::string();
        }
        unsigned char text[128] = {};
        const int length = libusb_get_string_descriptor_ascii(handle_, descriptor.iSerialNumber,
                                                              text, sizeof(text) - 1);
        return length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length))
                          : std::string();
    }

  private:
    libusb_device_handle* handle_;
    uint8_t out_;
    uint8_t in_;
    std::shared_ptr<int> openHandles_;  // the backend's count of them
};

// The && order matters: the descriptor is uninitialised unless the first call succeeded.
bool matches(libusb_device* device, uint16_t vendorId, uint16_t productId) {
    libusb_device_descriptor descriptor;
    return libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS &&
           descriptor.idVendor == vendorId && descriptor.idProduct == productId;
}

// The chip's endpoint addresses depend on its priority setting; read them from interface 0.
bool findBulkEndpoints(libusb_device* device, uint8_t& out, uint8_t& in) {
    libusb_config_descriptor* config = nullptr;
    // Fails, among other cases, for a device that is in no configuration; open then reports "not
    // supported".
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) {
        return false;
    }
    bool haveOut = false;
    bool haveIn = false;
    if (config->bNumInterfaces > kInterface && config->interface[kInterface].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[kInterface].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
                continue;
            }
            // Bit 7 of the address is the direction: 0x81 & 0x80 gives 0x80, an IN endpoint, while
            // 0x02 & 0x80 gives 0, an OUT endpoint. With several bulk endpoints in one direction,
            // the last one listed wins.
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                in = ep.bEndpointAddress;
                haveIn = true;
            } else {
                out = ep.bEndpointAddress;
                haveOut = true;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return haveOut && haveIn;
}

// "bus-port.port...", as the kernel names the device in /sys/bus/usb/devices.
std::string portPath(libusb_device* device) {
    uint8_t ports[8];
    // Bus 1 with ports 2 and 4 gives "1-2.4". A root hub (depth 0) or an error (negative depth)
    // skips the loop and leaves the bus number alone.
    const int depth = libusb_get_port_numbers(device, ports, sizeof(ports));
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < depth; ++i) {
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    }
    return path;
}

// The serial number from sysfs, which any user may read; otherwise from the device itself,
// which needs the right to open it.
std::string serialNumber(libusb_device* device, const std::string& path) {
    std::ifstream file("/sys/bus/usb/devices/" + path + "/serial");
    std::string serial;
    if (file && std::getline(file, serial) && !serial.empty()) {
        return serial;
    }
    libusb_device_descriptor descriptor;
    libusb_device_handle* handle = nullptr;
    // The open comes last in the condition, so on this early return there is no handle to close.
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
        descriptor.iSerialNumber == 0 || libusb_open(device, &handle) != LIBUSB_SUCCESS) {
        return std::string();
    }
    unsigned char text[128] = {};
    const int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                          sizeof(text) - 1);
    libusb_close(handle);
    return length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length))
                      : std::string();
}

// Whether the device can be opened and its interface claimed now; released at once.
int probeAccess(libusb_device* device) {
    libusb_device_handle* handle = nullptr;
    int result = libusb_open(device, &handle);
    if (result != LIBUSB_SUCCESS) {
        return result;
    }
    // Lets the claim succeed while a kernel driver holds the interface; the release below gives it
    // back to that driver. A probe can therefore interrupt that driver for a moment.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    result = libusb_claim_interface(handle, kInterface);
    if (result == LIBUSB_SUCCESS) {
        libusb_release_interface(handle, kInterface);
    }
    libusb_close(handle);
    return result;
}

}  // namespace

// libusb wants devices closed before libusb_exit, so handle objects from open must be destroyed
// before the backend.
LibusbBackend::~LibusbBackend() {
    if (context_ != nullptr) {
        libusb_exit(context_);
    }
}

int LibusbBackend::ensureContext() {
    // A context's device list follows the bus only through hotplug events, which come late or,
    // with no udevd (a minimal system, a container), never: a bridge plugged in again after it
    // was lost would stay unseen by a program that runs on (a session). With no device open, a
    // fresh context reads the bus as it is now.
    if (context_ != nullptr && *openHandles_ == 0) {
        libusb_exit(context_);
        context_ = nullptr;
    }
    if (context_ != nullptr) {
        return LIBUSB_SUCCESS;
    }
    return libusb_init(&context_);
}

// Visits every attached device with these IDs, in enumeration order, while visit gives true.
// Returns 0 or a negative libusb error.
int LibusbBackend::forEachMatching(uint16_t vendorId, uint16_t productId,
                                   const std::function<bool(libusb_device*)>& visit) {
    const int init = ensureContext();
    if (init != LIBUSB_SUCCESS) {
        return init;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    if (n < 0) {
        return static_cast<int>(n);
    }
    for (ssize_t i = 0; i < n; ++i) {
        // The visitor sees only matching devices, and its false ends the walk. The device pointer
        // is good only during the visit unless the visitor opens the device or takes a reference.
        if (matches(list[i], vendorId, productId) && !visit(list[i])) {
            break;
        }
    }
    // The 1 drops the list's reference on each device. A device opened during the visit stays
    // valid, because its open handle holds a reference of its own.
    libusb_free_device_list(list, 1);
    return LIBUSB_SUCCESS;
}

int LibusbBackend::countDevices(uint16_t vendorId, uint16_t productId) {
    int count = 0;
    const int result = forEachMatching(vendorId, productId, [&](libusb_device*) {
        ++count;
        return true;
    });
    return result < 0 ? result : count;
}

int LibusbBackend::open(uint16_t vendorId, uint16_t productId, const std::string& path,
                        std::unique_ptr<UsbDeviceHandle>& handle) {
    // Stays as it is when no matching device sits at the path, which tells that case apart from a
    // device without both bulk endpoints (LIBUSB_ERROR_NOT_SUPPORTED) and from a failed
    // libusb_open.
    int result = LIBUSB_ERROR_NOT_FOUND;
    uint8_t out = 0;
    uint8_t in = 0;
    libusb_device_handle* raw = nullptr;
    const int listed = forEachMatching(vendorId, productId, [&](libusb_device* device) {
        if (portPath(device) != path) {
            return true;
        }
        result = findBulkEndpoints(device, out, in) ? libusb_open(device, &raw)
                                                    : LIBUSB_ERROR_NOT_SUPPORTED;
        return false;
    });
    if (listed != LIBUSB_SUCCESS) {
        return listed;
    }
    if (result != LIBUSB_SUCCESS) {
        return result;
    }
    // Detaches an out-of-tree SPI driver if one is bound; "not supported" is harmless.
    libusb_set_auto_detach_kernel_driver(raw, 1);
    result = libusb_claim_interface(raw, kInterface);
    if (result != LIBUSB_SUCCESS) {
        // No handle object owns raw yet, so it must be closed by hand here.
        libusb_close(raw);
        return result;
    }
    // The caller's handle is replaced only now; the error returns above leave it untouched.
    handle.reset(new LibusbDeviceHandle(raw, out, in, openHandles_));
    return LIBUSB_SUCCESS;
}

int LibusbBackend::listDevices(uint16_t vendorId, uint16_t productId, bool probe,
                               std::vector<UsbDeviceInfo>& devices) {
    devices.clear();
    return forEachMatching(vendorId, productId, [&](libusb_device* device) {
        UsbDeviceInfo info;
        info.path = portPath(device);
        info.serial = serialNumber(device, info.path);
        // Without a probe, success here means "not tested", not that the device can be opened.
        info.access = probe ? probeAccess(device) : LIBUSB_SUCCESS;
        devices.push_back(info);
        return true;
    });
}

const char* LibusbBackend::errorName(int result) const {
    return libusb_error_name(result);
}

}  // namespace srx
