#include "sim/GadgetDevice.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace srx {
namespace sim {

GadgetDevice::GadgetDevice(GadgetBridge& bridge, std::ostream& err)
    : bridge_(bridge), err_(err), endpoints_(bridge) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bridge_.onDisconnect = [this](int64_t backAfterMs) {
        backAfterMs_ = backAfterMs;
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    };
}

GadgetDevice::~GadgetDevice() {
    bridge_.onDisconnect = nullptr;
    if (wake_ >= 0) {
        close(wake_);
    }
}

void GadgetDevice::announce(const std::string& detail) {
    if (!announced_) {
        announced_ = true;
        err_ << "srx-sim-gadget: attached to " << controller_ << " as " << bridge_.serial()
             << detail << std::endl;
    }
}

bool GadgetDevice::serve(int stopFd, std::string& error) {
    if (wake_ < 0) {
        error = "no event descriptor: " + std::string(std::strerror(errno));
        return false;
    }
    bool ok = true;
    bool bound = true;
    int64_t backAt = -1;  // steady milliseconds when an unplugged device returns
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    while (ok) {
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {wake_, POLLIN, 0}, {ep0_, POLLIN, 0}};
        const int timeout =
            !bound && backAt >= 0 ? static_cast<int>(std::max<int64_t>(0, backAt - nowMs())) : -1;
        if (poll(fds, ep0_ >= 0 ? 3 : 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "poll failed: " + std::string(std::strerror(errno));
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
            endpoints_.stop();
            unbind();
            bridge_.powerLost();
            bound = false;
            announced_ = false;
            const int64_t back = backAfterMs_;
            backAt = back >= 0 ? nowMs() + back : -1;
            err_ << "srx-sim-gadget: unplugged after " << transfers << " transfers"
                 << (back >= 0 ? ", back in " + std::to_string(back) + " ms"
                               : ", not back in this run")
                 << std::endl;
            continue;
        }
        if (!bound && backAt >= 0 && nowMs() >= backAt) {
            backAt = -1;
            ok = bind(error);
            bound = ok;
            continue;
        }
        if (ep0_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0) {
            ok = handleEvents(error);
        } else if (ep0_ >= 0 && (fds[2].revents & (POLLERR | POLLNVAL)) != 0) {
            error = "endpoint 0 failed";
            ok = false;
        }
    }
    endpoints_.stop();
    unbind();
    return ok;
}

}  // namespace sim
}  // namespace srx
