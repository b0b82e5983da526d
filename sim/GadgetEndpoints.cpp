#include "sim/GadgetEndpoints.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "sim/GadgetDescriptors.h"

namespace srx {
namespace sim {

namespace {

// Wakes an endpoint thread blocked in its file, so that it sees it is to stop.
constexpr int kWakeSignal = SIGUSR1;

void ignoreWake(int) {}

}  // namespace

GadgetEndpoints::GadgetEndpoints(GadgetBridge& bridge) : bridge_(bridge) {
    struct sigaction action {};
    action.sa_handler = ignoreWake;  // no SA_RESTART: a blocked read or write ends with EINTR
    sigemptyset(&action.sa_mask);
    sigaction(kWakeSignal, &action, &previousWake_);
}

GadgetEndpoints::~GadgetEndpoints() {
    stop();
    sigaction(kWakeSignal, &previousWake_, nullptr);
}

void GadgetEndpoints::start(int outFd, int inFd) {
    stop();
    out_ = outFd;
    in_ = inFd;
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
}

void GadgetEndpoints::stop() {
    stopping_ = true;
    bridge_.stop();
    {
        std::lock_guard<std::mutex> lock(delayMutex_);
        delayEnds_.notify_all();
    }
    // A thread blocked in its endpoint's file hears only a signal (or the host); repeat it, in
    // case it comes before the thread blocks.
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
}

void GadgetEndpoints::readOut() {
    uint8_t packet[kGadgetPacketSize];
    uint8_t none = 0;
    while (!stopping_) {
        if (bridge_.haltOutBeforeNextPacket()) {
            (void)!write(out_, &none, 0);  // a halt, cleared by the host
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

void GadgetEndpoints::writeIn() {
    uint8_t none = 0;
    while (!stopping_) {
        const GadgetBridge::InPacket packet = bridge_.nextInPacket();
        if (packet.action == GadgetBridge::InPacket::Stop) {
            return;
        }
        if (packet.action == GadgetBridge::InPacket::Halt) {
            (void)!read(in_, &none, 0);  // a halt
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

}  // namespace sim
}  // namespace srx
