// Any bytes clocked in from the controller: the operation the first byte chooses must end (true
// or false) without reading past a buffer, whatever the frames say.
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/LogRecords.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"

namespace {

// Hands out the fuzz input 56 bytes at a time, re-stamped with a valid CRC when the first byte
// has its top bit set, so that the checks past the CRC are reached too.
class FuzzPeer : public srx::sim::SpiPeer {
  public:
    FuzzPeer(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    void spiWrite(const uint8_t* data, size_t length) override {
        if (length >= 3) {
            sequence_[0] = data[1];
            sequence_[1] = data[2];
        }
    }
    void spiRead(uint8_t* out, size_t length) override {
        std::memset(out, 0, length);
        if (offset_ >= size_ || length < srx::kFrameSize) {
            return;
        }
        const size_t n = std::min(srx::kFrameSize, size_ - offset_);
        std::memcpy(out, data_ + offset_, n);
        offset_ += n;
        if (out[0] & 0x80) {  // echo the request's sequence and make the CRC valid
            out[0] &= 0x7F;
            out[1] = sequence_[0];
            out[2] = sequence_[1];
            srx::writeU32BE(srx::crc32Update(0, out, 52), out + 52);
        }
    }
    bool exhausted() const { return offset_ >= size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    uint8_t sequence_[2] = {};
};

using Operation = std::function<void(srx::ComManager&)>;

const std::vector<Operation>& operations() {
    using namespace srx;
    static int32_t value = 0;
    static uint32_t word = 0;
    static std::string text;
    static std::vector<SensorStatus> sensors;
    static const std::vector<Operation> list = {
        [](ComManager& l) { l.getVariable(1, value); },
        [](ComManager& l) { l.setVariable(3, -1); },
        [](ComManager& l) { l.getSensorVariable(1, 2, value); },
        [](ComManager& l) { l.setSensorVariable(1, 2, 3); },
        [](ComManager& l) { l.commit("fuzz", text); },
        [](ComManager& l) { l.getRevision(0, 1, value); },
        [](ComManager& l) { l.getParametersRevision(value); },
        [](ComManager& l) { l.getSystemStatus(word, sensors); },
        [](ComManager& l) { l.getSerialNumber(0, word, text); },
        [](ComManager& l) { l.getAlarmStatus(1, word); },
        [](ComManager& l) { l.openSession("pw"); },
        [](ComManager& l) {
            PasswordStatus status;
            l.verifyPassword("pw", status);
        },
        [](ComManager& l) { l.setDefaults(); },
        [](ComManager& l) { l.formatLogs(); },
        [](ComManager& l) { l.setSensorDefaults(2, value); },
        [](ComManager& l) { l.getBootVariable(1, value); },
        [](ComManager& l) {
            std::ostringstream out;
            l.readAlarmSummary(3, out);
        },
        [](ComManager& l) { l.readDistances(3); },
        [](ComManager& l) {
            std::vector<ValidationReading> readings;
            l.readValidation(readings);
        },
        [](ComManager& l) {
            std::vector<ConfigurationLogRecord> records;
            l.downloadConfigurationLog(records, 3);
        },
        [](ComManager& l) { l.downloadEventLog("/dev/null"); },
        [](ComManager& l) {
            SystemConfiguration read;
            readConfiguration(false, false, read, l);
        },
        [](ComManager& l) {
            SystemConfiguration read;
            readConfiguration(false, true, read, l);
        },
    };
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace srx;
    if (size == 0) {
        return 0;
    }
    FrameRecord record;
    decodeFrame(data + 1, static_cast<uint8_t>(size - 1 > 255 ? 255 : size - 1), record);

    sim::ScopedVirtualClock clock;
    FuzzPeer peer(data + 1, size - 1);
    sim::FrameSeamBridge bridge(peer, clock.time);
    bridge.readCostMs = 400;  // fewer idle polls per deadline; the schedule itself is tested
    ComManager link(bridge);
    link.connect();
    operations()[data[0] % operations().size()](link);
    return 0;
}
