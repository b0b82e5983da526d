#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimulatedController.h"
#include "util/OutputPath.h"

namespace srx {
namespace sim {

// How the link misbehaves, as the state file asks: a fault for some requests of one command.
struct FaultRule {
    CommandCode code = CommandCode::GetVariable;
    std::vector<int> occurrences;  // counted from 1 in each run; empty: every request
    FaultSpec spec;
};

// How the bridge misbehaves on USB, as the state file asks. Only srx-sim-gadget, which presents
// the bridge on a real USB bus, acts on these; the in-process simulator has no bus to show them
// on. Each hits once in a run of the gadget.
struct UsbFaultRule {
    enum class Kind {
        StallControl,  // the vendor control request numbered transfer is stalled
        StallBulkOut,  // the bulk OUT endpoint is halted for the data command numbered transfer
        StallBulkIn,   // the bulk IN packet numbered transfer: a halt, what was queued dropped
        LateBulkIn,    // ... sent lateByMs after it was ready
        ShortBulkIn,   // ... cut to its first bytes bytes, the rest dropped
        Disconnect,    // off the bus after transfer transfers of any kind, back after backAfterMs
    };
    Kind kind = Kind::StallBulkIn;
    uint32_t transfer = 1;  // counted from 1 in each run of the gadget, per kind (Disconnect: all)
    uint32_t lateByMs = 0;
    uint32_t bytes = 0;
    int64_t backAfterMs = -1;  // -1: not again in this run
};

// What the state file holds besides the devices: the link's behaviour. Kept as the file says it
// and written back unchanged.
struct SimulatorSettings {
    uint32_t linkLatencyMs = 0;
    std::vector<FaultRule> faults;
    // The bridge's USB serial number, as srx-sim-gadget gives it to the host.
    std::string bridgeSerial = "EMU0001";
    std::vector<UsbFaultRule> usbFaults;
    // Someone walking in front of the sensors, in every run (counted from the run's start).
    std::vector<SimulatedController::Movement> movements;
};

// The system a new state file describes: a controller with six sensors at the latest parameters
// version, no password defined, a few records in both logs.
void installDefaultSystem(SimulatedController& controller);

// Reads a state (the text of a state file): the default system, overlaid with every member the
// text gives, then the faults and latency installed. Members are checked strictly (type, range,
// no unknown names); on the first fault, false with one line naming the member in error, and
// neither controller nor settings touched. An empty text is the default system.
bool parseSimulatorState(const std::string& text, SimulatedController& controller,
                         SimulatorSettings& settings, std::string& error);

// The whole state as the text of a state file (indented JSON).
std::string formatSimulatorState(const SimulatedController& controller,
                                 const SimulatorSettings& settings);

// Walks the path of a state file by the rules of every file the program writes (a link another
// user planted in a shared folder is not followed) into state: a regular file of this user, or
// none yet. False with why ("cannot be used: ...") otherwise: a file another user owns could be
// read by that user, and the state will hold the simulated controller's password.
bool findStateFile(const std::string& path, OutputPath& state, std::string& why);

// The state file a walk found (resolveOutputPath), in the folder it holds, through
// parseSimulatorState; an absent file is the default system.
bool loadSimulatorState(const OutputPath& state, SimulatedController& controller,
                        SimulatorSettings& settings, std::string& error);

// Replaces that file with the state, atomically (a new file in the same folder renamed over it),
// readable by its owner only since it holds the controller's password.
bool saveSimulatorState(const OutputPath& state, const SimulatedController& controller,
                        const SimulatorSettings& settings, std::string& error);

// The state file the walk found (a regular file, not followed if a link) loses the permissions
// of its group and of others, who could read the password a state holds: true when it had any,
// with its mode before in was (and state.mode the new one). False when it had none or cannot be
// opened.
bool keepStateFromOthers(OutputPath& state, unsigned& was);
// Before a save: a state that holds a password is kept from others (keepStateFromOthers); what
// was done, in words for the user ("it holds a password, ... (mode 0644, now 0600)"), or empty.
std::string keepPasswordFromOthers(const SimulatedController& controller, OutputPath& state);

// Holds the state file for one run, as a program holds the USB device it claimed: another run on
// the same file meanwhile finds the simulated bridge busy, and the two never overwrite each
// other's state. Released when destroyed.
class StateFileLock {
  public:
    enum class Result {
        Held,         // this run holds the file (created empty when it was absent)
        Busy,         // another run holds it
        Unavailable,  // the file cannot be opened (its folder is missing or read-only)
    };
    StateFileLock() = default;
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;
    ~StateFileLock();
    // Taken again once the file was replaced (saved), by a run that goes on holding it.
    Result acquire(const OutputPath& state);
    Result acquire(const std::string& path);  // walked first

  private:
    int fd_ = -1;
};

}  // namespace sim
}  // namespace srx
