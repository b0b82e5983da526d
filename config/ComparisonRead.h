#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "config/ConfigurationKeys.h"
#include "config/ReadConfiguration.h"
#include "config/SystemConfiguration.h"

namespace srx {

class ComManager;

// What a comparison of a configuration with the controller asks besides the variables the
// configuration writes.
struct ComparisonQuestions {
    // The controller's serial number (a load: for the refusal of another controller's file).
    bool controllerId = false;
    // Who the controller and each sensor it lists are, as a configuration read reports them:
    // revisions and serial numbers (a diff). Includes the controller's serial number.
    bool identity = false;
    // The password flag, which the session check could not read.
    bool passwordFlag = false;
    // The settings only a read shows ("password_set", "scan_depth", "prealarm_depth").
    bool reportedSettings = false;
    // In: the parameters version this run asked already (pvAnswered false: it did not say it),
    // which the read then does not ask again.
    bool knownPv = false;
    bool pvAnswered = false;
    uint32_t pv = 0;
};

// What the controller answered for a comparison.
struct ComparisonRead {
    bool pvAnswered = false;  // false: the controller did not say its version (read as 0)
    uint32_t pv = 0;
    uint32_t sensors = 0;  // the controller's number of sensors
    // Each variable an apply of the configuration writes, with the number of sensors (and the
    // password flag when asked), as the controller holds it: asked once each.
    HeldVariables variables;
    // The controller as far as the read knows it, in a configuration's JSON form: its version,
    // number of sensors and the ids of the sensors it lists (of the layout's six at most), with
    // the identity asked for (the texts a configuration read gives: "n.a." for a sensor that did
    // not say it); no setting: those are compared field by field from the variables.
    nlohmann::json held;
};

// Asks the controller its parameters version (unless known), then the identity asked for, then
// each variable an apply of configuration would write at its "param_vers", once, in the order the
// apply writes them (and those of the reported settings asked for), then (identity) each listed
// sensor's revisions and serial number. Unlike a configuration read, a variable several sensors
// share is asked once, and nothing the comparison does not need is asked. A sensor the
// controller says no sensor holds the ID of is "n.a."; one that went unanswered fails the read
// (said at level 0), since "n.a." would compare as another sensor. False, read left as it was,
// when a read failed (a controller that does not say its version is read as version 0), or the
// user stopped.
bool readForComparison(ComManager& link, const SystemConfiguration& configuration,
                       bool simulatedSensors, const ComparisonQuestions& questions,
                       ComparisonRead& read, const KeyTable& keys = configurationKeys());

}  // namespace srx
