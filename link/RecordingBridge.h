#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/Bridge.h"
#include "link/SessionRecording.h"
#include "util/Clock.h"

namespace srx {

// Passes every call through to the bridge below and writes it, with what came back, to a
// recording (JSON lines) as the run goes: a run that is killed leaves every call up to its last.
// Secrets never reach the file (see carriesSecret).
class RecordingBridge : public Bridge {
  public:
    RecordingBridge(Bridge& inner, TimeSource& time);
    ~RecordingBridge() override;
    RecordingBridge(const RecordingBridge&) = delete;
    RecordingBridge& operator=(const RecordingBridge&) = delete;

    // Creates the file at path (readable by its owner only), or empties a regular file there
    // (which keeps its mode), or writes to a device or a pipe, by the rules of resolveOutputPath.
    // run holds what the header says about the run (program version, command line...); the
    // bridge and the redaction are added. False with a reason when the file cannot be written.
    bool create(const std::string& path, const nlohmann::ordered_json& run, std::string& error);
    // Writes what is still due and closes the file; false with a reason when the recording
    // could not be finished (it may lack its last lines).
    bool finish(std::string& error);
    const std::string& path() const { return path_; }

    int getNumDevices(uint32_t& count) override;
    int openByIndex(uint32_t index) override;
    int setChipSelect(uint8_t channel, uint8_t mode) override;
    int setSpiControlByte(uint8_t channel, uint8_t controlByte) override;
    int transferWrite(const uint8_t* data, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                      uint32_t& written) override;
    int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                         uint32_t& read) override;
    void selectBridge(const std::string& selector) override { inner_.selectBridge(selector); }
    int listBridges(bool probe, std::vector<BridgeInfo>& bridges) override {
        return inner_.listBridges(probe, bridges);
    }
    bool openedBridge(BridgeInfo& info) const override { return inner_.openedBridge(info); }
    bool lost() const override { return inner_.lost(); }
    void discardPending() override { inner_.discardPending(); }

  private:
    RecordedCall started(RecordedCall::Kind kind) const;
    // Writes the call's line; it ends now.
    void record(RecordedCall& call);
    void writeHeader();
    void append(const std::string& text);

    Bridge& inner_;
    TimeSource& time_;
    uint64_t startUs_ = 0;
    int fd_ = -1;
    std::string path_;
    nlohmann::ordered_json run_;
    // The header names the bridge, known once one is open: lines until then wait here.
    bool headerWritten_ = false;
    bool lostBefore_ = false;  // whether the bridge below was lost after the last call
    std::vector<std::string> pending_;
};

}  // namespace srx
