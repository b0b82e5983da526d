#include "sim/GadgetFsDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "sim/GadgetControllers.h"
#include "sim/GadgetDescriptors.h"

namespace srx {
namespace sim {

namespace {

// What a controller's "function" attribute says while GadgetFS holds it.
const char* const kGadgetFsFunction = "USB Gadget filesystem";

std::string errnoText() {
    return std::strerror(errno);
}

// The controller's file: the one file of the mount before a device is bound, named after the
// controller's driver ("dummy_udc"), never an endpoint's.
std::string chipFileIn(const std::string& mountPoint) {
    std::string found;
    if (DIR* dir = opendir(mountPoint.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name.compare(0, 2, "ep") != 0) {
                found = name;
            }
        }
        closedir(dir);
    }
    return found;
}

std::string firstExisting(const std::string& folder, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::string path = folder + "/" + name;
        if (access(path.c_str(), F_OK) == 0) {
            return path;
        }
    }
    return std::string();
}

// Endpoint 0 during one SETUP event. GadgetFS answers "wrong direction" I/O with a protocol
// stall, and a zero-length read with the status stage. It takes the OUT data stage itself.
class GadgetFsPipe : public ControlPipe {
  public:
    GadgetFsPipe(int fd, bool in, std::function<bool(bool)> configure)
        : fd_(fd), in_(in), configure_(std::move(configure)) {}
    bool send(const uint8_t* data, size_t length) override {
        return write(fd_, data, length) == static_cast<ssize_t>(length);
    }
    bool receive(uint8_t* data, size_t length) override {
        return read(fd_, data, length) == static_cast<ssize_t>(length);
    }
    bool acknowledge() override {
        uint8_t none = 0;
        return read(fd_, &none, 0) == 0;
    }
    bool stall() override {
        uint8_t none = 0;
        const ssize_t n = in_ ? read(fd_, &none, 0) : write(fd_, &none, 0);
        return n < 0 && errno == EL2HLT;
    }
    bool configure(bool configured) override { return configure_(configured); }

  private:
    int fd_;
    bool in_;
    std::function<bool(bool)> configure_;
};

}  // namespace

GadgetFsDevice::~GadgetFsDevice() {
    endpoints_.stop();
    unbind();
    if (mounted_) {
        umount2(mountPoint_.c_str(), 0);
    }
}

bool GadgetFsDevice::attach(const std::string& udc, std::string& error) {
    if (!kernelHasFilesystem("gadgetfs")) {
        error = "GadgetFS is not in this kernel: load its module (modprobe gadgetfs)";
        return false;
    }
    std::string chosen;
    if (!chooseController(udc, chosen, error)) {
        return false;
    }
    requested_ = udc;
    if (!mountedAt(mountPoint_, "gadgetfs")) {
        if (mkdir(mountPoint_.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot create " + mountPoint_ + ": " + errnoText();
            return false;
        }
        if (mount("gadgetfs", mountPoint_.c_str(), "gadgetfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0) {
            const bool root = errno == EPERM;
            error = "cannot mount GadgetFS at " + mountPoint_ + ": " + errnoText() +
                    (root ? " (it needs root)" : "");
            return false;
        }
        mounted_ = true;
    }
    chipFile_ = chipFileIn(mountPoint_);
    if (chipFile_.empty()) {
        error = "GadgetFS at " + mountPoint_ + " holds no controller file";
        return false;
    }
    return bind(error);
}

bool GadgetFsDevice::bind(std::string& error) {
    const std::string path = mountPoint_ + "/" + chipFile_;
    ep0_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
        const bool busy = errno == EBUSY;
        error = "cannot open " + path + ": " + errnoText() +
                (busy ? " (another program serves a device through GadgetFS, which serves one "
                        "per system; --functionfs serves another)"
                      : "");
        return false;
    }
    const std::vector<uint8_t> descriptors = gadgetDeviceDescriptors();
    if (write(ep0_, descriptors.data(), descriptors.size()) !=
        static_cast<ssize_t>(descriptors.size())) {
        error = "the device controller refused the bridge's descriptors: " + errnoText();
        unbind();
        return false;
    }
    // GadgetFS took the first free controller: tell which, and refuse another than the named.
    controller_.clear();
    for (const std::string& name : deviceControllers()) {
        if (controllerFunction(name) == kGadgetFsFunction) {
            controller_ = name;
        }
    }
    if (controller_.empty()) {
        controller_ = chipFile_;  // a kernel without the attribute
    }
    if (!requested_.empty() && controller_ != requested_) {
        error = "GadgetFS bound to " + controller_ + ", not " + requested_ +
                ": it takes the first free device controller (--functionfs can take another)";
        unbind();
        return false;
    }
    announced_ = false;
    return true;
}

void GadgetFsDevice::unbind() {
    disableEndpoints();
    if (ep0_ >= 0) {
        close(ep0_);  // the device leaves the bus
        ep0_ = -1;
    }
}

bool GadgetFsDevice::enableEndpoints(std::string& error) {
    disableEndpoints();
    // The controller names its endpoint files; dummy_hcd's carry their type.
    const std::string outPath = firstExisting(mountPoint_, {"ep1out-bulk", "ep1out"});
    const std::string inPath = firstExisting(mountPoint_, {"ep2in-bulk", "ep2in"});
    if (outPath.empty() || inPath.empty()) {
        error =
            "the device controller has no endpoint files for bulk OUT 0x01 and bulk IN 0x82 "
            "(ep1out, ep2in)";
        return false;
    }
    const struct {
        const std::string& path;
        uint8_t address;
        int& fd;
    } endpoints[] = {{outPath, kGadgetBulkOut, out_}, {inPath, kGadgetBulkIn, in_}};
    for (const auto& endpoint : endpoints) {
        endpoint.fd = open(endpoint.path.c_str(), O_RDWR | O_CLOEXEC);
        const std::vector<uint8_t> descriptor = gadgetEndpointDescriptor(endpoint.address);
        if (endpoint.fd < 0 || write(endpoint.fd, descriptor.data(), descriptor.size()) !=
                                   static_cast<ssize_t>(descriptor.size())) {
            error = "cannot enable " + endpoint.path + ": " + errnoText();
            disableEndpoints();
            return false;
        }
    }
    endpoints_.start(out_, in_);
    return true;
}

void GadgetFsDevice::disableEndpoints() {
    endpoints_.stop();
    for (int* fd : {&out_, &in_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

bool GadgetFsDevice::handleEvents(std::string& error) {
    usb_gadgetfs_event events[5];
    const ssize_t n = read(ep0_, events, sizeof events);
    if (n < 0) {
        // EIDRM: a request was abandoned by the host; the next read goes on.
        if (errno == EINTR || errno == EAGAIN || errno == EIDRM) {
            return true;
        }
        error = "endpoint 0 failed: " + errnoText();
        return false;
    }
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
        const usb_gadgetfs_event& event = events[i];
        switch (event.type) {
            case GADGETFS_CONNECT:
                if (event.u.speed != USB_SPEED_FULL) {
                    err_ << "srx-sim-gadget: the host runs the bridge at another speed than full "
                            "speed; its bulk packets may not be 64 bytes"
                         << std::endl;
                }
                break;
            case GADGETFS_DISCONNECT:
                disableEndpoints();
                bridge_.powerLost();
                break;
            case GADGETFS_SETUP: {
                const usb_ctrlrequest& r = event.u.setup;
                const SetupPacket packet{r.bRequestType, r.bRequest, r.wValue, r.wIndex,
                                         r.wLength};  // little-endian host
                std::string why;
                GadgetFsPipe pipe(ep0_, (r.bRequestType & USB_DIR_IN) != 0, [&](bool configured) {
                    if (!configured) {
                        disableEndpoints();
                        return true;
                    }
                    return enableEndpoints(why);
                });
                bridge_.setup(packet, pipe);
                if (!why.empty()) {
                    error = why;
                    return false;
                }
                if (r.bRequestType == 0 && r.bRequest == USB_REQ_SET_CONFIGURATION &&
                    r.wValue != 0) {
                    announce();
                }
                break;
            }
            case GADGETFS_NOP:
            case GADGETFS_SUSPEND:
                break;
        }
    }
    return true;
}

}  // namespace sim
}  // namespace srx
