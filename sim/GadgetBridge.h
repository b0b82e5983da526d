#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Cp2130UsbModel.h"
#include "sim/SimulatorState.h"

namespace srx {
namespace sim {

// A control request's SETUP packet, wValue, wIndex and wLength in host order.
struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// Endpoint 0 during one control request, as the gadget interface lets a device answer it: each
// request ends with exactly one of send, receive (both complete the transfer), acknowledge or
// stall. Each returns false when the host is gone meanwhile.
class ControlPipe {
  public:
    virtual ~ControlPipe() = default;
    virtual bool send(const uint8_t* data, size_t length) = 0;  // the IN data stage
    virtual bool receive(uint8_t* data, size_t length) = 0;     // the OUT data stage's bytes
    virtual bool acknowledge() = 0;                             // status of a request without data
    virtual bool stall() = 0;
    // SET_CONFIGURATION: the bulk endpoints are enabled (configured) or disabled, before the
    // request is acknowledged. False when they cannot be.
    virtual bool configure(bool configured) = 0;
    // Whether a request with OUT data can still be stalled: GadgetFS takes and acknowledges the
    // data stage before the device sees the request, FunctionFS when the device reads it.
    virtual bool canStallOutData() const { return false; }
};

// The simulated bridge as a USB device: the CP2130 model (and the controller behind it) answers
// the vendor control requests and the bulk data commands, and the USB faults of the state file
// are applied on the way. No kernel here: the device front-end moves the bytes. Called from the
// endpoint 0 thread and the two bulk endpoint threads, so every call takes one lock.
class GadgetBridge {
  public:
    GadgetBridge(Cp2130UsbModel& chip, std::string serial, std::vector<UsbFaultRule> faults);

    const std::string& serial() const { return serial_; }

    // One control request on endpoint 0: the standard ones the kernel leaves to the device
    // (strings, configuration, interface) and the chip's vendor requests.
    void setup(const SetupPacket& packet, ControlPipe& pipe);

    // Bulk OUT. Before each packet is read: true when the endpoint is to be halted first (a
    // stall_bulk_out fault for the data command that packet starts).
    bool haltOutBeforeNextPacket();
    // One packet the host sent. Packets are gathered into one data command (header and payload)
    // before the chip takes it; a command the chip refuses halts the endpoint (true).
    bool outPacket(const uint8_t* data, size_t length);

    // Bulk IN: waits until the chip has bytes for the host, or stop. What to do with them:
    struct InPacket {
        enum Action { Send, Halt, Stop } action = Stop;
        std::vector<uint8_t> bytes;  // Send: the packet, maybe cut short
        uint32_t delayMs = 0;        // Send: how long to hold it first
    };
    InPacket nextInPacket();

    // Ends the waits of nextInPacket.
    void stop();
    // Clears stop after the endpoints were stopped (a new configuration starts them again).
    void resume();
    // The bridge lost its power (unplugged): what it had queued for the host is gone.
    void powerLost();

    // A disconnect fault became due: the front-end takes the device off the bus, and attaches it
    // again after backAfterMs (-1: not in this run). Called with the lock held: only note it.
    std::function<void(int64_t backAfterMs)> onDisconnect;
    // Every refusal of the chip or a bootloader, as it happens (one line each).
    std::function<void(const std::string&)> onReport;

    // Observations, for the front-end and tests.
    size_t transfers() const;  // vendor control requests, data commands and IN packets served

  private:
    bool takeFault(UsbFaultRule::Kind kind, uint32_t number, UsbFaultRule& hit);
    // True when the bridge is off the bus, or a disconnect fault is due now (then announced).
    bool disconnectDue();
    void reportViolations();

    Cp2130UsbModel& chip_;
    const std::string serial_;
    std::vector<UsbFaultRule> faults_;  // those not yet hit
    mutable std::mutex mutex_;
    std::condition_variable inReady_;
    bool stopped_ = false;
    bool disconnected_ = false;  // a disconnect is due; nothing more is served until resume
    uint32_t controlRequests_ = 0;
    uint32_t outCommands_ = 0;
    uint32_t inPackets_ = 0;
    size_t transfers_ = 0;
    size_t violationsReported_ = 0;
    std::vector<uint8_t> command_;  // the data command being gathered
};

}  // namespace sim
}  // namespace srx
