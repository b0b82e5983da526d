#include "sim/SimulatedController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/Digest.h"

namespace srx {
namespace sim {

namespace {

using C = CommandCode;

// Writes four big-endian bytes, so offset + 4 must stay within the payload.
void putValue(FrameRecord& reply, size_t offset, uint32_t value) {
    writeU32BE(value, &reply.payload[offset]);
}

uint32_t valueAt(const FrameRecord& frame, size_t offset) {
    return readU32BE(&frame.payload[offset]);
}

// A missing key reads as 0 and is not inserted, so reading a variable never changes the table that
// commitDigest() hashes.
uint32_t lookup(const std::map<uint8_t, uint32_t>& table, uint8_t key) {
    const auto it = table.find(key);
    return it == table.end() ? 0 : it->second;
}

// The read replies: the index echoed, its value after it, nothing else.
bool answerIndexValue(FrameRecord& reply, uint8_t index, uint32_t value) {
    reply.payload.fill(0);
    putIndexValue(reply.payload.data(), index, value);
    return true;
}

}  // namespace

SimulatedController::SimulatedController(TimeSource& time)
    : movementsStartMs(time.nowMs()), time_(time) {
    // Indexes 0 to 5 belong to sensors 1 to 6; the last two slave positions have no sensor, so
    // they never answer.
    slaveBootloaders[6].silent = true;
    slaveBootloaders[7].silent = true;
}

// Each movement covers a half-open window counted from movementsStartMs: fromMs 1000 with forMs
// 500 is active from 1000 to 1499 ms. Node 3 sets bit 2, value 4, and overlapping movements are
// combined with OR. The cast to 64 bits keeps the end of a late window from wrapping.
uint32_t SimulatedController::movementBits() {
    const uint64_t since = time_.nowMs() - movementsStartMs;
    uint32_t bits = 0;
    for (const Movement& m : movements) {
        if (m.node >= 1 && m.node <= 6 && since >= m.fromMs &&
            since < static_cast<uint64_t>(m.fromMs) + m.forMs) {
            bits |= 1u << (m.node - 1);
        }
    }
    return bits;
}

uint32_t SimulatedController::detectingBits() {
    return alarmWord | detectionBits | movementBits();
}

uint16_t SimulatedController::distanceNow(int node) {
    const uint16_t nobody = validationDistances[static_cast<size_t>(node - 1)];
    const uint64_t since = time_.nowMs() - movementsStartMs;
    for (const Movement& m : movements) {
        if (m.node != node || since < m.fromMs ||
            since >= static_cast<uint64_t>(m.fromMs) + m.forMs) {
            continue;
        }
        // In at the alarm distance, to half of it half way through, and out again.
        const double phase = static_cast<double>(since - m.fromMs) / m.forMs;
        const double depth = 1 - std::fabs(2 * phase - 1);
        const uint32_t alarm = lookup(variables, static_cast<uint8_t>(2 * (node - 1)));
        const double distance = alarm * (1 - depth / 2);
        return static_cast<uint16_t>(std::min(distance, 65535.0));
    }
    return nobody;
}

// An occurrence of 0 matches every arrival of the code, n only the n-th, counted from 1. Where
// several entries match, the one added first wins.
void SimulatedController::addFault(CommandCode code, int occurrence, FaultSpec spec) {
    targeted_.push_back(TargetedFault{static_cast<uint8_t>(code), occurrence, spec});
}

// Covers the requests spiWrite() recorded, so lost ones and those that came while keepRequests was
// off are absent. The same holds for count().
std::vector<uint8_t> SimulatedController::receivedCodes() const {
    std::vector<uint8_t> codes;
    for (const Received& r : received_) {
        codes.push_back(r.frame.code);
    }
    return codes;
}

int SimulatedController::count(CommandCode code) const {
    int n = 0;
    for (const Received& r : received_) {
        n += r.frame.code == static_cast<uint8_t>(code) ? 1 : 0;
    }
    return n;
}

// Looks first at the faults aimed at this code, then at the queue, then falls back to the
// persistent one. A targeted match leaves the queue as it is, so a queued fault waits for the next
// request that has no target of its own. The arrival is counted whichever source is used.
FaultSpec SimulatedController::nextFault(uint8_t code) {
    const int arrival = ++arrivals_[code];
    for (const TargetedFault& t : targeted_) {
        if (t.code == code && (t.occurrence == 0 || t.occurrence == arrival)) {
            return t.spec;
        }
    }
    if (!faults_.empty()) {
        const FaultSpec spec = faults_.front();
        faults_.pop_front();
        return spec;
    }
    return persistent_;
}

std::array<uint8_t, 16> SimulatedController::commitDigest(int64_t time,
                                                          const std::string& name) const {
    // Any stable digest of the committed state will do for the host: it only reports it.
    std::string input = name + ":" + std::to_string(time);
    // The map iterates in key order, so equal variables give equal input however they were set.
    // Variable 12 holding 3 adds ":12=3".
    for (const auto& v : variables) {
        input += ":" + std::to_string(v.first) + "=" + std::to_string(v.second);
    }
    Sha256Digest full{};
    sha256(reinterpret_cast<const uint8_t*>(input.data()), input.size(), full);
    std::array<uint8_t, 16> digest{};
    std::memcpy(digest.data(), full.data(), digest.size());
    return digest;
}

void SimulatedController::spiWrite(const uint8_t* data, size_t length) {
    FrameRecord request;
    if (length != kFrameSize || decodeFrame(data, kFrameSize, request) < 0) {
        return;  // the firmware ignores frames it cannot check
    }
    const FaultSpec fault = nextFault(request.code);
    ++requests_;
    if (fault.fault == Fault::LostRequest || (silentFrom > 0 && requests_ >= silentFrom)) {
        return;
    }
    if (keepRequests) {
        received_.push_back(Received{time_.nowMs(), request});
    }
    const int64_t now = time_.calendarSeconds();
    if (sessionOpen && sessionIdleTimeoutS > 0 && lastRequestSeconds != 0 &&
        now - lastRequestSeconds >= static_cast<int64_t>(sessionIdleTimeoutS)) {
        sessionOpen = false;
    }
    lastRequestSeconds = now;
    // A commit answered as failed was not made: its log is put back as it was.
    std::vector<ConfigLogEntry> beforeCommit;
    const bool undoesCommit =
        fault.fault == Fault::WrongEcho && request.code == static_cast<uint8_t>(C::Commit);
    if (undoesCommit) {
        beforeCommit = configurationLog;
    }

    FrameRecord reply;
    reply.code = static_cast<uint8_t>(ReplyCode::Ack);
    reply.sequence = request.sequence;
    // A reply code of refusal means the controller did not do it; a log dialogue's code to
    // another command is a garbled answer to a request it did carry out.
    const bool refuses = fault.fault == Fault::WrongReplyCode &&
                         fault.replyCode != static_cast<uint8_t>(ReplyCode::LogRecord) &&
                         fault.replyCode != static_cast<uint8_t>(ReplyCode::LogEnd);
    const bool answers = refuses || handle(request, reply);
    const uint16_t previousSequence = lastSequence_;
    lastSequence_ = request.sequence;
    // A new request replaces whatever reply was still waiting to be clocked out.
    replyPending_ = false;
    if (!answers || fault.fault == Fault::NoReply || fault.fault == Fault::ZeroReads) {
        return;
    }
    switch (fault.fault) {
        case Fault::StaleSequence:
            reply.sequence = previousSequence != request.sequence
                                 ? previousSequence
                                 : static_cast<uint16_t>(request.sequence - 1);
            break;
        case Fault::WrongReplyCode:
            reply.code = fault.replyCode;
            break;
        case Fault::WrongEcho:
            reply.payload[0] ^= 0x01;
            if (undoesCommit) {
                // A controller that answers a commit with a failed result has not committed.
                putValue(reply, 1, 1);
                configurationLog = beforeCommit;
            }
            break;
        case Fault::None:
        case Fault::LostRequest:
        case Fault::NoReply:
        case Fault::ZeroReads:
        case Fault::CorruptCrc:
        case Fault::Late:
            break;
    }
    encodeFrame(reply, replyBytes_.data(), kFrameSize);
    if (fault.fault == Fault::CorruptCrc) {
        replyBytes_[kFrameSize - 1] ^= 0x01;
    }
    replyPending_ = true;
    replyReadyAt_ =
        time_.nowMs() + replyLatencyMs + (fault.fault == Fault::Late ? fault.lateByMs : 0);
}

// Reading too early yields zeros and keeps the reply, so a host can poll until it is ready. A read
// shorter than a frame gets its beginning and loses the rest; a longer one is padded with zeros.
void SimulatedController::spiRead(uint8_t* data, size_t length) {
    std::memset(data, 0, length);
    if (!replyPending_ || time_.nowMs() < replyReadyAt_) {
        return;
    }
    std::memcpy(data, replyBytes_.data(), length < kFrameSize ? length : kFrameSize);
    replyPending_ = false;  // clocked out once; later reads see an idle bus
}

// handle() uses this list for its password check, so a command that is not in it passes without a
// session.
bool SimulatedController::changesSettings(uint8_t code) {
    // Variables, commit, defaults, node IDs, serial numbers, passwords and the logs' format.
    static const C kChanging[] = {C::SetVariable,  C::SetSensorVariable, C::Commit,
                                  C::SetDefaults,  C::SetSensorDefaults, C::SetNodeId,
                                  C::ResetNodeIds, C::SetSerialNumber,   C::SetPassword,
                                  C::FormatLogs};
    for (C changing : kChanging) {
        if (code == static_cast<uint8_t>(changing)) {
            return true;
        }
    }
    return false;
}

bool SimulatedController::handle(const FrameRecord& request, FrameRecord& reply) {
    const uint8_t p0 = request.payload[0];
    const uint8_t p1 = request.payload[1];
    reply.payload = request.payload;  // most commands echo their request
    // In its bootloader the controller runs no application: only the bootloader answers.
    if (controllerBootloader.inBootloader() && request.code != static_cast<uint8_t>(C::BootGet) &&
        request.code != static_cast<uint8_t>(C::BootSet)) {
        return false;
    }
    // A sensor in its bootloader does not answer for itself: what the controller would relay from
    // it is refused.
    const bool nodeInBootloader =
        p0 >= 1 && p0 <= 6 && slaveBootloaders[static_cast<size_t>(p0 - 1)].inBootloader();
    if (nodeInBootloader && (request.code == static_cast<uint8_t>(C::GetRevision) ||
                             request.code == static_cast<uint8_t>(C::GetSerialNumber) ||
                             request.code == static_cast<uint8_t>(C::GetSensorVariable))) {
        reply.code = kRefusedReplyCode;
        reply.payload.fill(0);
        return true;
    }
    // What is addressed to a node ID no sensor holds reaches nobody.
    const bool unassignedNode = p0 >= 1 && p0 <= 6 && !sensors[p0].assigned;
    if (unassignedNode && (request.code == static_cast<uint8_t>(C::GetRevision) ||
                           request.code == static_cast<uint8_t>(C::GetSerialNumber) ||
                           request.code == static_cast<uint8_t>(C::GetSensorVariable) ||
                           request.code == static_cast<uint8_t>(C::SetSensorVariable) ||
                           request.code == static_cast<uint8_t>(C::SetSerialNumber) ||
                           request.code == static_cast<uint8_t>(C::BlinkLed) ||
                           request.code == static_cast<uint8_t>(C::SetSensorDefaults))) {
        reply.code = kRefusedReplyCode;
        reply.payload.fill(0);
        return true;
    }
    // With a password set, settings change only inside a session: anything else is refused,
    // unchanged, with a reply that is no Ack.
    if (passwordDefined && !sessionOpen && changesSettings(request.code)) {
        reply.code = kRefusedReplyCode;
        reply.payload.fill(0);
        ++refusedForSession;
        return true;
    }
    switch (static_cast<C>(request.code)) {
        case C::GetVariable:
            // The password flag says what the controller holds: 1 while a password is set.
            if (p0 == kPasswordFlagVariable) {
                return answerIndexValue(reply, p0, passwordDefined ? 1u : 0u);
            }
            return answerIndexValue(reply, p0, lookup(variables, p0));
        case C::GetMuting:
            return answerIndexValue(reply, p0, lookup(muting, p0));
        case C::BootGet:
            return handleBootGet(request, reply);
        case C::BootSet:
            return handleBootSet(request, reply);
        case C::DiagnosticLogStart:
        case C::DiagnosticLogNext:
        case C::ConfigurationLogStart:
        case C::ConfigurationLogNext:
            return handleLog(request, reply);
        case C::SetVariable: {
            const auto kept = keptVariables.find(p0);
            variables[p0] = kept != keptVariables.end() ? kept->second : valueAt(request, 1);
            return true;
        }
        case C::Commit: {
            ConfigLogEntry entry;
            entry.time = static_cast<int64_t>(readU64BE(&request.payload[0]));
            const char* name = reinterpret_cast<const char*>(&request.payload[8]);
            entry.name.assign(name, strnlen(name, 24));
            entry.hash =
                useFixedCommitHash ? fixedCommitHash : commitDigest(entry.time, entry.name);
            reply.payload.fill(0);
            putValue(reply, 1, commitResult);
            std::memcpy(&reply.payload[5], entry.hash.data(), entry.hash.size());
            if (commitResult == 0 || commitResult == 2) {
                if (configurationLog.size() >= kConfigurationLogCapacity) {
                    configurationLog.erase(
                        configurationLog.begin(),
                        configurationLog.end() -
                            static_cast<std::ptrdiff_t>(kConfigurationLogCapacity - 1));
                }
                configurationLog.push_back(entry);
            }
            return true;
        }
        case C::SetNodeId:
            assignedNodeIds.push_back(p0);
            if (p0 >= 1 && p0 <= 6) {
                sensors[p0].assigned = true;
            }
            return true;
        case C::ResetNodeIds:
            ++nodeIdResets;
            for (size_t node = 1; node <= 6; ++node) {
                sensors[node].assigned = false;
            }
            reply.payload.fill(0);
            return true;
        case C::FormatLogs:
            // A controller that refuses keeps its logs.
            if (formatResult == 0) {
                ++logFormats;
                configurationLog.clear();
                eventLog.clear();
            }
            reply.payload.fill(0);
            reply.payload[0] = formatResult;
            return true;
        case C::SetDefaults:
            if (setDefaultsResult == 0) {
                ++defaultsRestored;
                variables = defaultVariables;
            }
            reply.payload.fill(0);
            reply.payload[0] = setDefaultsResult;
            return true;
        case C::InjectFault:
            injectedFaults.emplace_back(p0, valueAt(request, 1));
            return true;
        case C::SetSerialNumber:
            serials[p0] = valueAt(request, 1);
            return true;
        case C::GetSerialNumber:
            reply.payload.fill(0);
            reply.payload[0] = p0;
            putValue(reply, 1, lookup(serials, p0));
            return true;
        case C::GetRandom: {
            writeU64BE(random_(), challenge_.data());
            challengeIssued_ = true;
            reply.payload.fill(0);
            std::memcpy(reply.payload.data(), challenge_.data(), challenge_.size());
            return true;
        }
        case C::VerifyPassword: {
            uint8_t result = 2;
            if (passwordDefined && challengeIssued_ && p0 == 32) {
                std::vector<uint8_t> input(password.begin(), password.end());
                input.insert(input.end(), challenge_.begin(), challenge_.end());
                Sha256Digest expected{};
                sha256(input.data(), input.size(), expected);
                result = std::memcmp(expected.data(), &request.payload[1], 32) == 0 ? 0 : 1;
            } else if (passwordDefined) {
                result = 1;
            }
            if (verifyResultOverride >= 0) {
                result = static_cast<uint8_t>(verifyResultOverride);
            }
            sessionOpen = result == 0;
            challengeIssued_ = false;  // one response per challenge
            reply.payload.fill(0);
            reply.payload[0] = result;
            return true;
        }
        case C::SetPassword: {
            const size_t length = p0 <= 47 ? p0 : 47;
            if (setPasswordResult == 0) {
                password.assign(reinterpret_cast<const char*>(&request.payload[1]), length);
                passwordDefined = true;
            }
            reply.payload.fill(0);
            reply.payload[0] = setPasswordResult;
            return true;
        }
        case C::GetSessionState:
            reply.payload.fill(0);
            reply.payload[0] = sessionOpen ? 1 : 0;
            return true;
        case C::SetSensorVariable:
            if (p0 >= 1 && p0 <= 6) {
                sensors[p0].variables[p1] = valueAt(request, 2);
            }
            return true;
        case C::GetSensorVariable:
            reply.payload.fill(0);
            reply.payload[0] = p0;
            reply.payload[1] = p1;
            if (p0 >= 1 && p0 <= 6) {
                putValue(reply, 2, lookup(sensors[p0].variables, p1));
            }
            return true;
        case C::GetRevision: {
            uint32_t value = 0;
            if (p0 == 0) {
                value = p1 == 1 ? firmwareRevision : p1 == 2 ? hardwareRevision : 0;
            } else if (p0 <= 6) {
                value = p1 == 1   ? sensors[p0].firmwareRevision
                        : p1 == 2 ? sensors[p0].hardwareRevision
                                  : 0;
            }
            reply.payload.fill(0);
            reply.payload[0] = p0;
            reply.payload[1] = p1;
            putValue(reply, 2, value);
            return true;
        }
        case C::GetSystemStatus:
            reply.payload.fill(0);
            reply.payload[0] = controllerStatus;
            for (size_t id = 1; id <= 6; ++id) {
                // A sensor in its bootloader is off the application's bus: a CAN error.
                reply.payload[id] = slaveBootloaders[id - 1].inBootloader() || !sensors[id].assigned
                                        ? kCanErrorStatus
                                        : sensors[id].status;
            }
            return true;
        case C::GetParametersRevision:
            if (!answersParametersRevision) {
                return false;
            }
            reply.payload.fill(0);
            putValue(reply, 1, parametersRevision);
            return true;
        case C::BlinkLed:
            if (p0 >= 1 && p0 <= 6) {
                ++sensors[p0].blinks;
            }
            return true;
        case C::GetAlarmStatus:
            reply.payload.fill(0);
            reply.payload[0] = p0;
            putValue(reply, 1, detectingBits());
            return true;
        case C::FixAngle:
            ++angleFixes;
            reply.payload.fill(0);
            return true;
        case C::SetSensorDefaults:
            if (p0 >= 1 && p0 <= 6) {
                ++sensors[p0].defaultsRestored;
                sensors[p0].variables.clear();
            }
            reply.payload.fill(0);
            reply.payload[0] = p0;
            return true;
        case C::ValidationReadout:
            if (onValidationReadout) {
                onValidationReadout();
            }
            reply.payload.fill(0);
            for (int node = 1; node <= 6; ++node) {
                writeU16BE(distanceNow(node), &reply.payload[3 + 2 * (node - 1)]);
            }
            // One bit per sensor; the byte's top bits are the detection bits' own (no sensor's),
            // and the alarm word's above the sensors belong to no sensor here.
            reply.payload[16] = static_cast<uint8_t>(detectionBits | (detectingBits() & 0x3Fu));
            return true;
    }
    return false;
}

bool SimulatedController::handleLog(const FrameRecord& request, FrameRecord& reply) {
    // LogRecord acknowledges a start or carries a page; LogEnd says there is nothing (more).
    reply.payload.fill(0);
    bool record = false;
    const C code = static_cast<C>(request.code);
    // A start rewinds the cursor and opens the download only if the log has entries. The two logs
    // keep separate cursors, so their downloads do not disturb each other.
    if (code == C::DiagnosticLogStart) {
        eventDownload_ = !eventLog.empty();
        eventCursor_ = eventLog.size();
        record = eventDownload_;
    } else if (code == C::DiagnosticLogNext) {
        // Without a start, or once the oldest entry has been sent, this is false and closes the
        // download; further requests get LogEnd until a new start.
        record = eventDownload_ && eventCursor_ > 0;
        eventDownload_ = record;
        // Newest first, from the slot at offset 40 down; a short last page leaves the lower
        // slots empty.
        for (size_t slot = 6; record && slot-- > 0 && eventCursor_ > 0;) {
            // With 8 entries the first page puts entries 7 to 2 in slots 5 to 0, and the second
            // puts entries 1 and 0 in slots 5 and 4.
            const EventEntry& e = eventLog[--eventCursor_];
            uint8_t* p = &reply.payload[slot * 8];
            writeU32BE(e.timestamp, p);
            p[4] = e.node;
            p[5] = e.category;
            writeU16BE(e.detail, p + 6);
        }
    } else if (code == C::ConfigurationLogStart) {
        configurationDownload_ = !configurationLog.empty();
        // This log runs from oldest to newest, one entry per page, unlike the event log.
        configurationCursor_ = 0;
        record = configurationDownload_;
    } else {
        record = configurationDownload_ && configurationCursor_ < configurationLog.size();
        configurationDownload_ = record;
        if (record) {
            const ConfigLogEntry& e = configurationLog[configurationCursor_++];
            writeU64BE(static_cast<uint64_t>(e.time), &reply.payload[0]);
            std::memcpy(&reply.payload[8], e.hash.data(), e.hash.size());
            // The name occupies bytes 24 to 47 at most; a shorter one is followed by the zeros
            // filled in above.
            std::memcpy(&reply.payload[24], e.name.data(), std::min<size_t>(e.name.size(), 24));
        }
    }
    reply.code = static_cast<uint8_t>(record ? ReplyCode::LogRecord : ReplyCode::LogEnd);
    return true;
}

// On a wrong value the callers answer with 0 in place of the echo and leave the devices alone.
bool SimulatedController::checkGuard(uint32_t value, const char* what) {
    if (value == bootloaderGuard) {
        return true;
    }
    bootViolations.push_back(std::string(what) + " with a wrong guard value");
    return false;
}

// Bit n of selectedSlaves stands for slave n: a selection of 5 reaches slaves 0 and 2. Silent
// slaves are skipped even when selected.
template <typename Action>
void SimulatedController::forSelectedSlaves(Action action) {
    for (size_t slave = 0; slave < slaveBootloaders.size(); ++slave) {
        if (((selectedSlaves >> slave) & 1u) && !slaveBootloaders[slave].silent) {
            action(slaveBootloaders[slave]);
        }
    }
}

bool SimulatedController::handleBootGet(const FrameRecord& request, FrameRecord& reply) {
    const uint8_t index = request.payload[0];
    const uint32_t value = valueAt(request, 1);
    reply.payload.fill(0);
    reply.payload[0] = index;
    SimulatedBootloader* device = nullptr;
    switch (index) {
        case 0:
        case 1:
            device = &controllerBootloader;
            break;
        case 6:
        case 7:
            // The controller relays to slave value; a slave that is not there leaves it silent.
            if (value >= slaveBootloaders.size() || slaveBootloaders[value].silent) {
                return false;
            }
            device = &slaveBootloaders[value];
            break;
        default:
            // Other indexes return what handleBootSet() stored under them, or 0.
            return answerIndexValue(reply, index, lookup(bootVariables, index));
    }
    if (index == 0 || index == 6) {
        // The major version fills bytes 1 and 2, the minor version bytes 3 to 6.
        writeU16BE(device->versionMajor, &reply.payload[1]);
        writeU32BE(device->versionMinor, &reply.payload[3]);
    } else {
        // Reading the status has an effect: it uses up a scripted status or one of the late polls.
        reply.payload[1] = device->pollStatus();
    }
    return true;
}

// Indexes 2 to 5 act on the controller's own bootloader, 8 to 12 on the selected slaves. The echo
// shows that the request was taken, not that it worked: an erase or write the bootloader rejects
// appears in its violations, not in the reply.
bool SimulatedController::handleBootSet(const FrameRecord& request, FrameRecord& reply) {
    const uint8_t index = request.payload[0];
    const uint32_t value = valueAt(request, 1);
    const uint8_t* block = &request.payload[5];
    reply.payload.fill(0);
    reply.payload[0] = index;
    putValue(reply, 1, value);  // the value echoed, unless refused below
    switch (index) {
        case 2:
            if (!checkGuard(value, "force")) {
                putValue(reply, 1, 0);
                return true;
            }
            // From here on handle() answers nothing but BootGet and BootSet, until restart()
            // leaves the bootloader.
            controllerBootloader.force();
            return true;
        case 3:
            // 0 cannot be a sector address, since the flash starts at 0x20000, so it is free to
            // mean preparation. Index 9 uses it in the same way to erase the whole flash.
            if (value == 0) {
                controllerBootloader.prepareErase();
            } else {
                controllerBootloader.eraseSector(value);
            }
            return true;
        case 4:
            // The 32 data bytes follow the four-byte address, in payload bytes 5 to 36.
            controllerBootloader.program(value, block, 32);
            return true;
        case 5:
            if (!checkGuard(value, "restart")) {
                putValue(reply, 1, 0);
                return true;
            }
            controllerBootloader.restart();
            return true;
        case 8:
            // The selection stays in force for indexes 9, 11 and 12, so it must be sent before
            // them. Slaves dropped from a later selection remain in their bootloader.
            selectedSlaves = value & 0xFF;
            forSelectedSlaves([](SimulatedBootloader& d) { d.force(); });
            return true;
        case 9:
            if (value == 0) {
                forSelectedSlaves([](SimulatedBootloader& d) { d.eraseAll(); });
            } else {
                forSelectedSlaves([&](SimulatedBootloader& d) { d.eraseSector(value); });
            }
            return true;
        case 10:
            // Used by index 11, which does not advance it: a host must send the address again
            // before each new block.
            slaveAddress_ = value;
            return true;
        case 11: {
            // With the address sent beforehand, the data starts at byte 1, where other requests
            // carry their value. The echo written above would be the first four data bytes, so it
            // is cleared.
            const uint8_t* data = &request.payload[1];
            forSelectedSlaves([&](SimulatedBootloader& d) { d.program(slaveAddress_, data, 32); });
            reply.payload.fill(0);
            reply.payload[0] = index;
            return true;
        }
        case 12:
            if (!checkGuard(value, "sensor restart")) {
                putValue(reply, 1, 0);
                return true;
            }
            forSelectedSlaves([](SimulatedBootloader& d) { d.restart(); });
            return true;
        default:
            bootVariables[index] = value;
            return true;
    }
}

}  // namespace sim
}  // namespace srx
