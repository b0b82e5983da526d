#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "link/Frame.h"
#include "sim/SimulatedBootloader.h"
#include "sim/SpiPeer.h"
#include "util/Clock.h"

namespace srx {
namespace sim {

// What can go wrong with one exchange, seen from the controller's side.
enum class Fault {
    None,
    LostRequest,     // the request never arrives: no state change, no reply
    NoReply,         // the request is carried out but no reply is clocked out (reads see zeros)
    CorruptCrc,      // the reply's CRC is damaged
    StaleSequence,   // the reply carries the previous request's sequence number
    WrongReplyCode,  // the reply carries FaultSpec::replyCode instead of its own code
    WrongEcho,       // the reply's first echo field is altered
    Late,            // the reply becomes readable FaultSpec::lateByMs after its normal time
    ZeroReads,       // the data line reads low: the request is carried out, every read of this
                     // exchange (also of a reply still pending) gives zeros
};

struct FaultSpec {
    Fault fault = Fault::None;
    uint8_t replyCode = 1;
    uint32_t lateByMs = 0;
};

// A stateful controller on the SPI bus: it decodes request frames, acts on them as the controller
// firmware does, and clocks out one reply frame per request after a latency in virtual time.
class SimulatedController : public SpiPeer {
  public:
    struct Sensor {
        std::map<uint8_t, uint32_t> variables;
        uint32_t serial = 0;
        uint32_t firmwareRevision = 0x00010002;
        uint32_t hardwareRevision = 0x00030004;
        uint8_t status = 7;  // NO ERROR
        int blinks = 0;
        int defaultsRestored = 0;
        // Holds its node ID and answers at it. Resetting the node IDs clears it; assigning the ID
        // sets it again (the technician has the sensor ready); the controller refuses what is
        // addressed to a node no sensor holds.
        bool assigned = true;
    };
    struct ConfigLogEntry {
        int64_t time = 0;
        std::array<uint8_t, 16> hash{};
        std::string name;
    };
    struct EventEntry {
        uint32_t timestamp = 0;
        uint8_t node = 0;
        uint8_t category = 0;
        uint16_t detail = 0;
    };
    struct Received {
        uint64_t atMs;
        FrameRecord frame;
    };

    explicit SimulatedController(TimeSource& time);

    void spiWrite(const uint8_t* data, size_t length) override;
    void spiRead(uint8_t* data, size_t length) override;

    // Faults: queued ones apply to the next requests in order; the persistent one to every
    // request once the queue is empty.
    void queueFault(FaultSpec spec) { faults_.push_back(spec); }
    void queueFault(Fault fault) { faults_.push_back(FaultSpec{fault, 1, 0}); }
    void setPersistentFault(FaultSpec spec) { persistent_ = spec; }
    void setPersistentFault(Fault fault) { persistent_ = FaultSpec{fault, 1, 0}; }
    // A fault for the occurrence-th request of code (counting from 1, lost requests included);
    // occurrence 0: every request of code. Checked before the queue.
    void addFault(CommandCode code, int occurrence, FaultSpec spec);
    // From the silentFrom-th request on (counting from 1, every request), the controller hears
    // nothing: as if it hung or lost power mid-dialogue. 0: never.
    int silentFrom = 0;
    // The same, counted from the next request.
    void silenceFromNext(int n) { silentFrom = requests_ + n; }
    void addFault(CommandCode code, int occurrence, Fault fault) {
        addFault(code, occurrence, FaultSpec{fault, 1, 0});
    }

    // Requests as they arrived, with their arrival time (kept unless keepRequests is off).
    bool keepRequests = true;
    const std::vector<Received>& received() const { return received_; }
    std::vector<uint8_t> receivedCodes() const;
    int count(CommandCode code) const;
    void clearReceived() { received_.clear(); }

    // Controller state, open for tests to arrange and inspect.
    uint32_t replyLatencyMs = 0;
    std::map<uint8_t, uint32_t> variables;
    std::map<uint8_t, uint32_t> defaultVariables;
    // A store that fails in silence: a write to one of these indices is acknowledged as usual,
    // and the variable takes the value given here instead.
    std::map<uint8_t, uint32_t> keptVariables;
    std::map<uint8_t, uint32_t> muting;
    std::map<uint8_t, uint32_t> bootVariables;
    std::array<Sensor, 7> sensors{};      // index = node ID 1..6; 0 unused
    std::map<uint8_t, uint32_t> serials;  // node 0: controller, 10: customer code, else sensors
    uint32_t firmwareRevision = 0x00020005;
    uint32_t hardwareRevision = 0x00010000;
    uint32_t parametersRevision = 0x00012345;
    uint8_t controllerStatus = 7;
    uint32_t alarmWord = 0;
    std::vector<uint8_t> assignedNodeIds;
    int nodeIdResets = 0;
    int angleFixes = 0;
    int defaultsRestored = 0;
    uint8_t setDefaultsResult = 0;
    uint8_t formatResult = 0;
    int logFormats = 0;
    std::vector<std::pair<uint8_t, uint32_t>> injectedFaults;  // index byte as received, value
    uint32_t commitResult = 0;
    bool useFixedCommitHash = false;  // reply fixedCommitHash instead of a digest of the state
    std::array<uint8_t, 16> fixedCommitHash{};
    // Oldest first. Each log holds what one download reads whole (its 512 data requests, the
    // last of which finds the end): 511 commits, and 511 pages of six events. A full log is a
    // ring: a new record drops the oldest.
    static constexpr size_t kConfigurationLogCapacity = 511;
    static constexpr size_t kEventLogCapacity = 511 * 6;
    std::vector<ConfigLogEntry> configurationLog;
    // A fresh controller has no password; with one set, the commands that change settings are
    // refused (reply code kRefusedReplyCode) outside a session.
    bool sessionOpen = false;
    // The controller ends a session no request has used for this long (0: never), counted in
    // calendar seconds from the last request, so that it also ends between runs.
    uint32_t sessionIdleTimeoutS = 300;
    int64_t lastRequestSeconds = 0;
    bool passwordDefined = false;
    std::string password;
    static constexpr uint8_t kRefusedReplyCode = 1;
    static constexpr uint8_t kPasswordFlagVariable = 33;
    static constexpr uint8_t kCanErrorStatus = 3;
    int refusedForSession = 0;  // requests refused for want of a session
    // Sets a password, as a controller commissioned with one holds it.
    void definePassword(const std::string& text) {
        password = text;
        passwordDefined = true;
    }
    // The challenges from here on follow seed: a session recorded twice is the same bytes.
    void seedChallenges(uint64_t seed) { random_.seed(seed); }
    int verifyResultOverride = -1;  // >= 0: reply this verification result whatever the digest
    uint8_t setPasswordResult = 0;
    // A realistic configuration in the variable map for a system of sensors sensors (0..6) at
    // parameters version pv (0: a pre-production firmware that does not answer for it).
    void installConfiguration(int sensors, uint32_t pv);
    bool answersParametersRevision = true;
    // What each sensor measures when nobody is in its field (the validation readout's
    // distances), and the sensors held in alarm (bit node - 1), as the alarm word holds them too.
    std::array<uint16_t, 6> validationDistances{};
    uint8_t detectionBits = 0;
    std::function<void()> onValidationReadout;  // called as each readout request arrives
    // Someone in a sensor's field, as a state file schedules it: the sensor with node ID node
    // sees movement from fromMs for forMs, counted from movementsStartMs (the controller's
    // creation: a run's simulator is made as the run starts). Meanwhile the person walks into
    // the sensor's alarm field and out again, and the sensor measures them there.
    struct Movement {
        uint8_t node = 1;
        uint32_t fromMs = 0;
        uint32_t forMs = 0;
    };
    std::vector<Movement> movements;
    uint64_t movementsStartMs = 0;
    // The sensors that see a scheduled movement now, bit node - 1.
    uint32_t movementBits();
    // The sensors that detect movement now, bit node - 1: those the alarm word or the detection
    // bits hold in alarm and those with someone in their field. The alarm status and the
    // validation readout both answer from it, as one controller's sensors give one answer.
    uint32_t detectingBits();
    // What the sensor with node ID node measures now: the person a movement puts in its alarm
    // field, or else its distance of nobody there.
    uint16_t distanceNow(int node);
    // The diagnostic log, oldest first; served newest first, six records a payload.
    std::vector<EventEntry> eventLog;
    // The bootloaders: the controller's, and one per slave j (the sensor with node ID j + 1;
    // slaves 6 and 7 have no sensor). The guard is the value they require to switch.
    uint32_t bootloaderGuard = 0x5AA5C33Cu;
    SimulatedBootloader controllerBootloader;
    std::array<SimulatedBootloader, 8> slaveBootloaders{};
    uint32_t selectedSlaves = 0;              // the mask of the last force
    std::vector<std::string> bootViolations;  // requests a bootloader refused

  private:
    static bool changesSettings(uint8_t code);
    bool handle(const FrameRecord& request, FrameRecord& reply);
    FaultSpec nextFault(uint8_t code);
    bool handleLog(const FrameRecord& request, FrameRecord& reply);
    bool handleBootGet(const FrameRecord& request, FrameRecord& reply);
    bool handleBootSet(const FrameRecord& request, FrameRecord& reply);
    bool checkGuard(uint32_t value, const char* what);
    template <typename Action>
    void forSelectedSlaves(Action action);
    std::array<uint8_t, 16> commitDigest(int64_t time, const std::string& name) const;

    TimeSource& time_;
    struct TargetedFault {
        uint8_t code;
        int occurrence;
        FaultSpec spec;
    };
    std::vector<TargetedFault> targeted_;
    std::map<uint8_t, int> arrivals_;  // requests per code, lost ones included
    int requests_ = 0;                 // every request, lost ones included
    size_t eventCursor_ = 0;           // records of the event log not yet served
    bool eventDownload_ = false;
    size_t configurationCursor_ = 0;  // next record of the configuration log
    bool configurationDownload_ = false;
    uint32_t slaveAddress_ = 0;  // set by index 10 for the next data block
    std::deque<FaultSpec> faults_;
    FaultSpec persistent_;
    std::vector<Received> received_;
    bool replyPending_ = false;
    uint64_t replyReadyAt_ = 0;
    SpiFrame replyBytes_{};
    uint16_t lastSequence_ = 0;
    // A fresh challenge every session, as a controller gives: a digest seen once is worth
    // nothing the next time.
    std::mt19937_64 random_{std::random_device{}()};
    std::array<uint8_t, 8> challenge_{};
    bool challengeIssued_ = false;
};

}  // namespace sim
}  // namespace srx
