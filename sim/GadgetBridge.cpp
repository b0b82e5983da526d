/*
 * Serves a USB host's vendor requests and bulk transfers from the chip model and applies the
 * configured faults by counting what goes by. OUT packets are gathered into a command for the
 * chip; the bytes it then queues wake the thread that waits for the next IN packet. One mutex
 * guards the chip, the counters and the flags, and the private helpers expect it to be held. Both
 * a stop and a due disconnect end the wait for IN data and last until resume.
 */
#include "sim/GadgetBridge.h"

#include <algorithm>

#include "sim/GadgetDescriptors.h"

namespace srx {
namespace sim {

namespace {

constexpr size_t kHeader = 8;
constexpr uint8_t kWriteCommand = 0x01;
// A Write whose header announces more than this is not gathered: the chip takes what came and
// refuses it, rather than the gadget holding the host's bytes without end.
constexpr uint32_t kMaxGatheredPayload = 4096;

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kSetInterface = 0x0B;
constexpr uint8_t kStringDescriptor = 0x03;

}  // namespace

GadgetBridge::GadgetBridge(Cp2130UsbModel& chip, std::string serial,
                           std::vector<UsbFaultRule> faults)
    : chip_(chip), serial_(std::move(serial)), faults_(std::move(faults)) {}

size_t GadgetBridge::transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

// Finds a fault for this exact number and removes it, so a rule strikes once. The rule is copied
// to hit before erase invalidates the iterator; without a match hit stays as it was.
bool GadgetBridge::takeFault(UsbFaultRule::Kind kind, uint32_t number, UsbFaultRule& hit) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind == kind && it->transfer == number) {
            hit = *it;
            faults_.erase(it);
            return true;
        }
    }
    return false;
}

bool GadgetBridge::disconnectDue() {
    if (disconnected_) {
        return true;
    }
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // The test is >= because transfers_ is looked at only when a call comes in: a rule for
        // transfer 3 strikes on the first check after three were served. From then on
        // disconnected_ answers, so onDisconnect is called once per rule.
        if (it->kind == UsbFaultRule::Kind::Disconnect && transfers_ >= it->transfer) {
            const int64_t back = it->backAfterMs;
            faults_.erase(it);
            disconnected_ = true;
            inReady_.notify_all();
            if (onDisconnect) {
                onDisconnect(back);
            }
            return true;
        }
    }
    return false;
}

void GadgetBridge::reportViolations() {
    // The index is kept between calls, so each refusal is reported once; it advances even when
    // onReport is not set.
    for (; violationsReported_ < chip_.violations.size(); ++violationsReported_) {
        if (onReport) {
            onReport("the CP2130 refused: " + chip_.violations[violationsReported_]);
        }
    }
}

void GadgetBridge::setup(const SetupPacket& packet, ControlPipe& pipe) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool in = (packet.requestType & kDirectionIn) != 0;
    const uint8_t type = packet.requestType & kTypeMask;
    if (type == kTypeStandard) {
        std::vector<uint8_t> descriptor;
        // The high byte of wValue is the descriptor type and the low byte the string's index:
        // 0x0302 asks for string 2. An unknown index makes the condition false and ends in the
        // stall below.
        if (packet.requestType == 0x80 && packet.request == kGetDescriptor &&
            (packet.value >> 8) == kStringDescriptor &&
            gadgetStringDescriptor(static_cast<uint8_t>(packet.value & 0xFF), serial_,
                                   packet.length, descriptor)) {
            pipe.send(descriptor.data(), descriptor.size());
        } else if (packet.requestType == 0x00 && packet.request == kSetConfiguration) {
            // The kernel has checked the value; the request cannot be stalled from here, so it is
            // acknowledged also when the endpoints failed (the front-end says why).
            lock.unlock();
            // Called without the lock: configure may start or stop the endpoint threads, which
            // take the same mutex, and waiting for them while holding it could deadlock.
            pipe.configure(packet.value != 0);
            pipe.acknowledge();
        } else if (packet.requestType == 0x01 && packet.request == kSetInterface &&
                   packet.value == 0 && packet.index == 0) {
            pipe.acknowledge();  // interface 0 has only its alternate setting 0
        } else {
            pipe.stall();
        }
        return;
    }
    if (type != kTypeVendor) {
        pipe.stall();  // the chip has no class requests
        return;
    }
    if (disconnectDue()) {
        return;  // the device is leaving the bus: no answer
    }
    ++controlRequests_;
    // A fault on a request that is not stallable, such as one with 4 bytes of OUT data when
    // canStallOutData is false, is used up and only reported.
    const bool stallable = in || packet.length == 0 || pipe.canStallOutData();
    UsbFaultRule hit;
    if (takeFault(UsbFaultRule::Kind::StallControl, controlRequests_, hit)) {
        if (stallable) {
            pipe.stall();
            return;
        }
        if (onReport) {
            onReport("usb_faults: vendor request " + std::to_string(controlRequests_) +
                     " carries OUT data, which GadgetFS acknowledged before it could be "
                     "stalled; served as usual");
        }
    }
    std::vector<uint8_t> data(packet.length);
    if (!in && packet.length > 0 && !pipe.receive(data.data(), data.size())) {
        return;
    }
    const int result = chip_.control(packet.requestType, packet.request, packet.value, packet.index,
                                     data.data(), packet.length);
    ++transfers_;
    reportViolations();
    if (result < 0) {
        if (in || packet.length == 0) {  // an OUT data stage, once taken, is acknowledged
            pipe.stall();
        }
        return;
    }
    if (in) {
        pipe.send(data.data(), std::min<size_t>(static_cast<size_t>(result), data.size()));
    } else if (packet.length == 0) {
        pipe.acknowledge();
    }
}

bool GadgetBridge::haltOutBeforeNextPacket() {
    std::lock_guard<std::mutex> lock(mutex_);
    UsbFaultRule hit;
    // An empty command_ means that the next packet starts a command, whose number will be
    // outCommands_ + 1. takeFault stands last because it uses the rule up. The counter does not
    // move, so the command after the halt gets that same number.
    return command_.empty() && !disconnected_ &&
           takeFault(UsbFaultRule::Kind::StallBulkOut, outCommands_ + 1, hit);
}

bool GadgetBridge::outPacket(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (disconnectDue()) {
        return false;
    }
    command_.insert(command_.end(), data, data + length);
    // A full packet may be followed by more of the same command; a short one ends the transfer.
    const bool more = length == kGadgetPacketSize;
    if (command_.size() < kHeader) {
        if (more) {
            return false;
        }
    } else {
        const uint32_t count =
            static_cast<uint32_t>(command_[4]) | (static_cast<uint32_t>(command_[5]) << 8) |
            (static_cast<uint32_t>(command_[6]) << 16) | (static_cast<uint32_t>(command_[7]) << 24);
        // A Write of 100 bytes has 0x64, 0, 0, 0 in bytes 4 to 7 and needs 108: with 64-byte
        // packets the first is kept and the second, of 44, completes it. Other commands are
        // complete with their header.
        const size_t needed = command_[2] == kWriteCommand && count <= kMaxGatheredPayload
                                  ? kHeader + count
                                  : kHeader;
        // A short packet ends the transfer, so a command cut off early goes to the chip as it is.
        if (command_.size() < needed && more) {
            return false;
        }
    }
    ++outCommands_;
    int moved = 0;
    const int result =
        chip_.bulk(chip_.outEndpoint, command_.data(), static_cast<int>(command_.size()), moved, 0);
    command_.clear();
    ++transfers_;
    reportViolations();
    inReady_.notify_all();
    return result == kUsbErrorPipe;
}

GadgetBridge::InPacket GadgetBridge::nextInPacket() {
    std::unique_lock<std::mutex> lock(mutex_);
    inReady_.wait(lock, [this] { return stopped_ || disconnected_ || chip_.pendingInBytes() > 0; });
    InPacket packet;
    // stopped_ is tested first, so that a stop does not use up a disconnect rule. The packet
    // returned here still has its default action, Stop.
    if (stopped_ || disconnectDue()) {
        return packet;
    }
    ++inPackets_;
    UsbFaultRule hit;
    uint8_t bytes[kGadgetPacketSize];
    int got = 0;
    if (takeFault(UsbFaultRule::Kind::StallBulkIn, inPackets_, hit)) {
        // As the chip's stalled read: what it had queued is dropped with the halt.
        chip_.stalledReads = 1;
        chip_.bulk(chip_.inEndpoint, bytes, kGadgetPacketSize, got, 0);
        packet.action = InPacket::Halt;
        return packet;
    }
    chip_.bulk(chip_.inEndpoint, bytes, kGadgetPacketSize, got, 0);
    packet.action = InPacket::Send;
    packet.bytes.assign(bytes, bytes + got);
    if (takeFault(UsbFaultRule::Kind::LateBulkIn, inPackets_, hit)) {
        packet.delayMs = hit.lateByMs;
    }
    // The bytes cut off are lost, for the chip has handed them over already. Of 64 bytes with
    // hit.bytes = 10 the host gets 10; a rule for 64 or more changes nothing but is used up.
    if (takeFault(UsbFaultRule::Kind::ShortBulkIn, inPackets_, hit) &&
        hit.bytes < packet.bytes.size()) {
        packet.bytes.resize(hit.bytes);
    }
    ++transfers_;
    return packet;
}

void GadgetBridge::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so that nextInPacket cannot miss it between its test and its sleep.
    stopped_ = true;
    inReady_.notify_all();
}

// Counters and remaining faults carry on, so fault numbers run over the whole life of the bridge
// and not per connection.
void GadgetBridge::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
    disconnected_ = false;
}

void GadgetBridge::powerLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    chip_.powerCycle();
    // Otherwise the next command would be appended to the part of one gathered before the power
    // went.
    command_.clear();
}

}  // namespace sim
}  // namespace srx
