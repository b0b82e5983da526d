#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/LogRecords.h"

namespace srx {

class ComManager;

// Who a controller and its sensors are, read with as few requests as that takes.
struct SensorIdentity {
    uint32_t id = 0;
    std::string serial = "n.a.";  // "n.a." when the sensor did not answer
    std::string firmware = "n.a.";
    std::string hardware = "n.a.";
    bool inBootloader = false;  // a stopped update left it there
};

struct ControllerIdentity {
    // The controller answers only as its bootloader (a stopped update left it there): nothing
    // else below is known then.
    bool inBootloader = false;
    std::string serial;
    std::string firmware;  // major.minor, or "pre-production"
    std::string hardware;
    uint32_t paramVers = 0;  // 0: a pre-production firmware without one
    bool passwordSet = false;
    bool sessionOpen = false;
    uint32_t numSensors = 0;
    std::vector<SensorIdentity> sensors;
    // With the commits asked for: the newest commit of the configuration log, which tells the
    // configuration's true hash and PC name (a configuration read gives fixed texts for them).
    bool commitsRead = false;
    bool hasCommit = false;
    ConfigurationLogRecord newestCommit;
};

// Reads the identity: serial number, revisions, parameters version, password flag, session
// state and, for each sensor the controller lists, its serial number and revisions. A controller
// that answers nothing is asked once whether it is in its bootloader, and a sensor that answers
// nothing likewise. False (after the link said why) when the controller could not be identified.
bool readControllerIdentity(ComManager& link, bool withCommits, ControllerIdentity& identity);

// The newest of a configuration log's records: the last, since the controller appends them.
bool newestCommit(const std::vector<ConfigurationLogRecord>& records, ConfigurationLogRecord& out);

// Downloads the controller's configuration log for its newest commit; hasCommit is false when
// the log is empty. False when the log could not be read.
bool readNewestCommit(ComManager& link, bool& hasCommit, ConfigurationLogRecord& newest);

// The identity as a JSON object ("controller_info_get"'s params).
nlohmann::json identityToJson(const ControllerIdentity& identity);

}  // namespace srx
