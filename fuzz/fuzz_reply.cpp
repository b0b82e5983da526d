// Any bytes clocked in from the controller: every operation must end (true or false) without
// reading past a buffer, whatever the frames say.
#include <cstring>
#include <string>
#include <vector>

#include "link/ComManager.h"
#include "sim/FrameSeamBridge.h"
#include "sim/SimulatedSystem.h"

namespace {

// Hands out the fuzz input 56 bytes at a time, re-stamped with a valid CRC half of the time so
// that the checks past the CRC are reached too.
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

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    uint8_t sequence_[2] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace srx;
    srx::FrameRecord record;
    decodeFrame(data, static_cast<uint8_t>(size > 255 ? 255 : size), record);

    sim::ScopedVirtualClock clock;
    FuzzPeer peer(data, size);
    sim::FrameSeamBridge bridge(peer, clock.time);
    ComManager link(bridge);
    link.connect();
    int32_t value = 0;
    uint32_t word = 0;
    std::string text;
    std::vector<SensorStatus> sensors;
    PasswordStatus status;
    link.getVariable(1, value);
    link.getSensorVariable(1, 2, value);
    link.commit("fuzz", text);
    link.getRevision(0, 1, value);
    link.getSystemStatus(word, sensors);
    link.getSerialNumber(0, word, text);
    link.getAlarmStatus(1, word);
    link.openSession("pw");
    link.verifyPassword("pw", status);
    link.setDefaults();
    link.formatLogs();
    return 0;
}
