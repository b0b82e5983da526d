// Controller and sensor variables, commit, defaults, revisions, status and bootloader variables.
#include <cstring>

#include "commands/CommitName.h"
#include "commands/LogRecords.h"
#include "link/ComManager.h"
#include "util/Clock.h"
#include "util/Digest.h"
#include "util/Logger.h"

namespace srx {

namespace {

// In a commit reply the four bytes from payload[1] hold the result, so the hash fills payload[5]
// to payload[20].
constexpr size_t kCommitHashOffset = 5;
constexpr size_t kCommitHashSize = 16;

// Keeps the low eight bits, so 256 becomes 0 and -1 becomes 255. Callers compare replies and write
// log lines with this reduced byte, since it is what goes on the wire.
uint8_t lowByte(int value) {
    return static_cast<uint8_t>(value & 0xFF);
}

Logger& logger() {
    return Logger::instance();
}

// The shape shared by the variable, muting and bootloader reads: index byte out, index and value
// back; only the command and the success line differ.
bool readIndexedValue(ComManager& link, CommandCode code, int index, int32_t& value) {
    const uint8_t indexByte = lowByte(index);
    FrameRecord request = link.newRequest(code);
    // A read has no value to send, so the value field goes out as zero.
    putIndexValue(request.payload.data(), indexByte, 0);
    ReplyRules rules;
    rules.echoMatches = [&](const FrameRecord& reply) { return reply.payload[0] == indexByte; };
    // The caller's value is assigned only in this callback; without an accepted reply it keeps
    // what it held before.
    rules.onAccepted = [&](const FrameRecord& reply) {
        // The value sits big-endian behind the index byte. A reply of 03 00 00 01 2C gives 300 for
        // variable 3, and FF FF FF FE gives -2 after the signed cast.
        value = static_cast<int32_t>(readU32BE(&reply.payload[1]));
        logger().log(1, "Var get ok");
        logger().log(1, "Variable %d is %d", indexByte, value);
    };
    rules.failureLine = "Var get NOT ok";
    return link.exchange(request, rules);
}

}  // namespace

bool ComManager::getVariable(int index, int32_t& value) {
    return readIndexedValue(*this, CommandCode::GetVariable, index, value);
}

bool ComManager::getMuting(int index, int32_t& value) {
    return readIndexedValue(*this, CommandCode::GetMuting, index, value);
}

bool ComManager::getBootVariable(int index, int32_t& value) {
    return readIndexedValue(*this, CommandCode::BootGet, index, value);
}

bool ComManager::setVariable(int index, int32_t value) {
    const uint8_t indexByte = lowByte(index);
    // The unsigned form has the same bits as the value and the same type readU32BE returns, so the
    // echo check compares like with like: -1 is sent and expected back as 0xFFFFFFFF.
    const uint32_t raw = static_cast<uint32_t>(value);
    FrameRecord request = newRequest(CommandCode::SetVariable);
    putIndexValue(request.payload.data(), indexByte, raw);
    ReplyRules rules;
    rules.onAttempt = [&] { logger().log(1, "Setting var %d", indexByte); };
    // Both the index and the value have to come back unchanged, so a reply about another variable,
    // or one carrying another value, does not confirm this write.
    rules.echoMatches = [&](const FrameRecord& reply) {
        return readU32BE(&reply.payload[1]) == raw && reply.payload[0] == indexByte;
    };
    rules.onAccepted = [&](const FrameRecord&) {
        logger().log(1, "Var set ok");
        logger().log(1, "Variable %d set with %d", indexByte, value);
    };
    rules.failureLine = "Var set NOT ok";
    // The result is not used here: settleChange gives the method its return value, with the
    // read-back below as its means of finding out what the variable holds.
    exchange(request, rules);
    // Written with only its answers lost, or not written: what the variable holds tells.
    return settleChange(
        Change::VariableWrite, "the write of variable " + std::to_string(indexByte),
        std::to_string(indexByte), [&] {
            int32_t held = 0;
            // A failed read proves neither outcome, so it is reported as Unknown rather than as a
            // write that did not happen.
            if (!getVariable(indexByte, held)) {
                return ReadBack{LostReplyFinding::Unknown, kReadFailed};
            }
            // Only the value held now is compared. If the variable already held 7 and 7 was
            // written, this reports CarriedOut even when the write never arrived; the variable
            // holds the wanted value either way.
            return ReadBack{
                held == value ? LostReplyFinding::CarriedOut : LostReplyFinding::NotCarriedOut,
                "variable " + std::to_string(indexByte) + " holds " + std::to_string(held)};
        });
}

// The node byte comes first in both directions, which moves everything else up by one compared
// with a controller variable: index in payload[1], value in payload[2] to payload[5]. Both the
// node and the index must match before the value is taken.
bool ComManager::getSensorVariable(int node, int index, int32_t& value) {
    const uint8_t nodeByte = lowByte(node);
    const uint8_t indexByte = lowByte(index);
    FrameRecord request = newRequest(CommandCode::GetSensorVariable);
    request.payload[0] = nodeByte;
    request.payload[1] = indexByte;
    ReplyRules rules;
    rules.echoMatches = [&](const FrameRecord& reply) {
        return reply.payload[0] == nodeByte && reply.payload[1] == indexByte;
    };
    rules.onAccepted = [&](const FrameRecord& reply) {
        value = static_cast<int32_t>(readU32BE(&reply.payload[2]));
        logger().log(1, "Var get ok");
        logger().log(1, "Node ID %d Variable %d is %d", nodeByte, indexByte, value);
    };
    rules.failureLine = "Var get NOT ok";
    return exchange(request, rules);
}

bool ComManager::setSensorVariable(int node, int index, int32_t value) {
    const uint8_t indexByte = lowByte(index);
    const uint32_t raw = static_cast<uint32_t>(value);
    FrameRecord request = newRequest(CommandCode::SetSensorVariable);
    request.payload[0] = lowByte(node);
    // Writing from payload[1] leaves payload[0] to the node byte, so the index and value follow it
    // in the layout the reply check reads.
    putIndexValue(&request.payload[1], indexByte, raw);
    ReplyRules rules;
    rules.onAttempt = [&] { logger().log(1, "Setting var %d", indexByte); };
    // The controller may answer for the node it actually addressed: the node byte is not compared.
    rules.echoMatches = [&](const FrameRecord& reply) {
        return readU32BE(&reply.payload[2]) == raw && reply.payload[1] == indexByte;
    };
    rules.onAccepted = [&](const FrameRecord& reply) {
        logger().log(1, "Var set ok");
        // The write went to the node asked for; an answer that names another is said beside it,
        // not in its place.
        logger().log(1, "Node ID %d Variable %d set with %d", lowByte(node), indexByte, value);
        if (reply.payload[0] != lowByte(node)) {
            logger().log(1, "The answer named node ID %d", reply.payload[0]);
        }
    };
    rules.failureLine = "Var set NOT ok";
    exchange(request, rules);
    const std::string nodeText = std::to_string(lowByte(node));
    // The target is named by node and index together, "2 5" for variable 5 of node ID 2, because
    // the same index exists on more than one node.
    return settleChange(
        Change::SensorVariableWrite,
        "the write of variable " + std::to_string(indexByte) + " of node ID " + nodeText,
        nodeText + " " + std::to_string(indexByte), [&] {
            int32_t held = 0;
            // This read does compare the node byte, unlike the write's own echo check, so a value
            // reported for another node is not taken as evidence about this one.
            if (!getSensorVariable(node, indexByte, held)) {
                return ReadBack{LostReplyFinding::Unknown, kReadFailed};
            }
            return ReadBack{
                held == value ? LostReplyFinding::CarriedOut : LostReplyFinding::NotCarriedOut,
                "it holds " + std::to_string(held)};
        });
}

// Sends the time and name, then gets the hash by one of two routes: from the accepted reply, or
// from the configuration log when the answer was lost. digestText is assigned only on success, so
// on failure the caller's string is untouched.
bool ComManager::commit(const std::string& name, std::string& digestText) {
    FrameRecord request = newRequest(CommandCode::Commit);
    // The controller records the time the commit carries: with the PC name, it tells this
    // commit's record from any other (an earlier one, or one a PC with another clock left).
    const int64_t sentTime = Clock::instance().calendarSeconds();
    // The time takes the first eight bytes, big-endian, and the name starts right behind it at
    // payload[8].
    writeU64BE(static_cast<uint64_t>(sentTime), &request.payload[0]);
    // The log search below compares against this string and not against the name passed in,
    // because this is what the request carries. Its length is also the number of bytes copied,
    // without a terminator, so it has to fit behind the time.
    const std::string kept = commitName(name);
    std::memcpy(&request.payload[8], kept.data(), kept.size());

    // Filled by onAccepted or by findOutcome, whichever learns that the commit took place.
    std::string digest;
    ReplyRules rules;
    // Results 0 and 2 both count as a commit carried out; the log line in onAccepted tells which
    // one came.
    rules.echoMatches = [](const FrameRecord& reply) {
        const uint32_t result = readU32BE(&reply.payload[1]);
        return result == 0 || result == 2;
    };
    // Any other result is the controller saying it did not commit.
    rules.rejectionMeansNotDone = true;
    rules.onRejected = [](const FrameRecord& reply) {
        logger().log(1, "Var commit NOT ok %lu",
                     static_cast<unsigned long>(readU32BE(&reply.payload[1])));
    };
    rules.onAccepted = [&](const FrameRecord& reply) {
        const uint8_t* hash = &reply.payload[kCommitHashOffset];
        logger().log(1, "Var commit ok");
        logger().log(1, "Commit result %d", static_cast<int32_t>(readU32BE(&reply.payload[1])));
        logger().log(1, "Hash: %s", hexString(hash, kCommitHashSize).c_str());
        // The hex form goes only to the log; the base64 form is the one handed to the caller.
        digest = base64String(hash, kCommitHashSize);
        logger().log(1, "Hash: %s", digest.c_str());
    };
    // Every commit the controller carries out adds a record to its configuration log: one whose
    // answer was lost is looked for there before it is sent again.
    rules.change = Change::Commit;
    rules.what = "the commit";
    rules.findOutcome = [&] {
        std::vector<ConfigurationLogRecord> records;
        // An unreadable log must not pass for one without the record: that would report a commit
        // as not done when it may have been, and sending it again could add a second record.
        if (!downloadConfigurationLog(records, 3)) {
            return ReadBack{LostReplyFinding::Unknown, "its configuration log could not be read"};
        }
        // The newest record is the log's last; this commit's carries its PC name and time.
        if (records.empty() || records.back().pcName != kept ||
            records.back().timestamp != sentTime) {
            return ReadBack{LostReplyFinding::NotCarriedOut,
                            "its configuration log does not show it"};
        }
        const ConfigurationLogRecord& record = records.back();
        // Takes the hash from the record in the same form as onAccepted does, so the caller cannot
        // tell which route supplied it.
        digest = base64String(record.hash.data(), record.hash.size());
        logger().log(1, "Hash: %s", hexString(record.hash.data(), record.hash.size()).c_str());
        logger().log(1, "Hash: %s", digest.c_str());
        return ReadBack{LostReplyFinding::CarriedOut,
                        "its configuration log shows the commit (hash " + digest + ")"};
    };
    if (!exchange(request, rules)) {
        return false;
    }
    digestText = digest;
    return true;
}

// Returns false in two cases that saidError separates: it stays false when the exchange itself
// fails, and becomes true when a reply came with a nonzero verdict. Callers that do not need the
// difference may pass null.
bool ComManager::setDefaults(bool* saidError) {
    FrameRecord request = newRequest(CommandCode::SetDefaults);
    // Carries the verdict out of the callback, since the exchange succeeds for any verdict and the
    // decision is made after it.
    uint8_t verdict = 0;
    ReplyRules rules;
    rules.onAccepted = [&](const FrameRecord& reply) {
        logger().log(1, "Set default complete");
        verdict = reply.payload[0];
        if (verdict == 0) {
            logger().log(1, "Set default success!!");
        } else {
            logger().log(0, "Set default error!!");
        }
    };
    rules.failureLine = "Set default error";
    // Cleared before the exchange so that the early return below cannot leave an old value in the
    // caller's flag.
    if (saidError != nullptr) {
        *saidError = false;
    }
    // A refusal is an answer: asking again would not change it.
    if (!exchange(request, rules)) {
        return false;
    }
    if (verdict != 0) {
        // The verdict byte is the whole answer, unguarded by any echo: one garbled on the way
        // reads as an error the controller never had. What its settings hold tells.
        if (saidError != nullptr) {
            *saidError = true;
        }
        // The exchange ended as accepted, so the failure state has to be set by hand here. The
        // text comes first because changeFailure_ copies it.
        lastFailure_ = "the controller answered the factory reset with an error (" +
                       std::to_string(verdict) + ")";
        changeFailure_ = lastFailure_;
        changeReason_ = FailureReason::ControllerRefused;
        failureReason_ = FailureReason::ControllerRefused;
        // Marked as unanswered although a reply came, because the verdict alone does not settle
        // whether the reset took place.
        lastEnd_ = ExchangeEnd::Unanswered;
        return false;
    }
    return true;
}

bool ComManager::setSensorDefaults(int node, int32_t& value) {
    const uint8_t nodeByte = lowByte(node);
    FrameRecord request = newRequest(CommandCode::SetSensorDefaults);
    request.payload[0] = nodeByte;
    ReplyRules rules;
    rules.echoMatches = [&](const FrameRecord& reply) { return reply.payload[0] == nodeByte; };
    rules.onAccepted = [&](const FrameRecord& reply) {
        // The number the reply carries behind the node byte is handed back to the caller; no
        // separate read is made.
        value = static_cast<int32_t>(readU32BE(&reply.payload[1]));
        logger().log(1, "Set default ok");
    };
    rules.failureLine = "Set default NOT ok";
    return exchange(request, rules);
}

// Node 0 means the controller itself and other numbers a sensor node; kind 1 asks for the firmware
// revision and kind 2 for the hardware revision.
bool ComManager::getRevision(int node, int kind, int32_t& value) {
    const uint8_t nodeByte = lowByte(node);
    const uint8_t kindByte = lowByte(kind);
    FrameRecord request = newRequest(CommandCode::GetRevision);
    request.payload[0] = nodeByte;
    request.payload[1] = kindByte;
    ReplyRules rules;
    rules.echoMatches = [&](const FrameRecord& reply) {
        return reply.payload[0] == nodeByte && reply.payload[1] == kindByte;
    };
    rules.onAccepted = [&](const FrameRecord& reply) {
        const uint32_t raw = readU32BE(&reply.payload[2]);
        value = static_cast<int32_t>(raw);
        // The upper 16 bits are the major number and the lower 16 the minor: 0x0001000A is logged
        // as 1.10. The caller receives the packed word and has to split it the same way.
        const int major = static_cast<int>(raw >> 16);
        const int minor = static_cast<int>(raw & 0xFFFFu);
        logger().log(1, "Var get ok");
        // These branches choose only the log line; value has already been set, whatever the kind.
        if (kindByte == 1 && nodeByte == 0) {
            logger().log(1, "Controller firmware revision is %d.%d", major, minor);
        } else if (kindByte == 2 && nodeByte == 0) {
            logger().log(1, "Controller hardware revision is %d.%d", major, minor);
        } else if (kindByte == 1) {
            logger().log(1, "Node ID %d firmware revision is %d.%d", nodeByte, major, minor);
        } else if (kindByte == 2) {
            logger().log(1, "Node ID %d hardware revision is %d.%d", nodeByte, major, minor);
        } else {
            logger().log(1, "Var get NOT ok");
        }
    };
    rules.failureLine = "Var get NOT ok";
    return exchangeWithNode(nodeByte, request, rules);
}

// applyConfiguration takes a false return as a controller whose parameters version is not known,
// which limits the configurations it will write.
bool ComManager::getParametersRevision(int32_t& value) {
    FrameRecord request = newRequest(CommandCode::GetParametersRevision);
    ReplyRules rules;
    rules.onAccepted = [&](const FrameRecord& reply) {
        value = static_cast<int32_t>(readU32BE(&reply.payload[1]));
        logger().log(1, "Var get ok");
        // Only the low 16 bits are logged, while the caller gets the whole word: 0x00010007 is
        // logged as 7 but returned as 65543.
        logger().log(1, "Controller parameters revision is %d",
                     static_cast<int>(static_cast<uint32_t>(value) & 0xFFFFu));
    };
    rules.failureLine = "Var get NOT ok";
    return exchange(request, rules);
}

bool ComManager::getSystemStatus(uint32_t& controllerStatus, std::vector<SensorStatus>& sensors) {
    // Empty whenever no answer has been accepted.
    sensors.clear();
    FrameRecord request = newRequest(CommandCode::GetSystemStatus);
    ReplyRules rules;
    rules.onAccepted = [&](const FrameRecord& reply) {
        // Byte 0 is the controller's own status. Without an accepted reply controllerStatus is
        // left as it was, so the return value must be checked before using it.
        controllerStatus = reply.payload[0];
        // The id is both the byte's position in the reply and the number stored with it, so the
        // entry for id 1 is sensors[0] and the one for id 6 is sensors[5].
        for (uint32_t id = 1; id <= 6; ++id) {
            sensors.push_back(SensorStatus{reply.payload[id], id});
        }
        logger().log(1, "Var get ok");
    };
    rules.failureLine = "Var get NOT ok";
    return exchange(request, rules);
}

}  // namespace srx
