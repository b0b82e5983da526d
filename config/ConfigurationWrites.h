#pragma once

#include <cstdint>
#include <vector>

#include "config/ConfigurationKeys.h"
#include "config/ReadConfiguration.h"
#include "config/SystemConfiguration.h"

namespace srx {

// One field an apply writes: the key it carries (of which sensor), where, and its value.
struct PlannedField {
    const ConfigurationKey* key = nullptr;
    uint32_t sensor = 0;  // 0: a controller-wide setting
    // A sensor's copy of a controller-wide key (the sensitivities in its field-of-view slot).
    bool copy = false;
    VariableField field;
    uint32_t value = 0;  // the field's value, before the shift
};

// One variable an apply writes. A whole word holds only this configuration's fields (bits no
// field names are 0); a variable that holds fields of several sensors is read, has the named
// fields replaced, and is written back.
struct PlannedWrite {
    uint8_t index = 0;
    bool wholeWord = true;
    std::vector<PlannedField> fields;

    uint32_t mask() const;
    uint32_t bits() const;
    // The word to write over what the controller holds.
    uint32_t applyTo(uint32_t held) const { return (held & ~mask()) | bits(); }
};

// Everything an apply of the configuration writes at parameters version pv, in the order it
// writes it: the controller-wide settings, then each sensor's. With simulated sensors, nothing
// a sensor keeps. The configuration must have passed checkConfiguration.
std::vector<PlannedWrite> planWrites(const SystemConfiguration& configuration, uint32_t pv,
                                     bool simulatedSensors);

// A field the controller holds otherwise than planned. held is false where no read answered for
// its variable.
struct FieldDifference {
    PlannedField planned;
    bool held = false;
    uint32_t heldValue = 0;  // the field as the controller holds it
};

// The planned fields the held variables do not hold, in the plan's order.
std::vector<FieldDifference> fieldsNotHeld(const std::vector<PlannedWrite>& plan,
                                           const HeldVariables& held);

// One variable a plan changes, and the word that all of the plan's writes to it leave there.
struct VariableChange {
    uint8_t index = 0;
    uint32_t word = 0;
};

// The variables the plan would leave otherwise than the held ones, in the order the plan first
// writes them, each once. Every variable the plan writes must be among the held ones.
std::vector<VariableChange> changesOver(const std::vector<PlannedWrite>& plan,
                                        const HeldVariables& held);

// The variables a controller holds once the plan was written over nothing (every variable 0):
// what -mock, which has no controller, holds for its sample configuration.
HeldVariables variablesOf(const std::vector<PlannedWrite>& plan);

}  // namespace srx
