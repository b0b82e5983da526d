/*
 * Plays a CP2130 bridge in memory: listing and opening give out a handle whose transfers come back
 * to the model, which checks them, keeps the chip state they set and passes SPI bytes to the peer.
 * A Read command on bulk OUT clocks its bytes in at once and queues them with a time stamp, and
 * later bulk IN transfers drain that queue, so the command must come first. Delays and failures
 * are spent on the shared time source. A request the chip would refuse returns an error and also
 * leaves a line in the violations list.
 */
#include "sim/Cp2130UsbModel.h"

#include <algorithm>

namespace srx {
namespace sim {

namespace {

constexpr uint16_t kVid = 0x10C4;
constexpr uint16_t kPid = 0x87A0;
constexpr uint16_t kOtpKey = 0xA5F1;
constexpr size_t kHeader = 8;

// Forwards to the model it refers to, so the model must outlive it. Its lifetime is the claim on
// the interface: while one exists, open answers busy, and destroying it frees the bridge again.
class ModelHandle : public UsbDeviceHandle {
  public:
    ModelHandle(Cp2130UsbModel& model, std::string serial)
        : model_(model), serial_(std::move(serial)) {
        ++model_.claims;
    }
    ~ModelHandle() override { --model_.claims; }
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, uint32_t) override {
        return model_.control(requestType, request, value, index, data, length);
    }
    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                     uint32_t timeoutMs) override {
        return model_.bulk(endpoint, data, length, transferred, timeoutMs);
    }
    int clearHalt(uint8_t endpoint) override { return model_.clearHalt(endpoint); }
    uint8_t bulkOutEndpoint() const override { return model_.outEndpoint; }
    uint8_t bulkInEndpoint() const override { return model_.inEndpoint; }
    std::string serialNumber() override { return serial_; }

  private:
    Cp2130UsbModel& model_;
    std::string serial_;
};

}  // namespace

int Cp2130UsbModel::countDevices(uint16_t vendorId, uint16_t productId) {
    if (countResult < 0) {
        return countResult;
    }
    return vendorId == kVid && productId == kPid ? devices : 0;
}

Cp2130UsbModel::Identity Cp2130UsbModel::identity(int index) const {
    if (index >= 0 && static_cast<size_t>(index) < identities.size()) {
        return identities[static_cast<size_t>(index)];
    }
    // The zeros are fixed text, not padding: index 0 gives "EMU0001" and index 9 gives "EMU00010".
    return Identity{"1-" + std::to_string(index + 1), "EMU000" + std::to_string(index + 1), 0};
}

int Cp2130UsbModel::listDevices(uint16_t vendorId, uint16_t productId, bool probe,
                                std::vector<UsbDeviceInfo>& found) {
    found.clear();
    if (countResult < 0) {
        return countResult;
    }
    // The identifiers are tested in the loop condition, so a foreign vendor or product gives an
    // empty list and success, not an error.
    for (int i = 0; vendorId == kVid && productId == kPid && i < devices; ++i) {
        const Identity id = identity(i);
        // An identity's own refusal wins; otherwise a live handle makes each listed bridge look
        // busy. The result is reported only when probing, and is 0 without it.
        const int access = id.access != 0 ? id.access : (claims > 0 ? kUsbErrorBusy : 0);
        found.push_back(UsbDeviceInfo{id.path, id.serial, probe ? access : 0});
    }
    return kUsbSuccess;
}

int Cp2130UsbModel::open(uint16_t vendorId, uint16_t productId, const std::string& path,
                         std::unique_ptr<UsbDeviceHandle>& handle) {
    ++opens;
    // Runs before the path is looked up, so bridges added or removed in the callback already count
    // for this open.
    if (beforeOpen) {
        beforeOpen();
    }
    int index = -1;
    for (int i = 0; i < devices && index < 0; ++i) {
        if (identity(i).path == path) {
            index = i;
        }
    }
    if (vendorId != kVid || productId != kPid || index < 0) {
        return kUsbErrorNotFound;
    }
    if (openResult < 0) {
        return openResult;
    }
    if (identity(index).access != 0) {
        return identity(index).access;
    }
    if (claims > 0) {
        return kUsbErrorBusy;  // interface 0 is already claimed
    }
    // Set only once every check has passed, so a refused open leaves it alone. It decides whether
    // SPI traffic reaches the peer.
    openedBridge = index;
    const size_t i = static_cast<size_t>(index);
    handle.reset(new ModelHandle(*this, i < openedSerials.size() && !openedSerials[i].empty()
                                            ? openedSerials[i]
                                            : identity(index).serial));
    return kUsbSuccess;
}

const char* Cp2130UsbModel::errorName(int result) const {
    switch (result) {
        case kUsbErrorTimeout:
            return "LIBUSB_ERROR_TIMEOUT";
        case kUsbErrorAccess:
            return "LIBUSB_ERROR_ACCESS";
        case kUsbErrorPipe:
            return "LIBUSB_ERROR_PIPE";
        case kUsbErrorNoDevice:
            return "LIBUSB_ERROR_NO_DEVICE";
        default:
            return "LIBUSB_ERROR_OTHER";
    }
}

// The count goes up even when the transfers themselves are not kept.
void Cp2130UsbModel::record(const Transfer& transfer) {
    ++transferCount;
    if (keepTransfers) {
        transfers.push_back(transfer);
    }
}

bool Cp2130UsbModel::gone() {
    // With 3 here and transfers kept, three transfers go through and the next request finds the
    // device gone. The flag then stays set until the owner of the model resets it.
    if (unplugAfterTransfers >= 0 &&
        transfers.size() >= static_cast<size_t>(unplugAfterTransfers)) {
        unplugged = true;
    }
    if (unplugged) {
        // Off the bus the chip loses its power and what it had queued for bulk IN; plugged in
        // again it starts empty.
        in_.clear();
        time_.sleepMs(failedTransferCostMs);
    }
    return unplugged;
}

int Cp2130UsbModel::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                            uint8_t* data, uint16_t length) {
    if (gone()) {
        return kUsbErrorNoDevice;
    }
    // The data is copied before any check, so the buffer must hold length bytes even for a request
    // that is then refused.
    Transfer t{Transfer::Control,
               requestType,
               request,
               value,
               index,
               std::vector<uint8_t>(data, data + length),
               0,
               0};
    // Starts as a pipe error, so a refusing branch only has to add its violation.
    int result = kUsbErrorPipe;
    if (value == kOtpKey) {
        // Tested first, so a request with this value is named for what it is even if its other
        // fields are malformed too.
        violations.push_back("one-time-programming request");
    } else if (requestType != 0x40 || value != 0 || index != 0 || length != 2) {
        // The length check also guards the reads of data[0] and data[1] in the branches below.
        violations.push_back("malformed control request");
    } else if (request == 0x25) {
        // Range comes before the arranged failure, so a bad channel is recorded even while
        // failures are arranged. The state changes only on success, which returns the 2 bytes
        // moved.
        if (data[0] > 10 || data[1] > 2) {
            violations.push_back("chip select out of range");
        } else if (chipSelectResult < 0) {
            result = chipSelectResult;
        } else {
            chipSelectChannel = data[0];
            chipSelectMode = data[1];
            result = 2;
        }
    } else if (request == 0x31) {
        // The top two bits of the SPI word must be clear: 0x0B passes, 0x4B does not.
        if (data[0] > 10 || (data[1] & 0xC0) != 0) {
            violations.push_back("SPI word out of range");
        } else if (spiWordResult < 0) {
            result = spiWordResult;
        } else {
            spiWordChannel = data[0];
            spiWord = data[1];
            result = 2;
        }
    } else {
        violations.push_back("unexpected control request");
    }
    t.result = result;
    record(t);
    return result;
}

int Cp2130UsbModel::bulk(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                         uint32_t timeoutMs) {
    // bulkIn uses this as its write index, so it must start at zero.
    transferred = 0;
    if (gone()) {
        return kUsbErrorNoDevice;
    }
    if (endpoint == outEndpoint) {
        Transfer t{
            Transfer::BulkOut, endpoint, 0, 0, 0, std::vector<uint8_t>(data, data + length), 0,
            timeoutMs};
        t.result = bulkOut(data, length, transferred);
        record(t);
        return t.result;
    }
    if (endpoint == inEndpoint) {
        // Runs before the record is made, because the record holds the bytes that came back; a
        // failed transfer records none.
        const int result = bulkIn(data, length, transferred, timeoutMs);
        record(Transfer{Transfer::BulkIn, endpoint, 0, 0, 0,
                        std::vector<uint8_t>(data, data + transferred), result, timeoutMs});
        return result;
    }
    violations.push_back("bulk transfer on an unknown endpoint");
    return kUsbErrorPipe;
}

int Cp2130UsbModel::bulkOut(const uint8_t* data, int length, int& transferred) {
    if (length < static_cast<int>(kHeader) || data[0] != 0 || data[1] != 0) {
        violations.push_back("malformed data command header");
        return kUsbErrorPipe;
    }
    // The byte count is little-endian: 38 00 00 00 is 56, and a Write of that size must be 64
    // bytes long with its header.
    const uint32_t count = static_cast<uint32_t>(data[4]) | (static_cast<uint32_t>(data[5]) << 8) |
                           (static_cast<uint32_t>(data[6]) << 16) |
                           (static_cast<uint32_t>(data[7]) << 24);
    const uint8_t command = data[2];
    if (command == 0x01) {  // Write: the payload follows the header
        if (static_cast<uint32_t>(length) != kHeader + count) {
            violations.push_back("write payload length differs from header");
            return kUsbErrorPipe;
        }
        if (shortWrites > 0) {
            --shortWrites;
            if (behindController()) {
                // Half is rounded down: of 7 payload bytes the peer gets 3, and transferred
                // reports 11 with the header.
                peer_.spiWrite(data + kHeader, count / 2);
            }
            transferred = static_cast<int>(kHeader + count / 2);
            time_.sleepMs(failedTransferCostMs);
            return kUsbErrorTimeout;
        }
        if (wireTiming) {
            // The transfer ends when the chip has the bytes; it clocks them out meanwhile.
            time_.sleepUs(usbTransferUs(static_cast<uint32_t>(length)));
            spiBusyUntilUs_ = time_.nowUs() + spiClockUs(count);
        }
        if (behindController()) {
            peer_.spiWrite(data + kHeader, count);
        }
        transferred = length;
        return kUsbSuccess;
    }
    if (command == 0x00) {  // Read: the chip clocks count bytes and queues them for bulk IN
        if (length != static_cast<int>(kHeader)) {
            violations.push_back("read command with a payload");
            return kUsbErrorPipe;
        }
        // Zero-filled, so a bridge without the controller behind it reads zeros.
        std::vector<uint8_t> bytes(count);
        if (wireTiming) {
            // The header goes out and the chip clocks the bytes in once the bus is free; the
            // bulk IN transfer that brings them waits for that.
            spiBusyUntilUs_ = std::max(time_.nowUs(), spiBusyUntilUs_) + usbTransferUs(kHeader) +
                              spiClockUs(count);
        }
        if (behindController()) {
            peer_.spiRead(bytes.data(), bytes.size());
        }
        // One stamp for all bytes of this Read, since bulkIn puts only bytes with equal stamps
        // into one transfer. The delay is used up here and does not touch the next Read.
        const uint64_t at = time_.nowMs() + nextReadDelayMs;
        nextReadDelayMs = 0;
        for (uint8_t b : bytes) {
            in_.push_back(InByte{b, at});
        }
        transferred = length;
        return kUsbSuccess;
    }
    violations.push_back("unsupported data command");
    return kUsbErrorPipe;
}

int Cp2130UsbModel::clearHalt(uint8_t endpoint) {
    if (gone()) {
        return kUsbErrorNoDevice;
    }
    if (endpoint != inEndpoint && endpoint != outEndpoint) {
        violations.push_back("halt cleared on an unknown endpoint");
        return kUsbErrorPipe;
    }
    // Both endpoints count, but only the IN endpoint has a halt to lift.
    ++haltsCleared;
    if (endpoint == inEndpoint) {
        inHalted = false;
    }
    return kUsbSuccess;
}

int Cp2130UsbModel::bulkIn(uint8_t* data, int length, int& transferred, uint32_t timeoutMs) {
    // Tested before the arranged stalls, so a transfer refused by a halt does not use one up, and
    // bytes queued since the stall stay queued.
    if (inHalted) {
        time_.sleepMs(failedTransferCostMs);
        return kUsbErrorPipe;
    }
    if (stalledReads > 0) {
        --stalledReads;
        in_.clear();
        inHalted = haltsPersist;
        time_.sleepMs(failedTransferCostMs);
        return kUsbErrorPipe;
    }
    const uint64_t deadline = time_.nowMs() + timeoutMs;
    // Only the front byte is looked at, so later bytes wait behind a delayed one. A timeout leaves
    // the queue as it is: with bytes due in 50 ms and a timeout of 20 ms, two calls time out and
    // the third waits 10 ms and delivers.
    if (in_.empty() || in_.front().availableAt > deadline) {
        time_.sleepMs(timeoutMs);
        return kUsbErrorTimeout;
    }
    if (in_.front().availableAt > time_.nowMs()) {
        time_.sleepMs(static_cast<uint32_t>(in_.front().availableAt - time_.nowMs()));
    }
    if (!wireTiming) {
        time_.sleepMs(inTransferCostMs);
    }
    // One transfer ends at a short packet: at most 64 bytes, all available at the same time.
    const uint64_t batch = in_.front().availableAt;
    // A queue of 100 bytes with one stamp takes two transfers, 64 and 36, if the caller's buffer
    // allows; what does not fit stays queued.
    const int limit = std::min(length, 64);
    while (transferred < limit && !in_.empty() && in_.front().availableAt == batch) {
        data[transferred++] = in_.front().value;
        in_.pop_front();
    }
    if (wireTiming) {
        const uint64_t now = time_.nowUs();
        // Taking the later of the two times keeps the unsigned difference from wrapping once the
        // SPI clocking is done. A 56-byte Read at 1.5 MHz on an idle bus is ready after 26 + 299
        // us; fetched at once, it costs 58 us more, 383 in all.
        time_.sleepUs(std::max(now, spiBusyUntilUs_) - now +
                      usbTransferUs(static_cast<uint32_t>(transferred)));
    }
    return kUsbSuccess;
}

uint64_t Cp2130UsbModel::spiClockUs(uint32_t bytes) const {
    // Clock codes 0 to 7: 12 MHz halved for each step (0x0B: code 3, 1.5 MHz).
    const uint64_t hertz = 12000000u >> (spiWord & 0x07u);
    // Rounds up to whole microseconds. Before any SPI word is set, 0xFF gives code 7, 93750 Hz, so
    // one byte takes 86 us.
    return (static_cast<uint64_t>(bytes) * 8 * 1000000 + hertz - 1) / hertz;
}

uint64_t Cp2130UsbModel::usbTransferUs(uint32_t bytes) {
    // Full speed (12 Mbit/s) for the bytes, plus what the host controller and the chip take to
    // turn a transfer round.
    constexpr uint64_t kTurnaroundUs = 20;
    // Rounds up as well: 64 bytes take 20 + 43 us, and an empty transfer still takes the 20.
    return kTurnaroundUs + (static_cast<uint64_t>(bytes) * 8 + 11) / 12;
}

}  // namespace sim
}  // namespace srx
