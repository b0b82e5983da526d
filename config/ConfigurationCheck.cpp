/*
 * Judges a whole configuration against the key tables and logs the reasons for refusing it, going
 * on after most faults so that one run shows them together. The version comes first, then the
 * controller's keys, then each sensor object, since the version decides which keys are required
 * and which are not written. Both tables go through membersAccepted, which judges type and range,
 * then version, and hands missing keys back for its caller to report. A set of ids and the sensor
 * count travel through the sensor loop to catch duplicates and ids out of reach. Separately,
 * versionDecidedMember names the first member that ties a configuration to a version other than 0.
 */
#include "config/ConfigurationCheck.h"

#include <cmath>
#include <set>
#include <string>

#include "config/ConfigurationKeys.h"
#include "config/JsonNumber.h"
#include "util/JsonText.h"
#include "util/Logger.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

using Json = nlohmann::json;

void refuse(const std::string& line) {
    // The line goes in as an argument and not as the format, because it can hold text from the
    // configuration, where a percent sign would be taken as a conversion.
    Logger::instance().log(0, "Configuration refused: %s", line.c_str());
}

// A value as a refusal names it: a number, a flag or a text as written, a structure by its kind
// only (it may be large, and deep).
std::string described(const Json& value) {
    // The switch names each kind and has no default, so a compiler that checks enumerations can
    // point out a kind added later.
    switch (value.type()) {
        case Json::value_t::array:
            return "an array of " + std::to_string(value.size());
        case Json::value_t::object:
            return "an object";
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
        case Json::value_t::string:
            // The limit counts the bytes of the content, without quotes: 64 bytes are shown whole,
            // 65 become "a text of 65 bytes".
            if (value.get_ref<const std::string&>().size() > 64) {
                return "a text of " + std::to_string(value.get_ref<const std::string&>().size()) +
                       " bytes";
            }
            break;
    }
    return dumpCompact(value);
}

// With min 0, max 1000 and step 10 this gives "0..1000 in steps of 10"; a step of 1 is not
// mentioned.
std::string range(const ConfigurationKey& key) {
    std::string text = std::to_string(key.min) + ".." + std::to_string(key.max);
    if (key.step > 1) {
        text += " in steps of " + std::to_string(key.step);
    }
    return text;
}

// The value's type, range, grid and name. owner is "" or "sensor 2 ". The refusal's text is
// built only when refusing.
bool valueAccepted(const ConfigurationKey& key, const Json& value, const std::string& owner) {
    const auto given = [&] { return owner + "\"" + key.name + "\" is " + described(value); };
    // Every kind but Number is settled inside this switch. A Number goes on to the steps below,
    // where its form is judged first, then its range, then its choices or its grid.
    switch (key.kind) {
        case KeyKind::Text:
            if (!value.is_string()) {
                refuse(given() + "; accepted is a text");
                return false;
            }
            // The string test has to come first, since get_ref throws on another type. This
            // refusal names the member without its value, which keeps the control characters out
            // of the log.
            if (holdsControl(value.get_ref<const std::string&>())) {
                refuse(owner + "\"" + key.name +
                       "\" holds a control character (a line feed, an escape, a zero byte, ...); "
                       "accepted is a text without one");
                return false;
            }
            return true;
        case KeyKind::Flag:
            if (!value.is_boolean()) {
                refuse(given() + "; accepted is true or false");
                return false;
            }
            return true;
        case KeyKind::Name:
            if (!value.is_string()) {
                refuse(given() + "; accepted is " + key.enumeration->accepted);
                return false;
            } else {
                uint32_t code = 0;
                // The code is only a test that the name is known; the number itself is dropped.
                if (!key.enumeration->code(value.get<std::string>(), code)) {
                    refuse(given() + "; accepted is " + key.enumeration->accepted);
                    return false;
                }
            }
            return true;
        case KeyKind::SensorList:
            if (!value.is_array()) {
                refuse(given() + "; accepted is an array of sensor objects");
                return false;
            }
            return true;
        case KeyKind::Number:
            break;
    }
    int64_t v = 0;
    // This decides the wording for a non-number and a fraction. A number beyond 64 bits is left to
    // the next test, whose refusal names the limits.
    switch (numberForm(value, v)) {
        case NumberForm::NotANumber:
            refuse(given() + "; accepted is a whole number from " + range(key));
            return false;
        case NumberForm::Fraction:
            refuse(given() + ", a fraction; accepted is a whole number from " + range(key));
            return false;
        case NumberForm::Beyond64Bits:
        case NumberForm::Whole:
            break;
    }
    // The comparisons run only when wholeNumber succeeded, so they never judge a value that was
    // not read.
    if (!wholeNumber(value, v) || v < key.min || v > key.max) {
        refuse(given() + ", outside " + std::to_string(key.min) + ".." + std::to_string(key.max));
        return false;
    }
    // A key with choices is settled here and does not reach the grid test. For choices 1, 2 and 4
    // the refusal reads "accepted is 1, 2 or 4".
    if (!key.choices.empty()) {
        for (int64_t choice : key.choices) {
            if (v == choice) {
                return true;
            }
        }
        std::string accepted;
        for (size_t i = 0; i < key.choices.size(); ++i) {
            accepted += (i == 0                        ? ""
                         : i + 1 == key.choices.size() ? " or "
                                                       : ", ") +
                        std::to_string(key.choices[i]);
        }
        refuse(given() + "; accepted is " + accepted);
        return false;
    }
    // The grid counts from 0 and not from min: with min 5 and step 10, 10 passes and 15 is
    // refused. The step must not be 0, as it is the divisor.
    if (v % static_cast<int64_t>(key.step) != 0) {
        refuse(given() + ", not a multiple of " + std::to_string(key.step) +
               ": the controller keeps it in steps of " + std::to_string(key.step));
        return false;
    }
    return true;
}

// A key the configuration's parameters version does not write. Where the controller's version
// would keep it, refused: the controller would go on holding what it holds while the member says
// otherwise. Elsewhere accepted only where it holds the value the read reports at that version,
// so that what was read can be written back.
bool notWrittenAccepted(const ConfigurationKey& key, const Json& value, uint32_t pv,
                        const CheckScope& scope, const std::string& owner) {
    // The parenthesis opened in this text stays open; each refusal below closes it with its own
    // ending.
    const std::string head = owner + "\"" + key.name + "\" is " + described(value) +
                             ", but parameters version " + std::to_string(pv) +
                             " does not write it (it is written from version " +
                             std::to_string(key.fromPv) + " on";
    // This comes before the look at the reported value, so even that value is refused when the
    // controller keeps the member. With the configuration at version 2, the key written from 3 and
    // the controller at 4, the advice is "param_vers" 4.
    if (scope.controllerPvKnown && scope.controllerPv >= key.fromPv) {
        refuse(head + ", and this controller, at version " + std::to_string(scope.controllerPv) +
               ", keeps it); give \"param_vers\" " + std::to_string(scope.controllerPv) +
               ", or leave it out");
        return false;
    }
    int64_t v = 0;
    // Without hasBelow no value is accepted. A flag is compared as a boolean, so a below of 0
    // matches false and not the number 0; other kinds need a whole number equal to below.
    const bool holdsReported =
        key.hasBelow &&
        (key.kind == KeyKind::Flag ? value.is_boolean() && value.get<bool>() == (key.below != 0)
                                   : wholeNumber(value, v) && v == key.below);
    if (holdsReported) {
        return true;
    }
    std::string line = head;
    if (key.hasBelow) {
        line += "; below, the controller reports " +
                (key.kind == KeyKind::Flag ? std::string(key.below != 0 ? "true" : "false")
                                           : std::to_string(key.below));
    }
    refuse(line + "); give \"param_vers\" " + std::to_string(key.fromPv) +
           " or above, or leave it out");
    return false;
}

// Every member of one object against its table, then the required ones. owner names the object.
bool membersAccepted(const ParamRecord::Map& members, const std::vector<ConfigurationKey>& keys,
                     uint32_t pv, const CheckScope& scope, const std::string& owner,
                     std::set<std::string>& missing) {
    // The walk follows the table and not the object, so a member the table does not know is passed
    // over. Missing keys do not make the result false: the caller must look at missing as well.
    bool accepted = true;
    for (const ConfigurationKey& key : keys) {
        const auto it = members.find(key.name);
        if (it == members.end()) {
            if (key.required && pv >= key.fromPv) {
                missing.insert(key.name);
            }
            continue;
        }
        // The version is looked at only for a value that passed its own test, so a member is
        // refused once at most. Keys that are only reported skip the version test, as they are not
        // written at any version.
        if (!valueAccepted(key, it->second, owner)) {
            accepted = false;
        } else if (!key.reportedOnly && pv < key.fromPv &&
                   !notWrittenAccepted(key, it->second, pv, scope, owner)) {
            accepted = false;
        }
    }
    return accepted;
}

std::string requiredFrom(const ConfigurationKey& key) {
    return key.fromPv == 0
               ? std::string()
               : " (required at parameters version " + std::to_string(key.fromPv) + " and above)";
}

bool controllerAccepted(const SystemConfiguration& c, uint32_t pv, const CheckScope& scope,
                        const KeyTable& keys) {
    std::set<std::string> missing;
    bool accepted = membersAccepted(c.values(), keys.controller, pv, scope, "", missing);
    // Going through the table again, instead of the set, gives the refusals in table order and not
    // in alphabetical order.
    for (const ConfigurationKey& key : keys.controller) {
        if (missing.count(key.name) == 0) {
            continue;
        }
        accepted = false;
        if (std::string(key.name) == "sensors") {
            Logger::instance().log(0, "No sensors provided");
        } else if (std::string(key.name) == "num_sensors") {
            Logger::instance().log(0, "Number of sensors mismatch");
        }
        refuse("\"" + std::string(key.name) + "\" is required" + requiredFrom(key));
    }
    // Both area sizes share one variable: one alone would be passed over.
    const bool x = c.has("area_size_x");
    const bool y = c.has("area_size_y");
    if (x != y) {
        refuse(std::string("\"") + (x ? "area_size_x" : "area_size_y") + "\" is given without \"" +
               (x ? "area_size_y" : "area_size_x") + "\"; give both or neither");
        accepted = false;
    }
    return accepted;
}

// One sensor object; position counts from 1. Adds its id to ids when it has a valid one.
bool sensorAccepted(const Json& sensor, size_t position, uint32_t pv, const CheckScope& scope,
                    const KeyTable& keys, std::set<int64_t>& ids, int64_t count) {
    const std::string at = "the sensor at position " + std::to_string(position) + " of \"sensors\"";
    if (!sensor.is_object()) {
        refuse(at + " is " + described(sensor) + "; accepted is a sensor object");
        return false;
    }
    // The conversion needs an object, which the test above ensures. It gives the sensor the same
    // map type as the controller's values, so membersAccepted serves both.
    const ParamRecord::Map members = sensor.get<ParamRecord::Map>();
    int64_t id = 0;
    const auto idMember = members.find("id");
    // The id is read here besides its table check because it decides how refusals name the sensor:
    // "sensor 2" when valid, the position in the list otherwise.
    const bool idValid =
        idMember != members.end() && wholeNumber(idMember->second, id) && id >= 1 && id <= 6;
    const std::string owner = idValid ? "sensor " + std::to_string(id) + " " : at + " ";
    std::set<std::string> missing;
    bool accepted = membersAccepted(members, keys.sensor, pv, scope, owner, missing);
    if (missing.count("id") != 0 || missing.count("group") != 0) {
        Logger::instance().log(0, "Sensor has invalid group or id");
    }
    // Each count is 0 or 1, so the sum is how many of the missing keys are "id" or "group". Those
    // two alone give 2 > 2 and no line; "id" and some other key give 2 > 1 and this line too.
    if (missing.size() > missing.count("id") + missing.count("group")) {
        Logger::instance().log(0, "Sensor has invalid parameters or id");
    }
    for (const ConfigurationKey& key : keys.sensor) {
        if (missing.count(key.name) != 0) {
            refuse((idValid ? "sensor " + std::to_string(id) : at) + " has no \"" + key.name +
                   "\"" + requiredFrom(key));
            accepted = false;
        }
    }
    // Without a valid id there is nothing to compare in the two tests below.
    if (!idValid) {
        return false;
    }
    // One call both records the id and finds a duplicate. An id is recorded even when the sensor
    // was refused for something else, so a later sensor repeating it is still noticed.
    if (!ids.insert(id).second) {
        refuse("two sensors have \"id\" " + std::to_string(id));
        accepted = false;
    }
    // The controller lists its sensors as ids 1 to num_sensors; a sensor beyond them would be
    // written where no read shows it.
    if (count >= 0 && id > count) {
        refuse("sensor " + std::to_string(id) + " is beyond \"num_sensors\" " +
               std::to_string(count) + ": the sensors' ids are 1 to \"num_sensors\"");
        accepted = false;
    }
    return accepted;
}

}  // namespace

// Three findings end the check at once, because what follows rests on them: an invalid version, no
// array of sensors, and more than 6 of them. Other faults only clear accepted, and the check goes
// on.
bool checkConfiguration(const SystemConfiguration& c, const CheckScope& scope,
                        const KeyTable& keys) {
    // The version decides what is required and written: it is judged first.
    const ConfigurationKey* pvKey = keys.findController("param_vers");
    // An absent version is not refused here; getParamVers then supplies the one to check against.
    // The table must hold "param_vers", as its entry judges the value.
    const Json* pvValue = c.find("param_vers");
    if (pvValue != nullptr && !valueAccepted(*pvKey, *pvValue, "")) {
        return false;
    }
    const uint32_t pv = c.getParamVers();
    bool accepted = true;
    // Only a version above the controller's is refused here. A lower one may pass, and
    // notWrittenAccepted then holds its members against the controller's version.
    if (scope.controllerPvKnown && pv > scope.controllerPv) {
        refuse("\"param_vers\" is " + std::to_string(pv) +
               ", but the controller's parameters version is " +
               std::to_string(scope.controllerPv) + ": it cannot hold what this version writes");
        accepted = false;
    }
    // The call stands left of && so that it runs, and logs, even when accepted is already false.
    // The sensor loop below does the same.
    accepted = controllerAccepted(c, pv, scope, keys) && accepted;

    const Json* list = c.find("sensors");
    if (list == nullptr || !list->is_array()) {
        return false;  // said above
    }
    // With "num_sensors" absent this stays -1, which turns off the test in sensorAccepted for ids
    // beyond the count.
    int64_t count = -1;
    const Json* countValue = c.find("num_sensors");
    if (countValue != nullptr && wholeNumber(*countValue, count) &&
        count != static_cast<int64_t>(list->size())) {
        Logger::instance().log(0, "Number of sensors mismatch");
        refuse("\"num_sensors\" is " + std::to_string(count) + ", but \"sensors\" lists " +
               std::to_string(list->size()));
        accepted = false;
    }
    // Returning here means that the sensors of too long a list get no refusals of their own.
    if (list->size() > 6) {
        refuse("\"sensors\" lists " + std::to_string(list->size()) +
               " sensors; the controller holds at most 6");
        return false;
    }
    std::set<int64_t> ids;
    for (size_t i = 0; i < list->size(); ++i) {
        accepted = sensorAccepted((*list)[i], i + 1, pv, scope, keys, ids, count) && accepted;
    }
    return accepted;
}

// A version-0 read reports the default below a member's version, which a pre-production
// controller's own saved file holds; a sensor's revisions are its own firmware's.
std::string versionDecidedMember(const SystemConfiguration& c, const KeyTable& keys) {
    // Gives the quoted name of the first key, in table order, that depends on a version, or an
    // empty text when there is none. The flag tells the controller's table from a sensor's, whose
    // revisions do not count by themselves.
    const auto versioned = [](const std::vector<ConfigurationKey>& list, const nlohmann::json& o,
                              bool controller) -> std::string {
        for (const ConfigurationKey& key : list) {
            const std::string name = key.name;
            const auto it = o.find(name);
            if (it == o.end()) {
                continue;
            }
            const bool revision = name == "firmware_vers" || name == "hardware_vers";
            // A version of 0 is a pre-production controller's.
            if ((name == "param_vers" && *it != 0) ||
                (controller && revision && *it != "pre-production")) {
                return "\"" + name + "\"";
            }
            if (key.fromPv == 0) {
                continue;
            }
            // A key with a fromPv above 0 is passed over only while it holds its default. With a
            // below of 0 the number 0 passes, while 1, or a key without a default, returns the
            // name. The library compares numbers by value, so 0.0 counts as 0.
            const bool belowDefault =
                key.hasBelow &&
                (key.kind == KeyKind::Flag ? *it == nlohmann::json(key.below != 0)
                                           : it->is_number() && *it == nlohmann::json(key.below));
            if (!belowDefault) {
                return "\"" + name + "\"";
            }
        }
        return "";
    };
    nlohmann::json o;
    c.toJson(o, keys);
    // The controller's members are judged first, so a sensor is named only when none of them
    // depends on a version.
    std::string member = versioned(keys.controller, o, true);
    if (!member.empty()) {
        return member;
    }
    // A configuration without "sensors" yields an empty array here, and the loop is skipped.
    for (const nlohmann::json& sensor : o.value("sensors", nlohmann::json::array())) {
        member = versioned(keys.sensor, sensor, false);
        if (!member.empty()) {
            // The id is written as JSON: id 2 gives "sensor 2" before the member's name, and a
            // sensor without an id gives "sensor null".
            return "sensor " + sensor.value("id", nlohmann::json()).dump() + " " + member;
        }
    }
    return "";
}

}  // namespace srx
