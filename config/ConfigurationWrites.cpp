/*
 * Works out which controller variables a configuration sets, and compares that plan with the
 * values a controller holds. The plan is a list of writes in order, each for one variable index
 * and made of bit fields, with the controller-wide keys first and then each sensor's. The
 * functions after it take the plan as given: one lists the fields that differ, one reduces the
 * writes to a final value for each changed variable, and one builds the variables the plan alone
 * would give.
 */
#include "config/ConfigurationWrites.h"

namespace srx {

namespace {

// Whether sensors' fields share the variable (the slots of 45, 46 and 49, the tilts of 47 and
// 48): such a variable is changed field by field, never written whole.
bool sharedBySensors(const ConfigurationKey& key) {
    // Probes the key with sensors 1 and 2: if both land on the same index, the variable holds more
    // than one sensor's field, and a whole write for one would wipe the other's.
    VariableField first;
    VariableField second;
    return key.locate != nullptr && key.locate(1, first) && key.locate(2, second) &&
           first.index == second.index;
}

// The write of index in writes, or a new one at its end.
PlannedWrite& writeOf(std::vector<PlannedWrite>& writes, size_t from, uint8_t index,
                      bool wholeWord) {
    // Starting at from keeps a sensor's fields out of an earlier sensor's write to the same index.
    // The wholeWord argument counts only when the write is created; later fields join it as it is.
    for (size_t i = from; i < writes.size(); ++i) {
        if (writes[i].index == index) {
            return writes[i];
        }
    }
    PlannedWrite write;
    write.index = index;
    write.wholeWord = wholeWord;
    writes.push_back(write);
    // The reference holds only until the next write is appended to the vector.
    return writes.back();
}

// The key's field in the record, when the record holds a value the field can keep.
bool plannedField(const ConfigurationKey& key, const ParamRecord& record, uint32_t id,
                  PlannedField& out) {
    nlohmann::json value;
    VariableField field;
    uint32_t encoded = 0;
    if (!emitKey(key, record, value) || !key.locate(id, field) ||
        !encodeField(key, value, encoded)) {
        return false;
    }
    // The plan keeps a pointer to the key, so the key table must outlive it.
    out.key = &key;
    out.sensor = id;
    out.field = field;
    // Cut to the field's width, so that it can be compared directly with a value read out of a
    // held word.
    out.value = encoded & field.mask;
    return true;
}

// The copies of controller-wide keys a sensor's variable index also holds (its slot in 45 holds
// the sensitivities).
void addCopies(const SystemConfiguration& c, uint32_t id, uint32_t pv, PlannedWrite& write) {
    for (const ConfigurationKey& key : controllerKeys()) {
        VariableField field;
        nlohmann::json value;
        uint32_t code = 0;
        if (key.sensorCopy == nullptr || pv < key.copyFromPv || !key.sensorCopy(id, field) ||
            field.index != write.index || !emitKey(key, c, value) ||
            !encodeField(key, value, code)) {
            continue;
        }
        PlannedField copy;
        copy.key = &key;
        copy.sensor = id;
        copy.copy = true;
        copy.field = field;
        // The sum is made in signed 64 bits so that a negative offset subtracts: code 5 with
        // offset -1 gives 4. The mask then cuts it to the field.
        copy.value =
            static_cast<uint32_t>(static_cast<int64_t>(code) + key.copyOffset) & field.mask;
        write.fields.push_back(copy);
    }
}

}  // namespace

uint32_t PlannedWrite::mask() const {
    if (wholeWord) {
        // Bits that no field covers belong to a whole write too, and bits() leaves them zero.
        return 0xFFFFFFFFu;
    }
    uint32_t bits = 0;
    for (const PlannedField& f : fields) {
        // A mask of 0x3 at shift 4 covers 0x30.
        bits |= f.field.mask << f.field.shift;
    }
    return bits;
}

uint32_t PlannedWrite::bits() const {
    uint32_t word = 0;
    for (const PlannedField& f : fields) {
        // Masking before the shift keeps a value out of its neighbours: 2 with mask 0x3 at shift 4
        // gives 0x20.
        word |= (f.value & f.field.mask) << f.field.shift;
    }
    return word;
}

std::vector<PlannedWrite> planWrites(const SystemConfiguration& c, uint32_t pv,
                                     bool simulatedSensors) {
    std::vector<PlannedWrite> writes;
    for (const ConfigurationKey& key : controllerKeys()) {
        PlannedField field;
        // Id 0 stands for the controller here. A key without a usable value is passed over, so the
        // plan says nothing about it.
        if (!writtenAt(key, pv) || (simulatedSensors && key.realSensorsOnly) ||
            !plannedField(key, c, 0, field)) {
            continue;
        }
        writeOf(writes, 0, field.field.index, true).fields.push_back(field);
    }
    std::vector<SensorConfiguration> sensors;
    // With simulated sensors, or no sensor list, the plan ends with the controller-wide writes.
    if (simulatedSensors || !c.getSensors(sensors)) {
        return writes;
    }
    for (const SensorConfiguration& sensor : sensors) {
        uint32_t id = 0;
        // Without an id a sensor's fields cannot be located, so the sensor is skipped.
        if (!sensor.getId(id)) {
            continue;
        }
        // A sensor's variables are written one after the other; its fields of one variable in
        // one write.
        const size_t first = writes.size();
        for (const ConfigurationKey& key : sensorKeys()) {
            PlannedField field;
            if (!writtenAt(key, pv) || !plannedField(key, sensor, id, field)) {
                continue;
            }
            const size_t before = writes.size();
            PlannedWrite& write = writeOf(writes, first, field.field.index, !sharedBySensors(key));
            write.fields.push_back(field);
            // The copies go in once, when the write has just been created; adding them for each
            // later field of the same variable would repeat them.
            if (writes.size() > before) {
                addCopies(c, id, pv, write);
            }
        }
    }
    return writes;
}

std::vector<FieldDifference> fieldsNotHeld(const std::vector<PlannedWrite>& plan,
                                           const HeldVariables& held) {
    std::vector<FieldDifference> differences;
    for (const PlannedWrite& write : plan) {
        const auto word = held.find(write.index);
        for (const PlannedField& f : write.fields) {
            FieldDifference d;
            d.planned = f;
            d.held = word != held.end();
            // The held word 0x30 read at shift 4 with mask 0x3 gives 3. A variable that is not
            // held shows 0 but still counts as a difference, even when 0 is planned.
            d.heldValue = d.held ? (word->second >> f.field.shift) & f.field.mask : 0;
            if (!d.held || d.heldValue != f.value) {
                differences.push_back(d);
            }
        }
    }
    return differences;
}

std::vector<VariableChange> changesOver(const std::vector<PlannedWrite>& plan,
                                        const HeldVariables& held) {
    HeldVariables after;
    std::vector<uint8_t> order;
    for (const PlannedWrite& write : plan) {
        // Writes to the same index build on one another here, so several sensors sharing a
        // variable end in one change with the combined value. The separate order list keeps the
        // order in which the plan first touches each index.
        auto it = after.find(write.index);
        if (it == after.end()) {
            const auto was = held.find(write.index);
            it = after.emplace(write.index, was != held.end() ? was->second : 0u).first;
            order.push_back(write.index);
        }
        it->second = write.applyTo(it->second);
    }
    std::vector<VariableChange> changes;
    for (uint8_t index : order) {
        const auto was = held.find(index);
        // A variable that is not held is listed even if its final value is 0, since nothing shows
        // that the controller has that value.
        if (was == held.end() || was->second != after[index]) {
            changes.push_back(VariableChange{index, after[index]});
        }
    }
    return changes;
}

HeldVariables variablesOf(const std::vector<PlannedWrite>& plan) {
    HeldVariables held;
    for (const PlannedWrite& write : plan) {
        // An index met for the first time starts from 0, and later writes to it add to the earlier
        // result.
        held[write.index] = write.applyTo(held[write.index]);
    }
    return held;
}

}  // namespace srx
