#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "link/Frame.h"

#include "util/ReplacingFile.h"

namespace srx {

// One entry of the diagnostic log, 8 bytes on the wire; a data payload carries six.
struct EventRecord {
    uint32_t timestamp = 0;  // the controller's own count, written as it comes
    uint8_t node = 0;        // 0: the controller, else the sensor's node ID
    uint8_t category = 0;    // FaultCategory code
    uint16_t detail = 0;     // a number for categories 6 and 9, else a set of sub-code bits
};

constexpr size_t kEventRecordSize = 8;
constexpr size_t kEventRecordsPerPayload = kPayloadSize / kEventRecordSize;

// One entry of the controller's configuration log: a commit of the system configuration.
struct ConfigurationLogRecord {
    int64_t timestamp = 0;  // seconds since 1970-01-01 00:00:00 UTC
    std::array<uint8_t, 16> hash{};
    std::string pcName;  // at most 24 characters
};

EventRecord decodeEventRecord(const uint8_t* slot);
// A data payload of the configuration log: one record filling it.
ConfigurationLogRecord decodeConfigurationLogRecord(const Payload& payload);

// The text of one event record, without the line end.
std::string eventRecordLine(const EventRecord& record);

// One line per record of a diagnostic-log payload, from the slot at offset 40 down to offset 0;
// an all-zero slot ends the payload. Gives the number of records written.
int writeEventRecords(const Payload& payload, std::ostream& out);

// One line per record, in list order: local date and time, Base64 hash, PC name.
std::string configurationLogText(const std::vector<ConfigurationLogRecord>& records);

// A log into file, which stands for path. A whole log replaces the file; one that is not whole
// goes beside it (keepPartial) and the file at path is left as it was. False, after the level-0
// lines, when the log could not be written or was not whole.
bool writeConfigurationLog(const std::vector<ConfigurationLogRecord>& records, bool whole,
                           ReplacingFile& file, const std::string& path);

// "Cannot Open File <path>", and on the next line why and what to do.
void sayCannotWrite(const std::string& path, const std::string& why);

// What arrived of a log that is not whole: written in place to a device or a pipe, otherwise into
// path + ".partial", leaving the file at path as it was; says where. False when it could not.
bool keepPartial(ReplacingFile& file, const std::string& path);

}  // namespace srx
