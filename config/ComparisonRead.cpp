/*
 * Asks a controller over the link for what a comparison with a configuration needs and gathers the
 * answers in one ComparisonRead. The planned writes decide which variables are asked, and settings
 * decoded afterwards take their raw values from the same map before asking for more. The run goes
 * from version to controller identity, variables, reported settings and sensors, because the
 * version chooses how revisions and settings are read and the number of sensors bounds the last
 * loop. Answers collect in a local result that is copied to the caller's at the very end, so an
 * early return leaves the caller's untouched.
 */
#include "config/ComparisonRead.h"

#include <set>
#include <utility>
#include <vector>

#include "config/ConfigurationWrites.h"
#include "config/VariableMap.h"
#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr const char* kNotAvailable = "n.a.";
constexpr const char* kPreProduction = "pre-production";

// The variables to ask, each once, in the order the apply first writes them; then what the
// comparison needs besides.
std::vector<uint8_t> variablesToAsk(const SystemConfiguration& configuration, bool simulatedSensors,
                                    const ComparisonQuestions& questions, uint8_t numSensorsIndex,
                                    const KeyTable& keys) {
    std::vector<uint8_t> indices;
    std::set<uint8_t> seen;
    // The set only tells whether an index was seen; the vector keeps the order of first
    // appearance. Planned writes to 5, 9 and 5 give 5, 9.
    const auto add = [&](uint8_t index) {
        if (seen.insert(index).second) {
            indices.push_back(index);
        }
    };
    for (const PlannedWrite& write :
         planWrites(configuration, configuration.getParamVers(), simulatedSensors, keys)) {
        add(write.index);
    }
    add(numSensorsIndex);  // which sensors the controller has: a file may list others
    if (questions.passwordFlag) {
        add(var::kPasswordFlag);
    }
    return indices;
}

// The settings only a read shows, decoded from the variables as a configuration read decodes
// them, into held in their JSON form.
bool readReportedSettings(ComManager& link, uint32_t pv, const KeyTable& keys,
                          HeldVariables& variables, nlohmann::json& held) {
    ParamRecord record;
    for (const ConfigurationKey& key : keys.controller) {
        VariableField field;
        // Passes over keys that have no place to decode from at this version; they get no member
        // in held, and that is not a failure.
        if (!key.reportedOnly || key.locate == nullptr || key.codec == Codec::None ||
            !readAt(key, pv) || !key.locate(0, field)) {
            continue;
        }
        // Settings can share a variable, and the main read may have fetched it already. Only a
        // missing one is asked, and its raw value joins the caller's map.
        if (variables.count(field.index) == 0) {
            int32_t value = 0;
            if (!link.getVariable(field.index, value)) {
                return false;
            }
            // The link hands over a signed value; the cast keeps its 32 bits, so -1 becomes
            // 0xFFFFFFFF and the shift and mask work on the raw pattern.
            variables[field.index] = static_cast<uint32_t>(value);
        }
        const nlohmann::json value =
            decodeField(key, var::field(variables[field.index], field.shift, field.mask));
        nlohmann::json shown;
        // The value goes into the record and out again, so that it has the form emitKey gives. A
        // null value, or a key emitKey declines, leaves no member in held.
        if (!value.is_null()) {
            storeKey(key, value, record);
            if (emitKey(key, record, shown)) {
                held[key.name] = shown;
            }
        }
    }
    return true;
}

// A revision as a configuration read shows it; empty when the read failed.
std::string revisionText(ComManager& link, int node, int kind) {
    int32_t raw = 0;
    return link.getRevision(node, kind, raw) ? formatRevision(static_cast<uint32_t>(raw))
                                             : std::string();
}

// The controller's revisions and serial number, each a read the configuration cannot do without.
bool readControllerIdentity(ComManager& link, const ComparisonQuestions& questions, uint32_t pv,
                            bool pvAnswered, nlohmann::json& held) {
    if (questions.identity) {
        // Revisions are asked only of a controller that answered with a version other than 0.
        // Otherwise both get the fixed text with no request sent, so this branch cannot fail the
        // read.
        if (pvAnswered && pv != 0) {
            for (const auto& kind :
                 {std::make_pair(1, "firmware_vers"), std::make_pair(2, "hardware_vers")}) {
                const std::string text = revisionText(link, 0, kind.first);
                if (text.empty()) {
                    return false;
                }
                held[kind.second] = text;
            }
        } else {
            held["firmware_vers"] = kPreProduction;
            held["hardware_vers"] = kPreProduction;
        }
    }
    // Asked once even when both questions are set, and of node 0, the controller; sensors are
    // asked by their ids, from 1.
    if (questions.identity || questions.controllerId) {
        uint32_t value = 0;
        std::string text;
        if (!link.getSerialNumber(0, value, text)) {
            return false;
        }
        held["controller_id"] = text;
    }
    return true;
}

}  // namespace

bool readForComparison(ComManager& link, const SystemConfiguration& configuration,
                       bool simulatedSensors, const ComparisonQuestions& questions,
                       ComparisonRead& read, const KeyTable& keys) {
    ComparisonRead found;
    // A version known to the run is taken over as it stands, unanswered included; pv is then what
    // the questions carry, 0 by default.
    if (questions.knownPv) {
        found.pvAnswered = questions.pvAnswered;
        found.pv = questions.pv;
    } else if (!askParametersVersion(link, found.pvAnswered, found.pv)) {
        return false;
    }
    found.held = nlohmann::json::object();
    found.held["param_vers"] = found.pv;
    if (!readControllerIdentity(link, questions, found.pv, found.pvAnswered, found.held)) {
        return false;
    }
    // Located before the loop, because the index must be among those asked and the shift and mask
    // decode its answer there.
    const ConfigurationKey* count = keys.findController("num_sensors");
    VariableField countField;
    if (count == nullptr || count->locate == nullptr || !count->locate(0, countField)) {
        return false;  // a table without the number of sensors cannot say which sensors there are
    }
    const std::vector<uint8_t> indices =
        variablesToAsk(configuration, simulatedSensors, questions, countField.index, keys);
    // Variables that the reported settings add later are not in this total.
    const int total = static_cast<int>(indices.size());
    link.reportStatus(DialogueStatus{"reading the controller", 0, total, "variables", 0});
    int done = 0;
    for (uint8_t index : indices) {
        int32_t value = 0;
        if (!link.getVariable(index, value)) {
            return false;
        }
        found.variables[index] = static_cast<uint32_t>(value);
        // This index is certain to come up, since variablesToAsk adds it whatever the plan holds,
        // so the number of sensors is set when the loop ends.
        if (index == countField.index) {
            found.sensors = var::field(found.variables[index], countField.shift, countField.mask);
            Logger::instance().log(1, "Number of sensors %d", static_cast<int>(found.sensors));
        }
        link.reportStatus(DialogueStatus{"reading the controller", ++done, total, "variables", 0});
    }
    if (questions.reportedSettings &&
        !readReportedSettings(link, found.pv, keys, found.variables, found.held)) {
        return false;
    }
    // The number is kept as answered while the list is capped: an answer of 9 with a limit of 6
    // gives "num_sensors" 9 and six sensor objects.
    found.held["num_sensors"] = found.sensors;
    const int listed =
        static_cast<int>(found.sensors < var::kMaxSensors ? found.sensors : var::kMaxSensors);
    // With simulated sensors no revision or serial number is asked, even for an identity question;
    // the sensor objects then carry their id alone.
    const bool sensorIdentity = questions.identity && !simulatedSensors;
    nlohmann::json sensors = nlohmann::json::array();
    for (int id = 1; id <= listed; ++id) {
        nlohmann::json sensor = {{"id", id}};
        if (sensorIdentity) {
            // When sensor 3 of 6 begins, 2 are done; the status after the loop reports 6 of 6.
            link.reportStatus(DialogueStatus{"reading the sensors", id - 1, listed, "sensors", 0});
            // A sensor the controller says is not there is "n.a.", as a read shows it; one that
            // went unanswered is not known to be another.
            const auto answered = [&](bool read) {
                // A stop by the user ends the read even after a good answer, and without the line
                // below, as no sensor failed. A refusal for want of a sensor lets the loop go on.
                if (read || link.stoppedByUser() || link.refusedForNoSensor()) {
                    return !link.stoppedByUser();
                }
                Logger::instance().log(0,
                                       "Sensor %d did not say who it is (%s): whether it is the "
                                       "sensor compared with cannot be told; check the link and "
                                       "run it again",
                                       id, link.lastFailure().c_str());
                return false;
            };
            for (const auto& kind :
                 {std::make_pair(1, "firmware_vers"), std::make_pair(2, "hardware_vers")}) {
                const std::string text = revisionText(link, id, kind.first);
                if (!answered(!text.empty())) {
                    return false;
                }
                // An empty text gets this far only through that refusal, since answered ended the
                // read for the other causes.
                sensor[kind.second] = text.empty() ? kNotAvailable : text;
            }
            uint32_t value = 0;
            std::string serial;
            const bool read = link.getSerialNumber(id, value, serial);
            if (!answered(read)) {
                return false;
            }
            sensor["serial_number"] = read ? serial : kNotAvailable;
        }
        sensors.push_back(sensor);
    }
    if (sensorIdentity && listed > 0) {
        link.reportStatus(DialogueStatus{"reading the sensors", listed, listed, "sensors", 0});
    }
    found.held["sensors"] = sensors;
    read = found;
    return true;
}

}  // namespace srx
