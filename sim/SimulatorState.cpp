// The simulator's state file: the devices' state and the link's behaviour, kept as JSON between
// runs of the program.
#include "sim/SimulatorState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "util/Digest.h"
#include "util/JsonText.h"
#include "util/RegularFile.h"
#include "util/ReplacingFile.h"

namespace srx {
namespace sim {

namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;
using C = CommandCode;

// formatSimulatorState writes this number and readState refuses a different one. A file without
// the member is accepted, so a hand-written file may leave it out. Raising the number makes state
// files saved earlier unreadable unless readState learns to take both.
constexpr int kFormat = 1;
constexpr uint32_t kLatestParametersVersion = 5;
// These two limits are in milliseconds: one minute for the link's latency, ten minutes for a late
// reply.
constexpr uint64_t kMaxLinkLatencyMs = 60000;
constexpr uint64_t kMaxLateByMs = 600000;
// 64 MiB, or 67108864 bytes. loadSimulatorState hands it to the file reader and quotes it in the
// message when reading is refused.
constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
constexpr size_t kPasswordCapacity = 47;  // what the controller keeps of a password
constexpr size_t kLogNameLength = 24;
// Every request looks through the fault rules: keep the lists a person would write.
constexpr size_t kMaxFaultRules = 256;
// Together with kMaxFaultRules this bounds what one state file can load: readState calls addFault
// once per listed occurrence, so at most 256 * 1024 = 262144 times.
constexpr size_t kMaxOccurrences = 1024;
constexpr size_t kMaxMovements = 256;
constexpr uint64_t kMaxMovementMs = 3600000;  // an hour: beyond any walk test
constexpr size_t kMaxUsbFaultRules = 256;
constexpr uint64_t kMaxUsbDelayMs = 600000;
constexpr uint32_t kFramePacketBytes = 56;  // what a bulk IN packet of the bridge carries
constexpr size_t kMaxSerialLength = 31;

// One word of the state file and the number it stands for. The value is one byte, so an enumerator
// put in such a table must fit in 0 to 255.
struct Named {
    const char* name;
    uint8_t value;
};

// The file's word for a command code, used in both directions: valueOf on reading, nameOf on
// writing. Renaming an entry makes files saved with the old word fail to load. The values have
// gaps (7 is followed by 10), so lookups compare values and cannot index by code.
const Named kCommands[] = {
    {"get_variable", 1},
    {"set_variable", 2},
    {"commit", 3},
    {"set_node_id", 4},
    {"reset_node_ids", 5},
    {"diagnostic_log_start", 6},
    {"diagnostic_log_next", 7},
    {"format_logs", 10},
    {"set_defaults", 11},
    {"inject_fault", 12},
    {"set_serial_number", 13},
    {"get_serial_number", 14},
    {"configuration_log_start", 15},
    {"configuration_log_next", 16},
    {"boot_get", 17},
    {"boot_set", 18},
    {"verify_password", 19},
    {"set_password", 20},
    {"get_random", 21},
    {"get_session_state", 22},
    {"set_sensor_variable", 23},
    {"get_sensor_variable", 24},
    {"get_revision", 25},
    {"get_system_status", 26},
    {"get_parameters_revision", 27},
    {"blink_led", 28},
    {"get_alarm_status", 29},
    {"fix_angle", 30},
    {"set_sensor_defaults", 31},
    {"validation_readout", 32},
    {"get_muting", 33},
};

// Words for the faults a rule can inject into the command link. The message in readFault spells
// the same words out by hand, so a kind added here has to be added there too.
const Named kFaultKinds[] = {
    {"lost_request", static_cast<uint8_t>(Fault::LostRequest)},
    {"no_reply", static_cast<uint8_t>(Fault::NoReply)},
    {"corrupted_crc", static_cast<uint8_t>(Fault::CorruptCrc)},
    {"stale_sequence", static_cast<uint8_t>(Fault::StaleSequence)},
    {"wrong_reply_code", static_cast<uint8_t>(Fault::WrongReplyCode)},
    {"wrong_echo", static_cast<uint8_t>(Fault::WrongEcho)},
    {"late_reply", static_cast<uint8_t>(Fault::Late)},
    {"zero_reads", static_cast<uint8_t>(Fault::ZeroReads)},
};

// The position of a word is its UsbFaultRule::Kind: readUsbFault casts the index to the
// enumeration and usbFaultState indexes with the enumerator. Keep both in the same order, or a
// saved rule names another fault. "late_bulk_in", for example, sits at index 3.
const char* const kUsbFaultKinds[] = {"stall_control", "stall_bulk_out", "stall_bulk_in",
                                      "late_bulk_in",  "short_bulk_in",  "disconnect"};

// A linear search by value, with the table's length deduced from the array. The result points to a
// string literal, so the caller has nothing to free.
template <size_t N>
const char* nameOf(const Named (&table)[N], uint8_t value) {
    for (const Named& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    // No entry has this value; the caller gets null and not a word.
    return nullptr;
}

// The reverse of nameOf. The comparison is exact, so "Commit" does not match "commit", and on a
// miss value keeps what the caller put in it.
template <size_t N>
bool valueOf(const Named (&table)[N], const std::string& name, uint8_t& value) {
    for (const Named& entry : table) {
        if (name == entry.name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

// ---- Reading, member by member. Every check names the member by its path in the file. ----

std::string join(const std::string& path, const std::string& name) {
    // At the root the path is empty and the name stands alone, without a leading dot. Deeper down
    // the parts add up, as in "controller.bootloader.stage"; array elements are appended by the
    // callers as "[2]".
    return path.empty() ? name : path + "." + name;
}

// Returns false so that a reader can report and leave in one statement, "return fail(...)". It
// overwrites error, so a caller that fails again after a helper has failed replaces the helper's
// message with its own.
bool fail(std::string& error, const std::string& path, const std::string& what) {
    error = "member \"" + path + "\" " + what;
    return false;
}

// The right side of the || runs when the test fails, and fail yields false, so the result is the
// answer and error is touched on refusal alone.
bool isObject(const json& value, const std::string& path, std::string& error) {
    return value.is_object() || fail(error, path, "must be an object");
}

bool isArray(const json& value, const std::string& path, std::string& error) {
    return value.is_array() || fail(error, path, "must be an array");
}

// Refuses a member that is not in names, so that a misspelt one is reported and not silently
// replaced by its default. Being a template, it takes a fixed initializer list as well as a vector
// built at run time, as readUsbFault and readCounters need.
template <typename Names>
bool onlyMembersOf(const json& object, const std::string& path, const Names& names,
                   std::string& error) {
    for (const auto& item : object.items()) {
        bool known = false;
        for (const char* name : names) {
            // std::string compared with a C string compares the characters, so the names may come
            // from different literals.
            known = known || item.key() == name;
        }
        if (!known) {
            return fail(error, join(path, item.key()), "is not a member this file can have");
        }
    }
    return true;
}

// A braced list in a call cannot deduce the template parameter of onlyMembersOf. This wrapper
// fixes the type so that callers can write the names in place.
bool onlyMembers(const json& object, const std::string& path,
                 std::initializer_list<const char*> names, std::string& error) {
    return onlyMembersOf(object, path, names, error);
}

// The one check behind the numbers of the file. It accepts JSON integers: 5 passes, while 5.0, "5"
// and true are refused with the range in the message. A number too large for 64 bits is parsed as
// floating point and is refused as well. out is written on success alone.
bool wholeNumber(const json& value, const std::string& path, int64_t min, uint64_t max,
                 std::string& error, uint64_t& out) {
    const std::string range =
        "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    // The parser stores a number without a minus sign as unsigned, so this branch sees the whole
    // range up to UINT64_MAX.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        // min is cast only when it is positive. Cast unconditionally, INT64_MIN would become 2^63,
        // and an ordinary time such as 1764547200 would count as too small.
        if (n > max || (min > 0 && n < static_cast<uint64_t>(min))) {
            return fail(error, path, range);
        }
        out = n;
        return true;
    }
    if (value.is_number_integer()) {  // negative
        const int64_t n = value.get<int64_t>();
        if (n < min) {
            return fail(error, path, range);
        }
        // A negative number travels through the unsigned result in two's complement: -1 leaves as
        // 2^64 - 1, and a caller that passed a negative min casts it back to int64_t to get -1
        // again.
        out = static_cast<uint64_t>(n);
        return true;
    }
    return fail(error, path, range);
}

// Reads an optional number. An absent member is a success and leaves out alone, which is how
// defaults survive: the caller fills the field first, then calls this. max must fit in T, because
// the value is narrowed by a cast after the check.
template <typename T>
bool readNumber(const json& object, const std::string& path, const char* name, T& out, uint64_t max,
                std::string& error) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return true;
    }
    uint64_t n = 0;
    if (!wholeNumber(*it, join(path, name), 0, max, error, n)) {
        return false;
    }
    out = static_cast<T>(n);
    return true;
}

// Optional like readNumber: absent keeps the value out already has. 0 and 1 are refused, as JSON
// has its own true and false.
bool readBool(const json& object, const std::string& path, const char* name, bool& out,
              std::string& error) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return true;
    }
    if (!it->is_boolean()) {
        return fail(error, join(path, name), "must be true or false");
    }
    out = it->get<bool>();
    return true;
}

// Declared ahead of its definition because readText decodes its hex form with it.
bool readHex(const json& value, const std::string& path, uint8_t* out, size_t length,
             std::string& error);

// Bytes the host sent (a password, a PC name): a text, or {"hex": "..."} for bytes that are not
// UTF-8, which a JSON text cannot carry unchanged.
bool readText(const json& value, const std::string& path, size_t maxBytes, std::string& out,
              std::string& error) {
    const std::string what = "must be a text of at most " + std::to_string(maxBytes) +
                             " bytes, or {\"hex\": \"...\"} for bytes that are not UTF-8";
    if (value.is_string()) {
        // The limit counts bytes of UTF-8, not characters: a text of 24 letters "é" has 48 bytes
        // and does not fit in the 47 of a password.
        if (value.get_ref<const std::string&>().size() > maxBytes) {
            return fail(error, path, what);
        }
        out = value.get<std::string>();
        return true;
    }
    // The object form must hold "hex" and nothing else, with an even number of digits. The length
    // is tested before the buffer is made: for 47 bytes at most 94 digits pass.
    if (!value.is_object() || value.size() != 1 || !value.contains("hex") ||
        !value["hex"].is_string() || value["hex"].get_ref<const std::string&>().size() % 2 != 0 ||
        value["hex"].get_ref<const std::string&>().size() > 2 * maxBytes) {
        return fail(error, path, what);
    }
    // Decoded into a local string, since readHex writes as it goes; out changes once the last
    // digit has proved valid.
    std::string bytes(value["hex"].get_ref<const std::string&>().size() / 2, '\0');
    if (!readHex(value["hex"], join(path, "hex"), reinterpret_cast<uint8_t*>(&bytes[0]),
                 bytes.size(), error)) {
        return false;
    }
    out = bytes;
    return true;
}

// Wants exactly 2 * length digits, in either case. Bytes are stored one by one, so a wrong digit
// halfway leaves the earlier bytes written; callers pass a local buffer and copy it after success.
bool readHex(const json& value, const std::string& path, uint8_t* out, size_t length,
             std::string& error) {
    const std::string what = "must be " + std::to_string(2 * length) + " hexadecimal digits";
    if (!value.is_string() || value.get_ref<const std::string&>().size() != 2 * length) {
        return fail(error, path, what);
    }
    const std::string& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < length; ++i) {
        unsigned byte = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = text[2 * i + k];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return fail(error, path, what);
            }
            // The first digit of a pair is the high half: "a7" gives 10, then 10 * 16 + 7 = 167.
            byte = byte * 16 + digit;
        }
        out[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// {"<index>": value, ...} with indices 0..255 written in decimal.
bool readIndexMap(const json& object, const std::string& path, const char* name,
                  std::map<uint8_t, uint32_t>& out, std::string& error) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return true;
    }
    const std::string here = join(path, name);
    if (!isObject(*it, here, error)) {
        return false;
    }
    // Collected apart and assigned at the end, so a bad entry leaves out as it was. The assignment
    // replaces the whole map: a file that gives "variables" with one index drops the default ones,
    // while a file without the member keeps them.
    std::map<uint8_t, uint32_t> map;
    for (const auto& item : it->items()) {
        const std::string& key = item.key();
        // The tests run from left to right, so std::stoul sees one to three digits and cannot
        // throw. "7" and "255" pass; "256", "-1" and "07" do not. Refusing leading zeros gives an
        // index a single spelling, so two keys cannot land on the same entry.
        const bool digits = !key.empty() && key.size() <= 3 &&
                            key.find_first_not_of("0123456789") == std::string::npos &&
                            (key.size() == 1 || key[0] != '0') && std::stoul(key) <= 255;
        if (!digits) {
            return fail(error, join(here, key), "is not an index from 0 to 255");
        }
        uint64_t value = 0;
        if (!wholeNumber(item.value(), join(here, key), 0, UINT32_MAX, error, value)) {
            return false;
        }
        map[static_cast<uint8_t>(std::stoul(key))] = static_cast<uint32_t>(value);
    }
    out = map;
    return true;
}

// Fills one fault rule from its object. "command" and "kind" are required; the members allowed
// beside them depend on the kind, so the kind is settled before late_by_ms and reply_code are
// looked at.
bool readFault(const json& value, const std::string& path, FaultRule& rule, std::string& error) {
    if (!isObject(value, path, error) ||
        !onlyMembers(value, path, {"command", "occurrences", "kind", "late_by_ms", "reply_code"},
                     error)) {
        return false;
    }
    const auto command = value.find("command");
    uint8_t code = 0;
    // The order of the tests matters: the iterator is compared with end() before it is used, and
    // the type is checked before get<std::string>(), which throws on a value that is not a text.
    if (command == value.end() || !command->is_string() ||
        !valueOf(kCommands, command->get<std::string>(), code)) {
        return fail(error, join(path, "command"),
                    "must name a command, such as \"get_variable\" or \"commit\"");
    }
    rule.code = static_cast<CommandCode>(code);

    const auto kind = value.find("kind");
    uint8_t fault = 0;
    if (kind == value.end() || !kind->is_string() ||
        !valueOf(kFaultKinds, kind->get<std::string>(), fault)) {
        return fail(error, join(path, "kind"),
                    "must be one of lost_request, no_reply, corrupted_crc, stale_sequence, "
                    "wrong_reply_code, wrong_echo, late_reply, zero_reads");
    }
    rule.spec.fault = static_cast<Fault>(fault);

    const auto occurrences = value.find("occurrences");
    rule.occurrences.clear();
    // An absent member and "all" both leave the vector empty, and empty is the mark for every
    // request, which readState and faultState rely on. That is why an empty list in the file is
    // refused below: it would turn into "all".
    if (occurrences == value.end() || (occurrences->is_string() && *occurrences == "all")) {
        // every request of the command
    } else if (occurrences->is_array() && !occurrences->empty() &&
               occurrences->size() <= kMaxOccurrences) {
        for (size_t i = 0; i < occurrences->size(); ++i) {
            uint64_t n = 0;
            // Counting starts at 1 because readState passes 0 to addFault for a rule without a
            // list; a 0 in the list would be taken for that. INT_MAX keeps the cast to int exact.
            if (!wholeNumber((*occurrences)[i],
                             join(path, "occurrences") + "[" + std::to_string(i) + "]", 1, INT_MAX,
                             error, n)) {
                return false;
            }
            rule.occurrences.push_back(static_cast<int>(n));
        }
    } else {
        return fail(error, join(path, "occurrences"),
                    "must be \"all\" or a list of at most " + std::to_string(kMaxOccurrences) +
                        " request numbers counted from 1");
    }

    const bool late = rule.spec.fault == Fault::Late;
    const bool wrongCode = rule.spec.fault == Fault::WrongReplyCode;
    // One comparison covers both mistakes: a late_reply without the member, and the member on
    // another kind. The message is chosen by which of the two it was.
    if (value.contains("late_by_ms") != late) {
        return fail(error, join(path, "late_by_ms"),
                    late ? "must be given for a late_reply" : "belongs to a late_reply only");
    }
    if (value.contains("reply_code") && !wrongCode) {
        return fail(error, join(path, "reply_code"), "belongs to a wrong_reply_code only");
    }
    if (late) {
        uint64_t ms = 0;
        if (!wholeNumber(value["late_by_ms"], join(path, "late_by_ms"), 1, kMaxLateByMs, error,
                         ms)) {
            return false;
        }
        rule.spec.lateByMs = static_cast<uint32_t>(ms);
    }
    rule.spec.replyCode = 1;  // no reply code the host accepts for a normal answer
    // reply_code is optional, so the default set just above holds when the member is absent.
    return readNumber(value, path, "reply_code", rule.spec.replyCode, 255, error);
}

// {"kind": "short_bulk_in", "transfer": 4, "bytes": 20}: the 4th bulk IN packet carries only its
// first 20 bytes. Each kind takes its own members, and only those.
bool readUsbFault(const json& value, const std::string& path, UsbFaultRule& rule,
                  std::string& error) {
    if (!isObject(value, path, error)) {
        return false;
    }
    const auto kind = value.find("kind");
    size_t k = 0;
    // Steps over the words until one equals the member. If "kind" is missing or is not a text, no
    // word can match, and k runs to the end like an unknown word does.
    while (k < std::size(kUsbFaultKinds) &&
           (kind == value.end() || !kind->is_string() || *kind != kUsbFaultKinds[k])) {
        ++k;
    }
    if (k == std::size(kUsbFaultKinds)) {
        return fail(error, join(path, "kind"),
                    "must be one of stall_control, stall_bulk_out, stall_bulk_in, late_bulk_in, "
                    "short_bulk_in, disconnect");
    }
    // Starts from a fresh rule, so members that do not belong to this kind hold their initial
    // values whatever the caller passed in.
    rule = UsbFaultRule();
    rule.kind = static_cast<UsbFaultRule::Kind>(k);
    const bool disconnect = rule.kind == UsbFaultRule::Kind::Disconnect;
    const bool late = rule.kind == UsbFaultRule::Kind::LateBulkIn;
    const bool cut = rule.kind == UsbFaultRule::Kind::ShortBulkIn;
    // A disconnect counts transfers of all kinds together, the others count transfers of their own
    // kind, hence two names for the number. Both end up in rule.transfer, and usbFaultState picks
    // the name again from the kind.
    const char* counted = disconnect ? "after_transfers" : "transfer";
    std::vector<const char*> names = {"kind", counted};
    if (late) {
        names.push_back("late_by_ms");
    }
    if (cut) {
        names.push_back("bytes");
    }
    if (disconnect) {
        names.push_back("back_after_ms");
    }
    // Checked after the kind is known, since the kind decides the names: "bytes" is accepted
    // beside short_bulk_in and refused beside stall_bulk_in.
    if (!onlyMembersOf(value, path, names, error)) {
        return false;
    }
    uint64_t n = 0;
    // The contains test has to come first: value is const, and operator[] on a const object
    // requires the key to exist. The message below replaces the one from wholeNumber, so that a
    // missing and a wrong number read alike.
    if (!value.contains(counted) ||
        !wholeNumber(value[counted], join(path, counted), 1, INT_MAX, error, n)) {
        return fail(error, join(path, counted),
                    std::string("must be given, a whole number from 1 to ") +
                        std::to_string(INT_MAX) +
                        (disconnect ? " (transfers of any kind before the bridge is unplugged)"
                                    : " (the transfer of its kind it hits, counted from 1)"));
    }
    rule.transfer = static_cast<uint32_t>(n);
    if (late) {
        if (!value.contains("late_by_ms") ||
            !wholeNumber(value["late_by_ms"], join(path, "late_by_ms"), 1, kMaxUsbDelayMs, error,
                         n)) {
            return fail(
                error, join(path, "late_by_ms"),
                "must be given, a whole number from 1 to " + std::to_string(kMaxUsbDelayMs));
        }
        rule.lateByMs = static_cast<uint32_t>(n);
    }
    if (cut) {
        // A packet of the whole frame would be no part; 0 is a zero-length packet.
        if (!value.contains("bytes") ||
            !wholeNumber(value["bytes"], join(path, "bytes"), 0, kFramePacketBytes - 1, error, n)) {
            return fail(
                error, join(path, "bytes"),
                "must be given, a whole number from 0 to " + std::to_string(kFramePacketBytes - 1));
        }
        rule.bytes = static_cast<uint32_t>(n);
    }
    // Optional. 0 is a valid delay and differs from leaving the member out; usbFaultState treats a
    // negative backAfterMs as absent and writes nothing for it.
    if (disconnect && value.contains("back_after_ms")) {
        if (!wholeNumber(value["back_after_ms"], join(path, "back_after_ms"), 0, kMaxUsbDelayMs,
                         error, n)) {
            return false;
        }
        rule.backAfterMs = static_cast<int64_t>(n);
    }
    return true;
}

// {"serial": "EMU0001"}: what the bridge answers as its USB serial number. Kept to what a
// technician types after -bridge and a listing shows unquoted.
bool readBridge(const json& value, std::string& serial, std::string& error) {
    const std::string path = "bridge";
    if (!isObject(value, path, error) || !onlyMembers(value, path, {"serial"}, error)) {
        return false;
    }
    const auto it = value.find("serial");
    if (it == value.end()) {
        return true;
    }
    const std::string what =
        "must be 1 to " + std::to_string(kMaxSerialLength) + " letters, digits, '-', '_' or '.'";
    if (!it->is_string()) {
        return fail(error, join(path, "serial"), what);
    }
    const std::string& text = it->get_ref<const std::string&>();
    // The allowed set is plain ASCII, so the 31 bytes are 31 characters and the serial can be
    // written back as an ordinary JSON text.
    if (text.empty() || text.size() > kMaxSerialLength ||
        text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.") !=
            std::string::npos) {
        return fail(error, join(path, "serial"), what);
    }
    serial = text;
    return true;
}

// {"node": 2, "from_ms": 3000, "for_ms": 1500}: sensor 2 sees movement from 3 s to 4.5 s into
// each run.
bool readMovement(const json& value, const std::string& path,
                  SimulatedController::Movement& movement, std::string& error) {
    if (!isObject(value, path, error) ||
        !onlyMembers(value, path, {"node", "from_ms", "for_ms"}, error)) {
        return false;
    }
    // from keeps its 0 when "from_ms" is absent, so a movement without it begins with the run.
    // "node" and "for_ms" are required, and a length of 0 is refused.
    uint64_t node = 0, from = 0, length = 0;
    if (!value.contains("node") ||
        !wholeNumber(value["node"], join(path, "node"), 1, 6, error, node)) {
        return fail(error, join(path, "node"), "must be a node ID from 1 to 6");
    }
    if (!value.contains("for_ms") ||
        !wholeNumber(value["for_ms"], join(path, "for_ms"), 1, kMaxMovementMs, error, length)) {
        return fail(error, join(path, "for_ms"),
                    "must be a whole number from 1 to " + std::to_string(kMaxMovementMs));
    }
    if (value.contains("from_ms") &&
        !wholeNumber(value["from_ms"], join(path, "from_ms"), 0, kMaxMovementMs, error, from)) {
        return false;
    }
    movement.node = static_cast<uint8_t>(node);
    movement.fromMs = static_cast<uint32_t>(from);
    movement.forMs = static_cast<uint32_t>(length);
    return true;
}

// Reads the digest of the flash contents. null is the form bootloaderState writes when the digest
// covers 0 bytes; an object must cover at least 32, so the two forms do not overlap.
bool readFlash(const json& value, const std::string& path, SimulatedBootloader::FlashDigest& out,
               std::string& error) {
    if (value.is_null()) {
        out = SimulatedBootloader::FlashDigest();
        return true;
    }
    if (!isObject(value, path, error) || !onlyMembers(value, path, {"bytes", "sha256"}, error)) {
        return false;
    }
    SimulatedBootloader::FlashDigest digest;
    uint64_t bytes = 0;
    if (!value.contains("bytes") ||
        !wholeNumber(value["bytes"], join(path, "bytes"), 32, SimulatedBootloader::kFlashSize,
                     error, bytes) ||
        bytes % 32 != 0) {
        return fail(error, join(path, "bytes"),
                    "must be a multiple of 32 from 32 to " +
                        std::to_string(SimulatedBootloader::kFlashSize));
    }
    Sha256Digest sum{};
    if (!value.contains("sha256") ||
        !readHex(value["sha256"], join(path, "sha256"), sum.data(), sum.size(), error)) {
        return fail(error, join(path, "sha256"), "must be 64 hexadecimal digits");
    }
    digest.bytes = static_cast<uint32_t>(bytes);
    // Decoded and encoded again, so the stored text has the form hexString gives, whichever letter
    // case the file used.
    digest.sha256 = hexString(sum.data(), sum.size());
    out = digest;
    return true;
}

// Shared by the controller and the sensors; parent goes into the messages to tell them apart. The
// plain fields are written into the device while reading, so a failure further on leaves it partly
// changed, which parseSimulatorState allows for with its scratch controller.
bool readBootloader(const json& object, const std::string& parent, SimulatedBootloader& device,
                    std::string& error) {
    const auto it = object.find("bootloader");
    if (it == object.end()) {
        return true;
    }
    const std::string path = join(parent, "bootloader");
    const json& value = *it;
    if (!isObject(value, path, error) ||
        !onlyMembers(value, path,
                     {"version_major", "version_minor", "in_bootloader", "stage", "forces",
                      "restarts", "programmed_blocks", "flash"},
                     error)) {
        return false;
    }
    // These three are set through restore methods and not as fields. Starting from the device's
    // present values lets an absent member keep its value, and the restore calls run after the
    // last check has passed.
    bool inBootloader = device.inBootloader();
    uint8_t stage = device.stage();
    SimulatedBootloader::FlashDigest flash = device.flashDigest();
    if (!readNumber(value, path, "version_major", device.versionMajor, UINT16_MAX, error) ||
        !readNumber(value, path, "version_minor", device.versionMinor, UINT32_MAX, error) ||
        !readBool(value, path, "in_bootloader", inBootloader, error) ||
        !readNumber(value, path, "stage", stage, 255, error) ||
        !readNumber(value, path, "forces", device.forces, INT_MAX, error) ||
        !readNumber(value, path, "restarts", device.restarts, INT_MAX, error) ||
        !readNumber(value, path, "programmed_blocks", device.programmedBlocks, INT_MAX, error) ||
        (value.contains("flash") &&
         !readFlash(value["flash"], join(path, "flash"), flash, error))) {
        return false;
    }
    device.restoreStage(inBootloader, stage);
    device.restoreFlashDigest(flash);
    return true;
}

// Reads the whole log or none of it: records gather in a local vector that replaces out at the
// end. An empty array therefore empties the log, while leaving the member out of the controller
// keeps the default records. Members missing in a record keep the initial values of EventEntry.
bool readEventLog(const json& value, const std::string& path,
                  std::vector<SimulatedController::EventEntry>& out, std::string& error) {
    if (!isArray(value, path, error)) {
        return false;
    }
    if (value.size() > SimulatedController::kEventLogCapacity) {
        return fail(error, path,
                    "must list at most " + std::to_string(SimulatedController::kEventLogCapacity) +
                        " records (what one download reads)");
    }
    std::vector<SimulatedController::EventEntry> log;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string here = path + "[" + std::to_string(i) + "]";
        const json& e = value[i];
        SimulatedController::EventEntry entry;
        if (!isObject(e, here, error) ||
            !onlyMembers(e, here, {"timestamp", "node", "category", "detail"}, error) ||
            !readNumber(e, here, "timestamp", entry.timestamp, UINT32_MAX, error) ||
            !readNumber(e, here, "node", entry.node, 255, error) ||
            !readNumber(e, here, "category", entry.category, 255, error) ||
            !readNumber(e, here, "detail", entry.detail, UINT16_MAX, error)) {
            return false;
        }
        log.push_back(entry);
    }
    out = log;
    return true;
}

// Works like readEventLog, with a time that may be negative and a name that may hold bytes outside
// UTF-8.
bool readConfigurationLog(const json& value, const std::string& path,
                          std::vector<SimulatedController::ConfigLogEntry>& out,
                          std::string& error) {
    if (!isArray(value, path, error)) {
        return false;
    }
    if (value.size() > SimulatedController::kConfigurationLogCapacity) {
        return fail(error, path,
                    "must list at most " +
                        std::to_string(SimulatedController::kConfigurationLogCapacity) +
                        " records (what one download reads)");
    }
    std::vector<SimulatedController::ConfigLogEntry> log;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string here = path + "[" + std::to_string(i) + "]";
        const json& e = value[i];
        SimulatedController::ConfigLogEntry entry;
        uint64_t time = 0;
        if (!isObject(e, here, error) || !onlyMembers(e, here, {"time", "hash", "name"}, error) ||
            (e.contains("time") &&
             !wholeNumber(e["time"], join(here, "time"), INT64_MIN, INT64_MAX, error, time)) ||
            (e.contains("hash") && !readHex(e["hash"], join(here, "hash"), entry.hash.data(),
                                            entry.hash.size(), error)) ||
            (e.contains("name") &&
             !readText(e["name"], join(here, "name"), kLogNameLength, entry.name, error))) {
            return false;
        }
        entry.time = static_cast<int64_t>(time);
        log.push_back(entry);
    }
    out = log;
    return true;
}

// The list of names and addresses serves twice: first as the set of members allowed, then as the
// places to store them. A new counter therefore needs one more pair in the caller's list here, and
// its line where the state is written.
bool readCounters(const json& object, const std::string& parent,
                  std::initializer_list<std::pair<const char*, int*>> counters,
                  std::string& error) {
    const auto it = object.find("counters");
    if (it == object.end()) {
        return true;
    }
    const std::string path = join(parent, "counters");
    if (!isObject(*it, path, error)) {
        return false;
    }
    std::vector<const char*> names;
    for (const auto& counter : counters) {
        names.push_back(counter.first);
    }
    if (!onlyMembersOf(*it, path, names, error)) {
        return false;
    }
    // The pointers lead straight into the device, so counters before a bad one are already stored
    // when this returns false.
    for (const auto& counter : counters) {
        if (!readNumber(*it, path, counter.first, *counter.second, INT_MAX, error)) {
            return false;
        }
    }
    return true;
}

// Writes into c as it goes and stops at the first bad member, leaving the earlier ones applied.
// Call it on a controller that already holds its defaults, since absent members are left alone. A
// member added here needs its name in the list below and its line in controllerState, or a saved
// file would lose it or be refused.
bool readController(const json& value, SimulatedController& c, std::string& error) {
    const std::string path = "controller";
    if (!isObject(value, path, error) || !onlyMembers(value, path,
                                                      {"firmware_revision",
                                                       "hardware_revision",
                                                       "parameters_revision",
                                                       "answers_parameters_revision",
                                                       "status",
                                                       "alarm_word",
                                                       "variables",
                                                       "default_variables",
                                                       "muting",
                                                       "boot_variables",
                                                       "serial_numbers",
                                                       "password",
                                                       "session_open",
                                                       "session_idle_timeout_s",
                                                       "session_last_request",
                                                       "node_ids",
                                                       "injected_faults",
                                                       "counters",
                                                       "configuration_log",
                                                       "event_log",
                                                       "detection_bits",
                                                       "validation_distances",
                                                       "bootloader"},
                                                      error)) {
        return false;
    }
    // The || chain runs in order and ends at the first reader that returns false, whose message is
    // then in error. Each maximum is the largest value allowed: 86400 seconds is one day, and 0x3F
    // leaves the six lowest bits.
    if (!readNumber(value, path, "firmware_revision", c.firmwareRevision, UINT32_MAX, error) ||
        !readNumber(value, path, "hardware_revision", c.hardwareRevision, UINT32_MAX, error) ||
        !readNumber(value, path, "parameters_revision", c.parametersRevision, UINT32_MAX, error) ||
        !readBool(value, path, "answers_parameters_revision", c.answersParametersRevision, error) ||
        !readNumber(value, path, "status", c.controllerStatus, 255, error) ||
        !readNumber(value, path, "alarm_word", c.alarmWord, UINT32_MAX, error) ||
        !readIndexMap(value, path, "variables", c.variables, error) ||
        !readIndexMap(value, path, "default_variables", c.defaultVariables, error) ||
        !readIndexMap(value, path, "muting", c.muting, error) ||
        !readIndexMap(value, path, "boot_variables", c.bootVariables, error) ||
        !readIndexMap(value, path, "serial_numbers", c.serials, error) ||
        !readBool(value, path, "session_open", c.sessionOpen, error) ||
        !readNumber(value, path, "session_idle_timeout_s", c.sessionIdleTimeoutS, 86400, error) ||
        !readNumber(value, path, "session_last_request", c.lastRequestSeconds, INT64_MAX, error) ||
        !readNumber(value, path, "detection_bits", c.detectionBits, 0x3F, error) ||
        !readCounters(value, path,
                      {{"angle_fixes", &c.angleFixes},
                       {"defaults_restored", &c.defaultsRestored},
                       {"log_formats", &c.logFormats},
                       {"node_id_resets", &c.nodeIdResets}},
                      error) ||
        !readBootloader(value, path, c.controllerBootloader, error)) {
        return false;
    }
    // Three cases: absent keeps what the controller has, null means no password, and a text
    // defines one. An empty text is a defined password of length 0, which is why passwordDefined
    // is kept apart from the text.
    if (value.contains("password")) {
        const json& password = value["password"];
        if (password.is_null()) {
            c.passwordDefined = false;
            c.password.clear();
        } else if (readText(password, join(path, "password"), kPasswordCapacity, c.password,
                            error)) {
            c.passwordDefined = true;
        } else {
            return fail(error, join(path, "password"),
                        "must be null (no password defined), a text of at most " +
                            std::to_string(kPasswordCapacity) +
                            " bytes, or {\"hex\": \"...\"} for bytes that are not UTF-8");
        }
    }
    if (value.contains("node_ids")) {
        const std::string here = join(path, "node_ids");
        const json& ids = value["node_ids"];
        if (!isArray(ids, here, error)) {
            return false;
        }
        // The list replaces the previous one as a whole, with its order and repeated IDs kept,
        // after the last element has been checked.
        std::vector<uint8_t> assigned;
        for (size_t i = 0; i < ids.size(); ++i) {
            uint64_t id = 0;
            if (!wholeNumber(ids[i], here + "[" + std::to_string(i) + "]", 0, 255, error, id)) {
                return false;
            }
            assigned.push_back(static_cast<uint8_t>(id));
        }
        c.assignedNodeIds = assigned;
    }
    if (value.contains("injected_faults")) {
        const std::string here = join(path, "injected_faults");
        const json& list = value["injected_faults"];
        if (!isArray(list, here, error)) {
            return false;
        }
        // Pairs stay in file order, and an index may occur more than once. A member missing from
        // an item counts as 0.
        std::vector<std::pair<uint8_t, uint32_t>> injected;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string item = here + "[" + std::to_string(i) + "]";
            uint8_t index = 0;
            uint32_t faultValue = 0;
            if (!isObject(list[i], item, error) ||
                !onlyMembers(list[i], item, {"index", "value"}, error) ||
                !readNumber(list[i], item, "index", index, 255, error) ||
                !readNumber(list[i], item, "value", faultValue, UINT32_MAX, error)) {
                return false;
            }
            injected.emplace_back(index, faultValue);
        }
        c.injectedFaults = injected;
    }
    if (value.contains("validation_distances")) {
        const std::string here = join(path, "validation_distances");
        const json& list = value["validation_distances"];
        // The number of distances is fixed, so a shorter or longer list is refused and not padded.
        // The same message covers a value that is not an array.
        if (!isArray(list, here, error) || list.size() != c.validationDistances.size()) {
            return fail(error, here, "must be a list of 6 distances");
        }
        for (size_t i = 0; i < list.size(); ++i) {
            uint64_t d = 0;
            if (!wholeNumber(list[i], here + "[" + std::to_string(i) + "]", 0, UINT16_MAX, error,
                             d)) {
                return false;
            }
            c.validationDistances[i] = static_cast<uint16_t>(d);
        }
    }
    // Absent logs count as read. The && makes a bad configuration log end the reading before the
    // event log is tried.
    return (!value.contains("configuration_log") ||
            readConfigurationLog(value["configuration_log"], join(path, "configuration_log"),
                                 c.configurationLog, error)) &&
           (!value.contains("event_log") ||
            readEventLog(value["event_log"], join(path, "event_log"), c.eventLog, error));
}

// Applies the listed sensors on top of the defaults, so a file may name just the sensors that
// differ. Entries may come in any order, since the node ID inside decides the place.
bool readSensors(const json& value, SimulatedController& c, std::string& error) {
    const std::string path = "sensors";
    if (!isArray(value, path, error)) {
        return false;
    }
    // Indexed by the node ID itself; with IDs from 1 to 6, slot 0 stays unused.
    bool seen[7] = {};
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string here = path + "[" + std::to_string(i) + "]";
        const json& s = value[i];
        if (!isObject(s, here, error) ||
            !onlyMembers(s, here,
                         {"node", "assigned", "firmware_revision", "hardware_revision", "status",
                          "variables", "counters", "bootloader"},
                         error)) {
            return false;
        }
        uint64_t node = 0;
        if (!s.contains("node") || !wholeNumber(s["node"], join(here, "node"), 1, 6, error, node)) {
            return fail(error, join(here, "node"), "must be a node ID from 1 to 6");
        }
        // A second entry for a node would override part of the first without a word, so it is
        // refused.
        if (seen[node]) {
            return fail(error, join(here, "node"), "repeats node " + std::to_string(node));
        }
        seen[node] = true;
        // The range check above must come before this index. Sensors are stored by node ID but
        // their bootloaders from 0: node 3 uses sensors[3] and slaveBootloaders[2].
        SimulatedController::Sensor& sensor = c.sensors[node];
        if (!readBool(s, here, "assigned", sensor.assigned, error) ||
            !readNumber(s, here, "firmware_revision", sensor.firmwareRevision, UINT32_MAX, error) ||
            !readNumber(s, here, "hardware_revision", sensor.hardwareRevision, UINT32_MAX, error) ||
            !readNumber(s, here, "status", sensor.status, 255, error) ||
            !readIndexMap(s, here, "variables", sensor.variables, error) ||
            !readCounters(
                s, here,
                {{"blinks", &sensor.blinks}, {"defaults_restored", &sensor.defaultsRestored}},
                error) ||
            !readBootloader(s, here, c.slaveBootloaders[node - 1], error)) {
            return false;
        }
    }
    return true;
}

// Applies a whole document. settings is assigned at the very end, but c is changed from
// installDefaultSystem on, so after a failure c is a mixture and must be thrown away;
// parseSimulatorState runs this on a scratch controller for that reason.
bool readState(const json& root, SimulatedController& c, SimulatorSettings& settings,
               std::string& error) {
    if (!root.is_object()) {
        error = "must hold one JSON object";
        return false;
    }
    if (!onlyMembers(root, "",
                     {"format", "link_latency_ms", "faults", "movements", "bridge", "usb_faults",
                      "controller", "sensors"},
                     error)) {
        return false;
    }
    // Compared as a JSON value, so the text "1" is refused while the number 1 passes.
    if (root.contains("format") && root["format"] != kFormat) {
        return fail(error, "format", "must be " + std::to_string(kFormat));
    }
    // Defaults go in before the file is read because the readers skip absent members. After them
    // it would wipe what the file said.
    installDefaultSystem(c);
    // The link's settings gather here, apart from the caller's, and reach the controller once
    // everything else has been read.
    SimulatorSettings read;
    if (!readNumber(root, "", "link_latency_ms", read.linkLatencyMs, kMaxLinkLatencyMs, error)) {
        return false;
    }
    if (root.contains("faults")) {
        const json& faults = root["faults"];
        if (!isArray(faults, "faults", error)) {
            return false;
        }
        if (faults.size() > kMaxFaultRules) {
            return fail(error, "faults", "must list at most " + std::to_string(kMaxFaultRules));
        }
        for (size_t i = 0; i < faults.size(); ++i) {
            FaultRule rule;
            if (!readFault(faults[i], "faults[" + std::to_string(i) + "]", rule, error)) {
                return false;
            }
            read.faults.push_back(rule);
        }
    }
    if (root.contains("movements")) {
        const json& movements = root["movements"];
        if (!isArray(movements, "movements", error)) {
            return false;
        }
        if (movements.size() > kMaxMovements) {
            return fail(error, "movements", "must list at most " + std::to_string(kMaxMovements));
        }
        for (size_t i = 0; i < movements.size(); ++i) {
            SimulatedController::Movement movement;
            if (!readMovement(movements[i], "movements[" + std::to_string(i) + "]", movement,
                              error)) {
                return false;
            }
            read.movements.push_back(movement);
        }
    }
    if (root.contains("bridge") && !readBridge(root["bridge"], read.bridgeSerial, error)) {
        return false;
    }
    if (root.contains("usb_faults")) {
        const json& faults = root["usb_faults"];
        if (!isArray(faults, "usb_faults", error)) {
            return false;
        }
        if (faults.size() > kMaxUsbFaultRules) {
            return fail(error, "usb_faults",
                        "must list at most " + std::to_string(kMaxUsbFaultRules));
        }
        for (size_t i = 0; i < faults.size(); ++i) {
            UsbFaultRule rule;
            if (!readUsbFault(faults[i], "usb_faults[" + std::to_string(i) + "]", rule, error)) {
                return false;
            }
            read.usbFaults.push_back(rule);
        }
    }
    if ((root.contains("controller") && !readController(root["controller"], c, error)) ||
        (root.contains("sensors") && !readSensors(root["sensors"], c, error))) {
        return false;
    }
    c.replyLatencyMs = read.linkLatencyMs;
    c.movements = read.movements;
    // Turns rules into the controller's own form: "all" becomes one call with occurrence 0, a list
    // such as [1, 3] becomes two calls, with 1 and with 3. The rules also stay in settings, as
    // that is where formatSimulatorState takes them from.
    for (const FaultRule& rule : read.faults) {
        if (rule.occurrences.empty()) {
            c.addFault(rule.code, 0, rule.spec);
        }
        for (int occurrence : rule.occurrences) {
            c.addFault(rule.code, occurrence, rule.spec);
        }
    }
    settings = read;
    return true;
}

// ---- Writing. ----

Ordered bytesValue(const std::string& bytes) {
    try {
        (void)Ordered(bytes).dump();  // throws on bytes that are not UTF-8
        return Ordered(bytes);
    } catch (const Ordered::exception&) {
        return Ordered{
            {"hex", hexString(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())}};
    }
}

// Keys are plain decimal without leading zeros, the spelling readIndexMap demands. Starting from
// an explicit object makes an empty map come out as {} and not as null, which would be refused on
// reading.
Ordered indexMap(const std::map<uint8_t, uint32_t>& map) {
    Ordered object = Ordered::object();
    for (const auto& entry : map) {
        object[std::to_string(entry.first)] = entry.second;
    }
    return object;
}

// The names must match the list in readBootloader, which refuses any other. They appear in the
// file in the order of these lines, because ordered_json keeps insertion order.
Ordered bootloaderState(const SimulatedBootloader& device) {
    Ordered b;
    b["version_major"] = device.versionMajor;
    b["version_minor"] = device.versionMinor;
    b["in_bootloader"] = device.inBootloader();
    b["stage"] = device.stage();
    b["forces"] = device.forces;
    b["restarts"] = device.restarts;
    b["programmed_blocks"] = device.programmedBlocks;
    const SimulatedBootloader::FlashDigest flash = device.flashDigest();
    // A digest of no bytes is written as null, since readFlash takes no size below 32.
    if (flash.bytes == 0) {
        b["flash"] = nullptr;
    } else {
        b["flash"] = Ordered{{"bytes", flash.bytes}, {"sha256", flash.sha256}};
    }
    return b;
}

Ordered faultState(const FaultRule& rule) {
    Ordered f;
    f["command"] = nameOf(kCommands, static_cast<uint8_t>(rule.code));
    // An empty array would be refused by readFault, so the rule for every request is written as a
    // word.
    if (rule.occurrences.empty()) {
        f["occurrences"] = "all";
    } else {
        f["occurrences"] = rule.occurrences;
    }
    f["kind"] = nameOf(kFaultKinds, static_cast<uint8_t>(rule.spec.fault));
    // late_by_ms and reply_code are written just for the kind that owns them; readFault refuses
    // them beside another kind.
    if (rule.spec.fault == Fault::Late) {
        f["late_by_ms"] = rule.spec.lateByMs;
    }
    if (rule.spec.fault == Fault::WrongReplyCode) {
        f["reply_code"] = rule.spec.replyCode;
    }
    return f;
}

Ordered usbFaultState(const UsbFaultRule& rule) {
    Ordered f;
    f["kind"] = kUsbFaultKinds[static_cast<size_t>(rule.kind)];
    // Writes for a kind the members that readUsbFault allows with it, no more. There is no default
    // branch, so a compiler that warns about unhandled enumerators can point here when a kind is
    // added.
    switch (rule.kind) {
        case UsbFaultRule::Kind::Disconnect:
            f["after_transfers"] = rule.transfer;
            if (rule.backAfterMs >= 0) {
                f["back_after_ms"] = rule.backAfterMs;
            }
            break;
        case UsbFaultRule::Kind::LateBulkIn:
            f["transfer"] = rule.transfer;
            f["late_by_ms"] = rule.lateByMs;
            break;
        case UsbFaultRule::Kind::ShortBulkIn:
            f["transfer"] = rule.transfer;
            f["bytes"] = rule.bytes;
            break;
        case UsbFaultRule::Kind::StallControl:
        case UsbFaultRule::Kind::StallBulkOut:
        case UsbFaultRule::Kind::StallBulkIn:
            f["transfer"] = rule.transfer;
            break;
    }
    return f;
}

// Writes the controller's members in full, including those equal to the defaults, so a saved state
// does not shift when installDefaultSystem changes. The names must stay in step with the list in
// readController.
Ordered controllerState(const SimulatedController& c) {
    Ordered o;
    o["firmware_revision"] = c.firmwareRevision;
    o["hardware_revision"] = c.hardwareRevision;
    o["parameters_revision"] = c.parametersRevision;
    o["answers_parameters_revision"] = c.answersParametersRevision;
    o["status"] = c.controllerStatus;
    o["alarm_word"] = c.alarmWord;
    // passwordDefined decides, not the text: a defined but empty password is saved as "" and stays
    // defined after loading.
    o["password"] = c.passwordDefined ? bytesValue(c.password) : Ordered(nullptr);
    o["session_open"] = c.sessionOpen;
    o["session_idle_timeout_s"] = c.sessionIdleTimeoutS;
    o["session_last_request"] = c.lastRequestSeconds;
    o["serial_numbers"] = indexMap(c.serials);
    o["variables"] = indexMap(c.variables);
    o["default_variables"] = indexMap(c.defaultVariables);
    o["muting"] = indexMap(c.muting);
    o["boot_variables"] = indexMap(c.bootVariables);
    o["node_ids"] = c.assignedNodeIds;
    // Made an array from the start, so that an empty list is saved as [] and passes the isArray
    // check when it is read back.
    Ordered injected = Ordered::array();
    for (const auto& f : c.injectedFaults) {
        injected.push_back(Ordered{{"index", f.first}, {"value", f.second}});
    }
    o["injected_faults"] = injected;
    o["validation_distances"] = c.validationDistances;
    o["detection_bits"] = c.detectionBits;
    o["counters"] = Ordered{{"angle_fixes", c.angleFixes},
                            {"defaults_restored", c.defaultsRestored},
                            {"log_formats", c.logFormats},
                            {"node_id_resets", c.nodeIdResets}};
    Ordered configurationLog = Ordered::array();
    for (const auto& e : c.configurationLog) {
        configurationLog.push_back(Ordered{{"time", e.time},
                                           {"hash", hexString(e.hash.data(), e.hash.size())},
                                           {"name", bytesValue(e.name)}});
    }
    o["configuration_log"] = configurationLog;
    Ordered eventLog = Ordered::array();
    for (const auto& e : c.eventLog) {
        eventLog.push_back(Ordered{{"timestamp", e.timestamp},
                                   {"node", e.node},
                                   {"category", e.category},
                                   {"detail", e.detail}});
    }
    o["event_log"] = eventLog;
    o["bootloader"] = bootloaderState(c.controllerBootloader);
    return o;
}

}  // namespace

// The state a new simulator starts from, and the base that readState lays a file over.
// parseSimulatorState calls it on the scratch controller and again on the real one, so it assigns
// or clears what it sets and does not add to it.
void installDefaultSystem(SimulatedController& c) {
    c.installConfiguration(6, kLatestParametersVersion);
    // Has to follow installConfiguration: it copies the variables that call has just set, so that
    // the defaults equal the configuration as installed.
    c.defaultVariables = c.variables;
    c.passwordDefined = false;
    c.password.clear();
    c.sessionOpen = false;
    c.serials[10] = 0;  // no customer code yet
    c.validationDistances = {1500, 1550, 1600, 1650, 1700, 1750};
    // A few days of a commissioned system: boots, a safety alarm, a CAN error on sensor 3.
    c.eventLog = {
        {3600, 0, 6, 1}, {3610, 0, 9, 12}, {3700, 3, 3, 0x0002},  {7200, 0, 6, 2},
        {7250, 2, 9, 3}, {10800, 0, 6, 3}, {10900, 5, 5, 0x0001}, {14400, 0, 6, 4},
    };
    c.configurationLog.clear();
    const char* names[] = {"factory", "commissioning"};
    const int64_t times[] = {1764547200, 1765152000};  // 2025-12-01, 2025-12-08
    for (size_t i = 0; i < 2; ++i) {
        SimulatedController::ConfigLogEntry entry;
        entry.time = times[i];
        entry.name = names[i];
        Sha256Digest sum{};
        sha256(reinterpret_cast<const uint8_t*>(entry.name.data()), entry.name.size(), sum);
        // Keeps the leading bytes of the digest, as many as the log entry has room for. The hash
        // is taken over the name, so the entries come out the same on every run.
        std::memcpy(entry.hash.data(), sum.data(), entry.hash.size());
        c.configurationLog.push_back(entry);
    }
}

// Turns the text of a state file into a controller and its settings. On false, error completes a
// sentence about the file, and neither output has changed.
bool parseSimulatorState(const std::string& text, SimulatedController& controller,
                         SimulatorSettings& settings, std::string& error) {
    json root;
    // Blank text counts as {} and gives the default system. StateFileLock::acquire depends on
    // this, as it creates an empty file when there is none yet.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        root = json::object();
    } else {
        // The nesting depth is measured on the raw text, before the parser builds a tree from it.
        if (!jsonDepthWithin(text)) {
            error = "is not a simulator state: " + tooDeepText();
            return false;
        }
        try {
            root = json::parse(text);
        } catch (const json::parse_error& e) {
            // The library's text quotes what it last read, which may be the password it holds.
            error = "is not valid JSON (syntax error at byte " + std::to_string(e.byte) + ")";
            return false;
        } catch (const json::exception&) {
            error = "is not valid JSON (a number beyond any type)";
            return false;
        }
    }
    // Checked on a scratch controller first, so that a refused file changes nothing.
    SimulatedController scratch(Clock::instance().source());
    SimulatorSettings scratchSettings;
    if (!readState(root, scratch, scratchSettings, error)) {
        return false;
    }
    // The same document goes through the same checks a second time, now into the caller's objects.
    return readState(root, controller, settings, error);
}

// Writes the complete state as text that parseSimulatorState reads back. Faults, movements and
// latency come from settings and not from the controller, so the caller has to keep the settings
// it was given on loading and pass them in here.
std::string formatSimulatorState(const SimulatedController& c, const SimulatorSettings& settings) {
    Ordered root;
    root["format"] = kFormat;
    root["link_latency_ms"] = settings.linkLatencyMs;
    Ordered faults = Ordered::array();
    for (const FaultRule& rule : settings.faults) {
        faults.push_back(faultState(rule));
    }
    root["faults"] = faults;
    Ordered movements = Ordered::array();
    for (const SimulatedController::Movement& m : settings.movements) {
        movements.push_back(Ordered{{"node", m.node}, {"from_ms", m.fromMs}, {"for_ms", m.forMs}});
    }
    root["movements"] = movements;
    root["bridge"] = Ordered{{"serial", settings.bridgeSerial}};
    Ordered usbFaults = Ordered::array();
    for (const UsbFaultRule& rule : settings.usbFaults) {
        usbFaults.push_back(usbFaultState(rule));
    }
    root["usb_faults"] = usbFaults;
    root["controller"] = controllerState(c);
    Ordered sensors = Ordered::array();
    // All six nodes are written, assigned or not, with the same two indices as in readSensors:
    // sensors by node, bootloaders by node - 1.
    for (size_t node = 1; node <= 6; ++node) {
        const SimulatedController::Sensor& s = c.sensors[node];
        Ordered o;
        o["node"] = node;
        o["assigned"] = s.assigned;
        o["firmware_revision"] = s.firmwareRevision;
        o["hardware_revision"] = s.hardwareRevision;
        o["status"] = s.status;
        o["variables"] = indexMap(s.variables);
        o["counters"] = Ordered{{"blinks", s.blinks}, {"defaults_restored", s.defaultsRestored}};
        o["bootloader"] = bootloaderState(c.slaveBootloaders[node - 1]);
        sensors.push_back(o);
    }
    root["sensors"] = sensors;
    // Indented by two spaces, with UTF-8 left unescaped. The replace handler swaps bytes that are
    // not UTF-8 for a replacement character where dump would otherwise throw; the password and the
    // log names have already gone through bytesValue and keep their bytes.
    return root.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
}

// A missing file, or a missing folder, is a first run and yields the default system, not an error.
bool loadSimulatorState(const OutputPath& state, SimulatedController& controller,
                        SimulatorSettings& settings, std::string& error) {
    std::string text;
    FileReading reading;
    if (!state.folder.valid() ||
        !readRegularFileAt(state.folder.get(), state.name, kMaxFileBytes, text, reading)) {
        // An invalid folder is tested again first because in that case nothing was read and
        // reading says nothing. Other refusals, such as no permission or a file over the limit,
        // are errors: treated as a new state, the existing file would be overwritten with defaults
        // by the next save.
        if (!state.folder.valid() ||
            (reading.refusal == FileRefusal::Open && reading.errorNumber == ENOENT)) {
            return parseSimulatorState(std::string(), controller, settings, error);  // a new one
        }
        error = "cannot be read: " + refusalText(reading, kMaxFileBytes);
        return false;
    }
    return parseSimulatorState(text, controller, settings, error);
}

bool saveSimulatorState(const OutputPath& state, const SimulatedController& controller,
                        const SimulatorSettings& settings, std::string& error) {
    // Owner only: the file holds the simulated controller's password.
    ReplacingFile file(state, 0600);
    // commit runs only after write has succeeded, so a text that could not be written completely
    // does not take the place of the old state. file.error() serves for a failure of either step.
    if (file.write(formatSimulatorState(controller, settings)) && file.commit()) {
        return true;
    }
    error = "cannot be saved: " + file.error();
    return false;
}

// Resolves the path once; the load, save and lock functions then work from the resulting folder
// and name and do not walk the path again.
bool findStateFile(const std::string& path, OutputPath& state, std::string& why) {
    std::string walk;
    // A stream cannot hold a state between runs. It resolves without an error text, so walk is
    // empty there and the message supplies its own reason.
    if (!resolveOutputPath(path, state, walk) || state.kind == OutputPath::Kind::Stream) {
        why = "cannot be used: " + (walk.empty() ? std::string("it is not a regular file") : walk);
        return false;
    }
    // As ssh refuses such a configuration.
    if (state.kind == OutputPath::Kind::Regular && state.owner != geteuid()) {
        why = "cannot be used: it belongs to another user (uid " + std::to_string(state.owner) +
              "), who could read the password it will hold; use a file of your own";
        return false;
    }
    return true;
}

// Takes group and other permissions off an existing state file. True means the mode was changed
// and was holds the former one; a file that is already private, or one that cannot be opened or
// changed, gives false.
bool keepStateFromOthers(OutputPath& state, unsigned& was) {
    if (state.kind != OutputPath::Kind::Regular || !state.folder.valid()) {
        return false;
    }
    // Opened in the folder that was walked, as it will be replaced there.
    const int fd = ::openat(state.folder.get(), state.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool tightened = false;
    // Tested and changed through the descriptor, so both concern the same file even if the name is
    // given to another one in between.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        // 07777 drops the file type and keeps the permission bits for the message. The new mode
        // clears the lowest six bits: 0644 becomes 0600, and 0750 becomes 0700.
        was = info.st_mode & 07777;
        tightened = fchmod(fd, info.st_mode & 07700) == 0;
        if (tightened) {
            // The file that replaces it takes the mode the walk saw: the tightened one.
            state.mode = info.st_mode & 07700;
        }
    }
    ::close(fd);
    return tightened;
}

// Returns a note for the user, or an empty string when nothing was changed. Call it after the
// state has been loaded, since it goes by the controller's passwordDefined.
std::string keepPasswordFromOthers(const SimulatedController& controller, OutputPath& state) {
    unsigned was = 0;
    // The password test comes first, so a file without a password keeps the mode its owner gave
    // it.
    if (!controller.passwordDefined || !keepStateFromOthers(state, was)) {
        return std::string();
    }
    // The mode has been masked to four octal digits, so the text, such as "mode 0644, now 0600",
    // takes 19 characters and fits.
    char modes[32];
    std::snprintf(modes, sizeof modes, "mode %04o, now %04o", was, was & 07700);
    return std::string(
               "it holds a password, which others could read: it is now for its owner "
               "alone (") +
           modes + ")";
}

// Closing the descriptor releases the lock, because flock belongs to the open file. The file
// itself stays.
StateFileLock::~StateFileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// For callers that have just a path. A path that cannot be resolved gives Unavailable, and the
// reason is dropped.
StateFileLock::Result StateFileLock::acquire(const std::string& path) {
    OutputPath state;
    std::string why;
    return resolveOutputPath(path, state, why) ? acquire(state) : Result::Unavailable;
}

// Takes an exclusive lock on the state file without waiting. Held keeps the descriptor in fd_
// until the destructor; Busy means another holder; Unavailable means the file could not be opened
// or created. Separate opens count as separate holders even within one process, so a second call
// while the locked file is still in place gives Busy.
StateFileLock::Result StateFileLock::acquire(const OutputPath& state) {
    if (!state.folder.valid()) {
        return Result::Unavailable;
    }
    // The file is replaced by a rename at the end of every run: a lock taken on a file that was
    // replaced meanwhile is no lock on the state, so take it again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // In the folder the caller walked: a link put there since is not followed.
        const int fd = ::openat(state.folder.get(), state.name.c_str(),
                                O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return Result::Unavailable;
        }
        // LOCK_NB makes flock return at once when somebody else has the lock, so a second
        // simulator can report it and does not hang.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return Result::Busy;
        }
        struct stat held {};
        struct stat named {};
        // Device and inode together identify a file. If the name now leads to another inode than
        // the one locked, or to none, the file was replaced between open and flock, and the loop
        // starts over with the new one.
        if (fstat(fd, &held) == 0 &&
            fstatat(state.folder.get(), state.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            // Taken again on the file that replaced the one held: that one's lock holds nothing.
            if (fd_ >= 0) {
                ::close(fd_);
            }
            // Stored after the comparison has succeeded, so a failed attempt leaves a lock taken
            // earlier untouched.
            fd_ = fd;
            return Result::Held;
        }
        ::close(fd);
    }
    // Eight times in a row the file was replaced under the lock, so others are plainly at work on
    // it, and the caller is told the same as for a lock in use.
    return Result::Busy;
}

}  // namespace sim
}  // namespace srx
