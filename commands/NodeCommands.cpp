// Node identity, serial numbers, alarm state, LED blink, test faults and the angle fix.
#include <string>

#include "commands/SerialNumber.h"
#include "link/ComManager.h"
#include "util/Clock.h"
#include "util/Logger.h"

namespace srx {

namespace {

constexpr uint8_t kControllerNode = 0;
constexpr uint8_t kCustomerCodeNode = 10;
constexpr uint8_t kSensorFaultBit = 0x80;
constexpr int kMaxNodeId = 6;
constexpr uint8_t kNoSensorThere = 1;       // the controller's refusal of an ID no sensor holds
constexpr uint32_t kAngleFixPauseMs = 200;  // between the fixes, and after the last

// Wraps instead of refusing: 257 becomes 1 and -1 becomes 255. Callers therefore log and compare
// the wrapped byte, which is what goes on the wire, and not the int they were given.
uint8_t lowByte(int value) {
    return static_cast<uint8_t>(value & 0xFF);
}

Logger& logger() {
    return Logger::instance();
}

}  // namespace

bool ComManager::setNodeId(int node) {
    const uint8_t nodeByte = lowByte(node);
    const std::string id = "node ID " + std::to_string(nodeByte);
    // Who answers at the ID before: with a lost answer, a sensor answering there afterwards tells
    // only if none did before. A controller that answers nothing is sent nothing.
    const NodeState before = nodeState(nodeByte);
    if (before == NodeState::Silent) {
        return false;
    }
    FrameRecord request = newRequest(CommandCode::SetNodeId);
    request.payload[0] = nodeByte;
    ReplyRules rules;
    rules.onAttempt = [&] { logger().log(1, "Setting node ID %d", nodeByte); };
    rules.echoMatches = [&](const FrameRecord& reply) { return reply.payload[0] == nodeByte; };
    rules.onAccepted = [](const FrameRecord&) { logger().log(1, "Node ID set ok"); };
    rules.failureLine = "Node ID set NOT ok";
    exchange(request, rules);
    return settleChange(Change::NodeIdAssignment, "the assignment of " + id, "", [&] {
        switch (nodeState(nodeByte)) {
            case NodeState::Silent:
                break;
            case NodeState::Free:
                return ReadBack{LostReplyFinding::NotCarriedOut, id + " does not answer"};
            case NodeState::Answers:
                if (before == NodeState::Free) {
                    return ReadBack{LostReplyFinding::CarriedOut,
                                    id + " answers, and did not before"};
                }
                return ReadBack{LostReplyFinding::Unknown,
                                id + " answered before the request too, so that does not tell"};
        }
        return ReadBack{LostReplyFinding::Unknown, kReadFailed};
    });
}

bool ComManager::resetNodeIds() {
    // Nothing is asked before: once reset, no sensor holds an ID, so who answers after a lost
    // answer tells by itself. A controller that answers nothing gets the request, and its outcome
    // is then unknown (asking it again is harmless).
    FrameRecord request = newRequest(CommandCode::ResetNodeIds);
    ReplyRules rules;
    rules.onAccepted = [](const FrameRecord&) { logger().log(1, "Node ID reset ok"); };
    rules.failureLine = "Node ID reset NOT ok";
    exchange(request, rules);
    const bool reset = settleChange(Change::NodeIdReset, "the reset of the node IDs", "", [&] {
        for (int node = 1; node <= kMaxNodeId; ++node) {
            switch (nodeState(node)) {
                case NodeState::Silent:
                    return ReadBack{LostReplyFinding::Unknown, kReadFailed};
                case NodeState::Answers:
                    return ReadBack{LostReplyFinding::NotCarriedOut,
                                    "node ID " + std::to_string(node) + " still answers"};
                case NodeState::Free:
                    break;
            }
        }
        // Whether this request cleared them or an earlier one did, none is held: what a reset
        // is for.
        return ReadBack{LostReplyFinding::CarriedOut, "no node ID answers now: none is held"};
    });
    if (reset) {
        // No sensor holds an ID now: what is read next need not wait for any of them.
        for (int node = 1; node <= kMaxNodeId; ++node) {
            noteNodeFree(node);
        }
    }
    return reset;
}

ComManager::NodeState ComManager::nodeState(int node) {
    uint32_t value = 0;
    std::string text;
    if (getSerialNumber(node, value, text)) {
        return NodeState::Answers;
    }
    return refusedForNoSensor() ? NodeState::Free : NodeState::Silent;
}

bool ComManager::refusedForNoSensor() const {
    return lastEnd_ == ExchangeEnd::NotDone && refusedCode_ == kNoSensorThere && !otherRefusal_;
}

bool ComManager::nodeKnownFree(int node) const {
    return node >= 1 && node <= kMaxNodeId && ((freeNodes_ >> (node - 1)) & 1u) != 0;
}

void ComManager::noteNodeFree(int node) {
    if (node >= 1 && node <= kMaxNodeId) {
        freeNodes_ = static_cast<uint8_t>(freeNodes_ | (1u << (node - 1)));
    }
}

bool ComManager::skippedAsFree(int node) {
    if (!nodeKnownFree(node)) {
        return false;
    }
    // Said once a node: a read skips each of its requests (revisions, serial number).
    const uint8_t bit = static_cast<uint8_t>(1u << (node - 1));
    if ((freeNodesSaid_ & bit) == 0) {
        logger().log(1, "No sensor holds node ID %d (found earlier in this run): not asked", node);
        freeNodesSaid_ = static_cast<uint8_t>(freeNodesSaid_ | bit);
    }
    lastEnd_ = ExchangeEnd::NotDone;
    refusedCode_ = kNoSensorThere;
    otherRefusal_ = false;
    lastFailure_ = "no sensor holds node ID " + std::to_string(node);
    failureReason_ = FailureReason::ControllerRefused;
    return true;
}

bool ComManager::exchangeWithNode(uint8_t node, const FrameRecord& request,
                                  const ReplyRules& rules) {
    if (skippedAsFree(node)) {
        return false;
    }
    if (exchange(request, rules)) {
        return true;
    }
    if (refusedForNoSensor()) {
        noteNodeFree(node);
    }
    return false;
}

bool ComManager::setSerialNumber(int node, const char serial[5]) {
    const uint8_t nodeByte = lowByte(node);
    const uint32_t packed = packSerialNumber(serial);
    FrameRecord request = newRequest(CommandCode::SetSerialNumber);
    putIndexValue(request.payload.data(), nodeByte, packed);
    ReplyRules rules;
    rules.onAttempt = [&] { logger().log(1, "Setting serial number to node ID %d", nodeByte); };
    rules.echoMatches = [&](const FrameRecord& reply) {
        return readU32BE(&reply.payload[1]) == packed && reply.payload[0] == nodeByte;
    };
    rules.onAccepted = [&](const FrameRecord&) {
        logger().log(1, "Serial number set ok");
        if (nodeByte == kControllerNode) {
            logger().log(1, "Serial number of controller is %c%c%c%c%c", serial[0], serial[1],
                         serial[2], serial[3], serial[4]);
        } else if (nodeByte == kCustomerCodeNode) {
            logger().log(1, "Customer code is %c%c%c%c%c", serial[0], serial[1], serial[2],
                         serial[3], serial[4]);
        } else {
            logger().log(1, "Node ID %d set with serial number %c%c%c%c%c", nodeByte, serial[0],
                         serial[1], serial[2], serial[3], serial[4]);
        }
    };
    rules.failureLine = "Serial number set NOT ok";
    exchange(request, rules);
    return settleChange(Change::SerialNumber,
                        "the serial number of node ID " + std::to_string(nodeByte),
                        std::to_string(nodeByte), [&] {
                            uint32_t held = 0;
                            std::string text;
                            if (!getSerialNumber(nodeByte, held, text)) {
                                return ReadBack{LostReplyFinding::Unknown, kReadFailed};
                            }
                            return ReadBack{held == packed ? LostReplyFinding::CarriedOut
                                                           : LostReplyFinding::NotCarriedOut,
                                            "it reads " + text};
                        });
}

bool ComManager::getSerialNumber(int node, uint32_t& value, std::string& text) {
    const uint8_t nodeByte = lowByte(node);
    FrameRecord request = newRequest(CommandCode::GetSerialNumber);
    putIndexValue(request.payload.data(), nodeByte, 255);
    ReplyRules rules;
    rules.echoMatches = [&](const FrameRecord& reply) { return reply.payload[0] == nodeByte; };
    rules.onAccepted = [&](const FrameRecord& reply) {
        value = readU32BE(&reply.payload[1]);
        text = unpackSerialNumber(value);
        logger().log(1, "Serial number get ok");
    };
    rules.failureLine = "Serial number get NOT ok";
    return exchangeWithNode(nodeByte, request, rules);
}

// True means that the status was read, not that the node is free of alarms. The caller gets the
// whole word, covering the other nodes too; the bit picked below decides only which line is
// logged.
bool ComManager::getAlarmStatus(int node, uint32_t& alarmWord) {
    const uint8_t nodeByte = lowByte(node);
    FrameRecord request = newRequest(CommandCode::GetAlarmStatus);
    request.payload[0] = nodeByte;
    ReplyRules rules;
    rules.echoMatches = [&](const FrameRecord& reply) { return reply.payload[0] == nodeByte; };
    rules.onAccepted = [&](const FrameRecord& reply) {
        alarmWord = readU32BE(&reply.payload[1]);
        // Node 1 is bit 0; node 0 wraps around to bit 31.
        const uint32_t bit = (static_cast<uint32_t>(nodeByte) + 31u) % 32u;
        logger().log(1, "Var get ok");
        if ((alarmWord >> bit) & 1u) {
            logger().log(1, "Node ID %d status is ALARM STATE", nodeByte);
        } else {
            logger().log(1, "Node ID %d status is NORMAL STATE", nodeByte);
        }
    };
    rules.failureLine = "Var get NOT ok";
    return exchange(request, rules);
}

// An echo of the node byte is the only proof asked for. A lost answer simply gives false, with no
// follow-up read as in the setters.
bool ComManager::blinkLed(int node) {
    const uint8_t nodeByte = lowByte(node);
    FrameRecord request = newRequest(CommandCode::BlinkLed);
    request.payload[0] = nodeByte;
    ReplyRules rules;
    rules.onAttempt = [&] { logger().log(1, "Blink LED request to node ID %d", nodeByte); };
    rules.echoMatches = [&](const FrameRecord& reply) { return reply.payload[0] == nodeByte; };
    rules.onAccepted = [](const FrameRecord&) { logger().log(1, "Blink LED request ok"); };
    rules.failureLine = "Blink LED request NOT ok";
    return exchange(request, rules);
}

bool ComManager::injectFault(uint8_t indexByte, int32_t value) {
    const uint32_t raw = static_cast<uint32_t>(value);
    FrameRecord request = newRequest(CommandCode::InjectFault);
    putIndexValue(request.payload.data(), indexByte, raw);
    ReplyRules rules;
    rules.echoMatches = [&](const FrameRecord& reply) {
        return readU32BE(&reply.payload[1]) == raw && reply.payload[0] == indexByte;
    };
    rules.onAccepted = [&](const FrameRecord&) {
        logger().log(1, "Fault inject ok");
        // Bit 7 of the index byte tells a sensor fault from a controller fault.
        logger().log(1, "Test fault %d set on the %s with %d", indexByte & 0x7F,
                     (indexByte & 0x80) != 0 ? "sensors" : "controller", value);
    };
    rules.failureLine = "Fault inject NOT ok";
    exchange(request, rules);
    return settleChange(Change::TestFault, "the test fault", "", [] { return ReadBack{}; });
}

// The index has to stay within 0 to 127, since bit 7 of the byte selects the target.
bool ComManager::injectControllerFault(int index, int32_t value) {
    return injectFault(lowByte(index), value);
}

bool ComManager::injectSensorFault(int index, int32_t value) {
    // Bit 7 of the fault index routes the fault to the sensors.
    return injectFault(static_cast<uint8_t>(lowByte(index) | kSensorFaultBit), value);
}

// The request carries no parameters, so there is no echo to compare: an accepted reply is the
// whole result.
bool ComManager::fixAngle() {
    FrameRecord request = newRequest(CommandCode::FixAngle);
    ReplyRules rules;
    rules.onAccepted = [](const FrameRecord&) { logger().log(1, "Fix angle ok"); };
    rules.failureLine = "Fix angle NOT ok";
    return exchange(request, rules);
}

bool ComManager::fixAngles(int fixes) {
    int confirmed = 0;
    int unanswered = 0;
    bool last = false;
    for (int i = 0; i < fixes; ++i) {
        reportStatus(DialogueStatus{"fixing the angles", i, fixes, "requests", 0});
        last = fixAngle();
        confirmed += last ? 1 : 0;
        if (i + 1 < fixes && lastExchangeEnd() == ExchangeEnd::Unanswered) {
            ++unanswered;
        }
        Clock::instance().sleepMs(kAngleFixPauseMs);
    }
    angleFixFinding_.clear();
    if (last) {
        reportStatus(DialogueStatus{"fixing the angles", fixes, fixes, "requests", 0});
        return true;
    }
    if (lastExchangeEnd() != ExchangeEnd::Unanswered) {
        // Every fix makes the sensors store their angles, so one answered before the last means
        // they did; only the one that confirms it failed.
        const char* lastEnd =
            lastExchangeEnd() == ExchangeEnd::NotDone ? "was refused" : "was not sent";
        if (confirmed > 0) {
            angleFixFinding_ =
                "the sensors stored their angles (an angle fix was carried out), "
                "but the last angle fix, which confirms it, " +
                std::string(lastEnd);
        } else if (unanswered > 0) {
            angleFixFinding_ =
                "whether the sensors stored their angles is not known: an angle "
                "fix went unanswered and the last one " +
                std::string(lastEnd);
        } else {
            angleFixFinding_ = "the sensors did not store their angles";
        }
        return false;
    }
    // The last fix is the one that counts, and no read tells whether the sensors stored it.
    angleFixFinding_ = confirmed > 0 ? "the sensors stored their angles (an angle fix was carried "
                                       "out); only whether the last angle fix, which confirms it, "
                                       "was carried out is not known"
                                     : "only whether the sensors stored their angles is not known";
    const std::string what = fixes == 1 ? "the angle fix" : "the last angle fix";
    const std::string found = confirmed == 0 ? "" : "the one before it was answered";
    return settleLostReply(Change::AngleFix, what, ReadBack{LostReplyFinding::Unknown, found}, "");
}

}  // namespace srx
