// The validation readout: each sensor's measured distance and detection bit.
#include <array>

#include "link/ComManager.h"
#include "util/Logger.h"

namespace srx {

namespace {

// Sends the readout request and turns the accepted reply into six distances and six detection
// bits, which the ComManager methods deliver in different forms: text on a stream, a log line, or
// entries added to a vector. They all go through readout(), whose accepted-reply handler fills the
// Readout by way of decode(). When the exchange fails they return false before delivering
// anything.
constexpr size_t kSensors = 6;
constexpr size_t kFirstDistanceOffset = 3;
constexpr size_t kDetectionOffset = 16;

struct Readout {
    std::array<uint32_t, kSensors> distance{};
    std::array<uint32_t, kSensors> detects{};
};

// Distances are big-endian byte pairs from byte 3 on, so the sixth sensor is read from bytes 13
// and 14. Detection bits start at the lowest: a byte of 5 (binary 101) marks sensors 1 and 3.
Readout decode(const FrameRecord& reply) {
    Readout r;
    const uint8_t bits = reply.payload[kDetectionOffset];
    for (size_t j = 0; j < kSensors; ++j) {
        r.distance[j] = readU16BE(&reply.payload[kFirstDistanceOffset + 2 * j]);
        r.detects[j] = (bits >> j) & 1u;
    }
    return r;
}

void logDistances(const Readout& r) {
    Logger::instance().log(
        1,
        "Distance: \t %u \t %u \t %u \t %u \t %u \t %u Status: \t %u \t %u \t %u \t %u \t %u "
        "\t %u",
        r.distance[0], r.distance[1], r.distance[2], r.distance[3], r.distance[4], r.distance[5],
        r.detects[0], r.detects[1], r.detects[2], r.detects[3], r.detects[4], r.detects[5]);
}

// The readout request; there is no echo field, only the sequence number.
bool readout(ComManager& link, int attempts, Readout& result) {
    const FrameRecord request = link.newRequest(CommandCode::ValidationReadout);
    // A copy, so that the caller's attempt count applies to this exchange alone.
    CommandTiming timing = *findCommandTiming(CommandCode::ValidationReadout);
    timing.attemptsPerPass = static_cast<uint8_t>(attempts);
    Logger& log = Logger::instance();
    ReplyRules rules;
    rules.onAccepted = [&](const FrameRecord& reply) {
        log.log(1, "Var validation ok");
        result = decode(reply);
    };
    rules.onRejected = [&](const FrameRecord& reply) {
        log.log(1, "Var validation NOT ok %lu",
                static_cast<unsigned long>(readU32BE(&reply.payload[1])));
    };
    return link.exchange(request, timing, rules);
}

}  // namespace

bool ComManager::readAlarmSummary(int attempts, std::ostream& out) {
    Readout r;
    if (!readout(*this, attempts, r)) {
        return false;
    }
    // The controller line is derived from the sensor bits: one set bit is enough for MOVEMENT.
    bool movement = false;
    for (uint32_t bit : r.detects) {
        movement = movement || bit != 0;
    }
    out << "Controller: " << (movement ? "MOVEMENT" : "CLEAR") << '\n';
    for (size_t j = 0; j < kSensors; ++j) {
        out << "Sensor " << j + 1 << ": " << (r.detects[j] != 0 ? "MOVEMENT," : "CLEAR,")
            << r.distance[j] << '\n';
    }
    out.flush();
    return true;
}

bool ComManager::readDistances(int attempts) {
    Readout r;
    if (!readout(*this, attempts, r)) {
        return false;
    }
    logDistances(r);
    return true;
}

// Asks with one attempt per pass and appends: entries already in readings stay in front of the new
// ones.
bool ComManager::readValidation(std::vector<ValidationReading>& readings) {
    Readout r;
    if (!readout(*this, 1, r)) {
        return false;
    }
    for (size_t j = 0; j < kSensors; ++j) {
        readings.push_back(
            ValidationReading{static_cast<uint32_t>(j + 1), r.distance[j], r.detects[j] != 0});
    }
    logDistances(r);
    return true;
}

}  // namespace srx
