#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/Bridge.h"
#include "link/SessionRecording.h"
#include "util/Clock.h"

namespace srx {

// Stands where the bridge would be and gives back what a recording says the bridge gave back.
// Every call the program makes must be the recording's next one: a request is matched by its
// code and payload (the sequence number aside; one that carries a secret by its code alone, a
// commit without its time). A reply comes to the first read made at least as long after its
// request as it came in the recorded run; reads before it, or after a request that was not
// answered, bring nothing. The first call that differs ends the replay with a level-0 line, and
// the link is lost from then on. Every call takes as long as it took when recorded.
class ReplayBridge : public Bridge {
  public:
    explicit ReplayBridge(TimeSource& time);

    // Reads the recording at path. False with a one-line reason when it cannot be replayed.
    bool load(const std::string& path, std::string& error);
    // The same for a recording already read; name is how lines refer to it.
    void use(Recording recording, const std::string& name);

    int getNumDevices(uint32_t& count) override;
    int openByIndex(uint32_t index) override;
    int setChipSelect(uint8_t channel, uint8_t mode) override;
    int setSpiControlByte(uint8_t channel, uint8_t controlByte) override;
    int transferWrite(const uint8_t* data, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                      uint32_t& written) override;
    int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                         uint32_t& read) override;
    int listBridges(bool probe, std::vector<BridgeInfo>& bridges) override;
    bool openedBridge(BridgeInfo& info) const override;
    bool lost() const override { return lost_ || unplugged_; }

    const std::string& name() const { return name_; }
    // Calls of the recording the run has not made yet (reads aside), and the line of the first.
    size_t unplayed() const;
    size_t nextLine() const;

  private:
    struct PendingReply {
        uint64_t delayUs;
        const RecordedCall* read;
    };
    // The recording's next call when it is the one live describes; otherwise the replay stops.
    const RecordedCall* follow(const RecordedCall& live);
    bool sameCall(const RecordedCall& recorded, const RecordedCall& live) const;
    void stop(const std::string& reason);
    // Where the recorded bridge left the bus, this one does too.
    void unplug();
    void skipToNextCall();

    TimeSource& time_;
    Recording recording_;
    std::string name_;
    size_t next_ = 0;  // index in recording_.calls of the next call that is not a read
    uint64_t liveCallUs_ = 0;
    std::deque<PendingReply> replies_;
    // The reads recorded after the last call: each live read takes as long as the next of them.
    std::deque<const RecordedCall*> reads_;
    uint64_t readDurationUs_ = 0;
    int32_t sequenceShift_ = 0;  // live request sequence minus recorded request sequence
    bool opened_ = false;
    bool lost_ = false;       // the run no longer follows the recording
    bool unplugged_ = false;  // the recorded bridge left the bus here
};

}  // namespace srx
