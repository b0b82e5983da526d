/*
 * Presents the simulated bridge to a USB host by building a gadget in configfs and serving it
 * through FunctionFS. Attaching picks a controller, makes the gadget's folders, writes the
 * descriptors to endpoint 0 and binds the controller last. From then on endpoint 0 events start or
 * stop the bulk endpoints, or hand a SETUP request to the bridge, which answers through a pipe on
 * the same file. Flags record how far the setup got, and teardown follows them from the endpoints
 * back to the folders.
 */
#include "sim/FunctionFsDevice.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/GadgetControllers.h"
#include "sim/GadgetDescriptors.h"

namespace srx {
namespace sim {

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

std::string hex8(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

bool makeFolder(const std::string& path, std::string& error) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        return true;
    }
    error = "cannot create " + path + ": " + errnoText();
    return false;
}

// One write and no loop: FunctionFS takes a block whole and checks it against the length in its
// header, so a partial write is a failure.
bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Endpoint 0 during one SETUP event. FunctionFS answers "wrong direction" I/O with a stall and
// a zero-length read with the status stage; it moves an OUT data stage only when the function
// reads it, so that a request with OUT data can still be stalled.
class FunctionFsPipe : public ControlPipe {
  public:
    FunctionFsPipe(int fd, bool in) : fd_(fd), in_(in) {}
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
        // The I/O goes against the request's direction: a read for requestType 0xC0 (IN), a write
        // for 0x40 (OUT). The kernel reports the stall as the error EL2HLT, so that failure is the
        // success here.
        const ssize_t n = in_ ? read(fd_, &none, 0) : write(fd_, &none, 0);
        return n < 0 && errno == EL2HLT;
    }
    bool configure(bool) override { return true; }  // the composite layer's business
    bool canStallOutData() const override { return true; }

  private:
    int fd_;
    bool in_;
};

}  // namespace

// unbind does nothing when no controller is bound, so the endpoints are stopped here in any case,
// before remove closes their files.
FunctionFsDevice::~FunctionFsDevice() {
    endpoints_.stop();
    unbind();
    remove();
}

bool FunctionFsDevice::attach(const std::string& udc, std::string& error) {
    if (!chooseController(udc, controller_, error)) {
        return false;
    }
    // FunctionFS's own filesystem type appears only with its first function.
    if (!kernelHasFilesystem("configfs")) {
        error =
            "configfs is not in this kernel: load the gadget modules (modprobe libcomposite "
            "usb_f_fs)";
        return false;
    }
    if (!mountedAt(configfs_, "configfs")) {
        if (mount("none", configfs_.c_str(), "configfs", 0, nullptr) != 0) {
            error = "cannot mount configfs at " + configfs_ + ": " + errnoText();
            return false;
        }
        configfsMounted_ = true;
    }
    if (access((configfs_ + "/usb_gadget").c_str(), F_OK) != 0) {
        error = "configfs has no usb_gadget: load the gadget core (modprobe libcomposite)";
        return false;
    }
    name_ = "srx-" + bridge_.serial();
    gadget_ = configfs_ + "/usb_gadget/" + name_;
    mountPoint_ = "/dev/ffs-" + name_;
    // Checked before build sets built_, so that after this return remove leaves the folders of the
    // existing gadget alone.
    if (access(gadget_.c_str(), F_OK) == 0) {
        error = "a gadget " + name_ + " exists already (another srx-sim-gadget for serial " +
                bridge_.serial() + "?)";
        return false;
    }
    return build(error) && bind(error);
}

bool FunctionFsDevice::build(std::string& error) {
    // Set before the first folder is made, so that remove also clears a gadget that failed
    // halfway; rmdir on a folder never made just fails.
    built_ = true;
    const std::string strings = gadget_ + "/strings/0x409";
    const std::string config = gadget_ + "/configs/c.1";
    const std::string function = gadget_ + "/functions/ffs." + name_;
    // The chain stops at the first failure, whose text is then in error. Each folder comes before
    // its attributes, because the kernel creates the attribute files with the folder. MaxPower is
    // in mA here, while the USB descriptor counts in units of 2 mA.
    if (!makeFolder(gadget_, error) || !writeAttribute(gadget_ + "/idVendor", "0x10c4", error) ||
        !writeAttribute(gadget_ + "/idProduct", "0x87a0", error) ||
        !writeAttribute(gadget_ + "/bcdDevice", "0x0100", error) ||
        !writeAttribute(gadget_ + "/bcdUSB", "0x0200", error) || !makeFolder(strings, error) ||
        !writeAttribute(strings + "/serialnumber", bridge_.serial(), error) ||
        !writeAttribute(strings + "/manufacturer", "srx-cmd-line", error) ||
        !writeAttribute(strings + "/product", "CP2130 USB-to-SPI bridge (simulated)", error) ||
        !makeFolder(config, error) || !writeAttribute(config + "/MaxPower", "100", error)) {
        return false;
    }
    if (!makeFolder(function, error)) {
        error += " (FunctionFS: modprobe usb_f_fs)";
        return false;
    }
    if (symlink(function.c_str(), (config + "/ffs." + name_).c_str()) != 0 && errno != EEXIST) {
        error = "cannot add the function to the configuration: " + errnoText();
        return false;
    }
    if (!makeFolder(mountPoint_, error)) {
        return false;
    }
    // The mount source must be the function's instance name, the part after "ffs." in its folder
    // name; the kernel finds the function by it.
    if (mount(name_.c_str(), mountPoint_.c_str(), "functionfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0) {
        error = "cannot mount FunctionFS at " + mountPoint_ + ": " + errnoText();
        return false;
    }
    mounted_ = true;
    ep0_ = open((mountPoint_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    // Descriptors first, then strings: FunctionFS expects this order, and the ep1 and ep2 files
    // appear only after both.
    if (ep0_ < 0 || !writeAll(ep0_, functionFsDescriptors()) ||
        !writeAll(ep0_, functionFsStrings())) {
        error = "FunctionFS refused the bridge's descriptors: " + errnoText();
        return false;
    }
    // The endpoint files, in the order of the descriptors: bulk OUT, then bulk IN.
    out_ = open((mountPoint_ + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    in_ = open((mountPoint_ + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (out_ < 0 || in_ < 0) {
        error = "cannot open the FunctionFS endpoint files: " + errnoText();
        return false;
    }
    return true;
}

// Writing the controller's name puts the finished gadget on the bus. Folders and endpoint files
// outlive unbind, so bind can follow it again without another build.
bool FunctionFsDevice::bind(std::string& error) {
    if (!writeAttribute(gadget_ + "/UDC", controller_, error)) {
        return false;
    }
    bound_ = true;
    announced_ = false;
    return true;
}

void FunctionFsDevice::unbind() {
    if (bound_) {
        endpoints_.stop();
        std::string ignored;
        // A lone newline is an empty controller name, which detaches the gadget. A failure is
        // ignored because teardown goes on regardless.
        writeAttribute(gadget_ + "/UDC", "\n", ignored);  // off the bus
        bound_ = false;
    }
}

// Expects the gadget to be unbound already. The files are closed first, since a plain umount2
// fails while one of them is open.
void FunctionFsDevice::remove() {
    for (int* fd : {&out_, &in_, &ep0_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (mounted_) {
        umount2(mountPoint_.c_str(), 0);
        mounted_ = false;
    }
    // rmdir takes only an empty folder that is no mount point, so one where another gadget's
    // FunctionFS is mounted stays.
    if (!mountPoint_.empty()) {
        rmdir(mountPoint_.c_str());
    }
    if (built_) {
        // configfs folders go in the reverse order of their making.
        unlink((gadget_ + "/configs/c.1/ffs." + name_).c_str());
        rmdir((gadget_ + "/functions/ffs." + name_).c_str());
        rmdir((gadget_ + "/configs/c.1").c_str());
        rmdir((gadget_ + "/strings/0x409").c_str());
        rmdir(gadget_.c_str());
        built_ = false;
    }
    if (configfsMounted_) {
        umount2(configfs_.c_str(), 0);
        configfsMounted_ = false;
    }
}

bool FunctionFsDevice::handleEvents(std::string& error) {
    usb_functionfs_event events[4];
    const ssize_t n = read(ep0_, events, sizeof events);
    if (n < 0) {
        // Not failures of the endpoint: a signal, no event yet, or a SETUP that a newer event
        // cancelled (EIDRM).
        if (errno == EINTR || errno == EAGAIN || errno == EIDRM) {
            return true;
        }
        error = "endpoint 0 failed: " + errnoText();
        return false;
    }
    // The kernel delivers whole events of 12 bytes, so n = 24 means two, and the rest of the array
    // is not looked at.
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
        const usb_functionfs_event& event = events[i];
        switch (event.type) {
            case FUNCTIONFS_ENABLE: {
                endpoints_.start(out_, in_);
                // Say which addresses the kernel chose.
                usb_endpoint_descriptor out{};
                usb_endpoint_descriptor in{};
                std::string detail;
                // The addresses can be asked for only while the endpoints are enabled. If that
                // fails, the announcement goes out with an empty detail.
                if (ioctl(out_, FUNCTIONFS_ENDPOINT_DESC, &out) == 0 &&
                    ioctl(in_, FUNCTIONFS_ENDPOINT_DESC, &in) == 0) {
                    detail = " (bulk OUT " + hex8(out.bEndpointAddress) + ", IN " +
                             hex8(in.bEndpointAddress) + ")";
                }
                announce(detail);
                break;
            }
            case FUNCTIONFS_DISABLE:
                endpoints_.stop();
                break;
            // Beyond what DISABLE does, the chip is power cycled and a half-gathered command is
            // dropped.
            case FUNCTIONFS_UNBIND:
                endpoints_.stop();
                bridge_.powerLost();
                break;
            case FUNCTIONFS_SETUP: {
                const usb_ctrlrequest& r = event.u.setup;
                const SetupPacket packet{r.bRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength};
                // The request is served here, inside the loop, because while a SETUP is pending
                // the I/O on ep0 belongs to it.
                FunctionFsPipe pipe(ep0_, (r.bRequestType & USB_DIR_IN) != 0);
                bridge_.setup(packet, pipe);
                break;
            }
            case FUNCTIONFS_BIND:
            case FUNCTIONFS_SUSPEND:
            case FUNCTIONFS_RESUME:
                break;
        }
    }
    return true;
}

}  // namespace sim
}  // namespace srx
