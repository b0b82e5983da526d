#include "sim/GadgetFsDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "sim/GadgetDescriptors.h"

namespace srx {
namespace sim {

namespace {

const char* const kUdcClass = "/sys/class/udc";
// What a controller's "function" attribute says while GadgetFS holds it.
const char* const kGadgetFsFunction = "USB Gadget filesystem";
// Wakes an endpoint thread blocked in its file, so that it sees it is to stop.
constexpr int kWakeSignal = SIGUSR1;

void ignoreWake(int) {}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> controllers() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kUdcClass)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string functionOf(const std::string& controller) {
    return firstLine(std::string(kUdcClass) + "/" + controller + "/function");
}

bool kernelHasGadgetFs() {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() >= 8 && line.compare(line.size() - 8, 8, "gadgetfs") == 0) {
            return true;
        }
    }
    return false;
}

bool gadgetFsMountedAt(const std::string& mountPoint) {
    std::ifstream in("/proc/self/mounts");
    std::string source, target, type, rest;
    while (in >> source >> target >> type && std::getline(in, rest)) {
        if (target == mountPoint && type == "gadgetfs") {
            return true;
        }
    }
    return false;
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

std::string errnoText(int error) {
    return std::strerror(error);
}

// Endpoint 0 during one SETUP event. GadgetFS answers "wrong direction" I/O with a protocol
// stall, and a zero-length read with the status stage.
class Ep0Pipe : public ControlPipe {
  public:
    Ep0Pipe(int fd, bool in, std::function<bool(bool)> configure)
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

GadgetFsDevice::GadgetFsDevice(GadgetBridge& bridge, std::ostream& err)
    : bridge_(bridge), err_(err) {
    struct sigaction action {};
    action.sa_handler = ignoreWake;  // no SA_RESTART: a blocked read or write ends with EINTR
    sigemptyset(&action.sa_mask);
    sigaction(kWakeSignal, &action, nullptr);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bridge_.onDisconnect = [this](int64_t backAfterMs) {
        backAfterMs_ = backAfterMs;
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    };
}

GadgetFsDevice::~GadgetFsDevice() {
    unbind();
    bridge_.onDisconnect = nullptr;
    if (wake_ >= 0) {
        close(wake_);
    }
    if (mounted_) {
        umount2(mountPoint_.c_str(), 0);
    }
}

bool GadgetFsDevice::attach(const std::string& udc, std::string& error) {
    if (!kernelHasGadgetFs()) {
        error = "GadgetFS is not in this kernel: load its module (modprobe gadgetfs)";
        return false;
    }
    const std::vector<std::string> all = controllers();
    if (all.empty()) {
        error = std::string("no USB device controller (") + kUdcClass +
                " is empty): load the board's, or dummy_hcd (modprobe dummy_hcd is_high_speed=0) "
                "for a host on this machine";
        return false;
    }
    if (!udc.empty()) {
        if (std::find(all.begin(), all.end(), udc) == all.end()) {
            error = "no USB device controller " + udc + " (there are:";
            for (const std::string& name : all) {
                error += " " + name;
            }
            error += ")";
            return false;
        }
        if (!functionOf(udc).empty()) {
            error = "USB device controller " + udc + " is in use (by " + functionOf(udc) + ")";
            return false;
        }
    } else if (std::none_of(all.begin(), all.end(),
                            [](const std::string& name) { return functionOf(name).empty(); })) {
        error = "every USB device controller is in use";
        return false;
    }
    requested_ = udc;
    if (!gadgetFsMountedAt(mountPoint_)) {
        if (mkdir(mountPoint_.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot create " + mountPoint_ + ": " + errnoText(errno);
            return false;
        }
        if (mount("gadgetfs", mountPoint_.c_str(), "gadgetfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0) {
            const int why = errno;
            error = "cannot mount GadgetFS at " + mountPoint_ + ": " + errnoText(why) +
                    (why == EPERM ? " (it needs root)" : "");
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
        const int why = errno;
        error = "cannot open " + path + ": " + errnoText(why) +
                (why == EBUSY ? " (another program serves a device through GadgetFS, which "
                                "serves one per system)"
                              : "");
        return false;
    }
    const std::vector<uint8_t> descriptors = gadgetDeviceDescriptors();
    if (write(ep0_, descriptors.data(), descriptors.size()) !=
        static_cast<ssize_t>(descriptors.size())) {
        error = "the device controller refused the bridge's descriptors: " + errnoText(errno);
        unbind();
        return false;
    }
    // GadgetFS took the first free controller: tell which, and refuse another than the named.
    controller_.clear();
    for (const std::string& name : controllers()) {
        if (functionOf(name) == kGadgetFsFunction) {
            controller_ = name;
        }
    }
    if (controller_.empty()) {
        controller_ = chipFile_;  // a kernel without the attribute
    }
    if (!requested_.empty() && controller_ != requested_) {
        error = "GadgetFS bound to " + controller_ + ", not " + requested_ +
                ": it takes the first free device controller; leave those before " + requested_ +
                " in use, or name " + controller_;
        unbind();
        return false;
    }
    announced_ = false;
    return true;
}

void GadgetFsDevice::unbind() {
    stopEndpoints();
    if (ep0_ >= 0) {
        close(ep0_);  // the device leaves the bus
        ep0_ = -1;
    }
}

bool GadgetFsDevice::startEndpoints(std::string& error) {
    stopEndpoints();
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
            error = "cannot enable " + endpoint.path + ": " + errnoText(errno);
            stopEndpoints();
            return false;
        }
    }
    bridge_.resume();
    stopping_ = false;
    running_ = 2;
    outThread_ = std::thread([this] {
        readOut();
        --running_;
    });
    inThread_ = std::thread([this] {
        writeIn();
        --running_;
    });
    return true;
}

void GadgetFsDevice::stopEndpoints() {
    stopping_ = true;
    bridge_.stop();
    {
        std::lock_guard<std::mutex> lock(delayMutex_);
        delayEnds_.notify_all();
    }
    // A thread blocked in its endpoint's file hears only a signal (or the host); repeat it, in
    // case it arrives before the thread blocks.
    while (running_ > 0) {
        for (std::thread* t : {&outThread_, &inThread_}) {
            if (t->joinable()) {
                pthread_kill(t->native_handle(), kWakeSignal);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread* t : {&outThread_, &inThread_}) {
        if (t->joinable()) {
            t->join();
        }
    }
    for (int* fd : {&out_, &in_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void GadgetFsDevice::readOut() {
    uint8_t packet[kGadgetPacketSize];
    uint8_t none = 0;
    while (!stopping_) {
        if (bridge_.haltOutBeforeNextPacket()) {
            (void)!write(out_, &none, 0);  // "wrong direction": a halt, cleared by the host
        }
        // One packet at a time: a longer read does not end at a packet on every controller.
        const ssize_t n = read(out_, packet, sizeof packet);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the host is gone, or the endpoint was disabled
        }
        if (bridge_.outPacket(packet, static_cast<size_t>(n))) {
            (void)!write(out_, &none, 0);  // a command the chip refuses
        }
    }
}

void GadgetFsDevice::writeIn() {
    uint8_t none = 0;
    while (!stopping_) {
        const GadgetBridge::InPacket packet = bridge_.nextInPacket();
        if (packet.action == GadgetBridge::InPacket::Stop) {
            return;
        }
        if (packet.action == GadgetBridge::InPacket::Halt) {
            (void)!read(in_, &none, 0);  // "wrong direction": a halt
            continue;
        }
        if (packet.delayMs > 0) {
            std::unique_lock<std::mutex> lock(delayMutex_);
            if (delayEnds_.wait_for(lock, std::chrono::milliseconds(packet.delayMs),
                                    [this] { return stopping_.load(); })) {
                return;
            }
        }
        // Blocks until the host fetches the packet, as it would wait in the chip's buffer.
        if (write(in_, packet.bytes.data(), packet.bytes.size()) < 0 && errno != EINTR) {
            return;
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
        error = "endpoint 0 failed: " + errnoText(errno);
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
                stopEndpoints();
                bridge_.powerLost();
                break;
            case GADGETFS_SETUP: {
                const usb_ctrlrequest& r = event.u.setup;
                SetupPacket packet;
                packet.requestType = r.bRequestType;
                packet.request = r.bRequest;
                packet.value = static_cast<uint16_t>(r.wValue);  // little-endian host
                packet.index = static_cast<uint16_t>(r.wIndex);
                packet.length = static_cast<uint16_t>(r.wLength);
                const bool setConfiguration = r.bRequestType == 0 && r.bRequest == 9;
                std::string why;
                Ep0Pipe pipe(ep0_, (r.bRequestType & USB_DIR_IN) != 0, [&](bool configured) {
                    if (!configured) {
                        stopEndpoints();
                        return true;
                    }
                    return startEndpoints(why);
                });
                bridge_.setup(packet, pipe);
                if (!why.empty()) {
                    error = why;
                    return false;
                }
                if (setConfiguration && packet.value != 0 && !announced_) {
                    announced_ = true;
                    err_ << "srx-sim-gadget: attached to " << controller_ << " as "
                         << bridge_.serial() << std::endl;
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

bool GadgetFsDevice::serve(int stopFd, std::string& error) {
    bool ok = true;
    bool bound = ep0_ >= 0;
    int64_t backAt = -1;  // steady milliseconds when an unplugged device returns
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    while (ok) {
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {wake_, POLLIN, 0}, {ep0_, POLLIN, 0}};
        int timeout = -1;
        if (!bound && backAt >= 0) {
            timeout = static_cast<int>(std::max<int64_t>(0, backAt - nowMs()));
        }
        const int ready = poll(fds, bound ? 3 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "poll failed: " + errnoText(errno);
            ok = false;
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            (void)!read(wake_, &count, sizeof count);
            const size_t transfers = bridge_.transfers();
            unbind();
            bridge_.powerLost();
            bound = false;
            const int64_t back = backAfterMs_;
            backAt = back >= 0 ? nowMs() + back : -1;
            err_ << "srx-sim-gadget: unplugged after " << transfers << " transfers"
                 << (back >= 0 ? ", back in " + std::to_string(back) + " ms"
                               : ", not back in this run")
                 << std::endl;
            continue;
        }
        if (!bound) {
            if (backAt >= 0 && nowMs() >= backAt) {
                backAt = -1;
                ok = bind(error);
                bound = ok;
            }
            continue;
        }
        if ((fds[2].revents & (POLLIN | POLLHUP)) != 0) {
            ok = handleEvents(error);
        } else if ((fds[2].revents & (POLLERR | POLLNVAL)) != 0) {
            error = "endpoint 0 failed";
            ok = false;
        }
    }
    unbind();
    return ok;
}

}  // namespace sim
}  // namespace srx
