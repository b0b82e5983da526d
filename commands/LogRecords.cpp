/*
 * Turns the raw payloads of the controller's two logs into records and then into
 * semicolon-separated text. Diagnostic payloads go through writeEventRecords, which walks the
 * slots, decodes each and streams its line at once. Configuration payloads are decoded one by one
 * into a list that the caller keeps; the list is formatted in one go and put into a ReplacingFile.
 * Multi-byte numbers are big-endian on the wire, and the decoders do no length check, so they must
 * be handed complete slots or payloads.
 */
#include "commands/LogRecords.h"

#include <cstring>
#include <ctime>
#include <sstream>

#include "commands/FaultCodes.h"
#include "util/Digest.h"
#include "util/Logger.h"
#include "util/ReplacingFile.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

// The timestamp fills bytes 0 to 7 and the hash bytes 8 to 23, so the name starts at 24 and runs
// to the payload's end at 48.
constexpr size_t kPcNameOffset = 24;
constexpr size_t kPcNameSize = 24;
constexpr size_t kHashOffset = 8;
constexpr unsigned kDetailBits = 16;

bool isNumberCategory(uint8_t category) {
    return category == static_cast<uint8_t>(FaultCategory::SystemBoot) ||
           category == static_cast<uint8_t>(FaultCategory::SystemSafetyAlarm);
}

// One non-zero byte is enough to make a slot a record, so an entry with timestamp 0 and node 0
// still counts when its category or detail is set.
bool isEmptySlot(const uint8_t* slot) {
    for (size_t i = 0; i < kEventRecordSize; ++i) {
        if (slot[i] != 0) {
            return false;
        }
    }
    return true;
}

// The sub-code names of a detail word. A set bit past the category's table still gets a name,
// so that codes of a newer controller are never lost from the log.
std::string subCodeNames(const EventRecord& record) {
    const bool controller = record.node == 0;
    const unsigned known = faultSubCodeCount(record.category, controller);
    std::string names;
    if (known == 0) {
        return names;
    }
    // Names come lowest bit first. With two known sub-codes, detail 0x0005 gives the name of bit
    // 0, then " | UNKNOWN BIT 2".
    for (unsigned bit = 0; bit < kDetailBits; ++bit) {
        if ((record.detail & (1u << bit)) == 0) {
            continue;
        }
        if (!names.empty()) {
            names += " | ";
        }
        if (bit < known) {
            names += faultSubCodeName(record.category, controller, bit);
        } else {
            names += "UNKNOWN BIT " + std::to_string(bit);
        }
    }
    return names;
}

}  // namespace

EventRecord decodeEventRecord(const uint8_t* slot) {
    EventRecord record;
    record.timestamp = readU32BE(slot);
    record.node = slot[4];
    record.category = slot[5];
    record.detail = readU16BE(slot + 6);
    return record;
}

ConfigurationLogRecord decodeConfigurationLogRecord(const Payload& payload) {
    ConfigurationLogRecord record;
    record.timestamp = static_cast<int64_t>(readU64BE(payload.data()));
    std::memcpy(record.hash.data(), payload.data() + kHashOffset, record.hash.size());
    const char* name = reinterpret_cast<const char*>(payload.data() + kPcNameOffset);
    // A name that fills all 24 bytes has no terminating zero, so the length is bounded here
    // instead of relying on one.
    record.pcName.assign(name, strnlen(name, kPcNameSize));
    return record;
}

std::string eventRecordLine(const EventRecord& record) {
    std::string line = std::to_string(record.timestamp) + ";";
    line += record.node == 0 ? std::string("CONTROLLER")
                             : "SENSOR " + std::to_string(static_cast<unsigned>(record.node));
    line += ";";
    line += faultCategoryName(record.category);
    line += ";";
    // For timestamp 1200 and node 3 the line so far is "1200;SENSOR 3;" plus the category name and
    // ";". The category decides how the same 16 bits are read.
    line +=
        isNumberCategory(record.category) ? std::to_string(record.detail) : subCodeNames(record);
    return line;
}

int writeEventRecords(const Payload& payload, std::ostream& out) {
    int written = 0;
    // The test runs before the decrement, so the body sees slots 5 down to 0 and the unsigned
    // counter is never used after it wraps.
    for (size_t slot = kEventRecordsPerPayload; slot-- > 0;) {
        const uint8_t* bytes = payload.data() + slot * kEventRecordSize;
        if (isEmptySlot(bytes)) {
            break;
        }
        out << eventRecordLine(decodeEventRecord(bytes)) << '\n';
        ++written;
    }
    return written;
}

std::string configurationLogText(const std::vector<ConfigurationLogRecord>& records) {
    std::ostringstream text;
    for (const ConfigurationLogRecord& record : records) {
        const std::time_t time = static_cast<std::time_t>(record.timestamp);
        std::tm local{};
        char date[32];
        if (localtime_r(&time, &local) != nullptr &&
            std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local) > 0) {
            text << date << ';';
        }
        // The PC name is the controller's text: it must not drive the terminal that shows the
        // file, nor break its lines.
        text << base64String(record.hash.data(), record.hash.size()) << ';'
             << visibleText(record.pcName) << ";\n";
    }
    return text.str();
}

bool writeConfigurationLog(const std::vector<ConfigurationLogRecord>& records, bool whole,
                           ReplacingFile& file, const std::string& path) {
    // Written before whole is looked at, because keepPartial only places what the file already
    // holds.
    if (!file.write(configurationLogText(records))) {
        sayCannotWrite(path, file.error());
        return false;
    }
    if (!whole) {
        keepPartial(file, path);
        return false;
    }
    // Replaced whole or not at all: an older log is never left half overwritten.
    if (!file.commit()) {
        sayCannotWrite(path, file.error());
        return false;
    }
    return true;
}

}  // namespace srx
