#pragma once

#include <cstdint>

namespace srx {

// Where the configuration lives in the controller's numbered variables. The layout holds six
// sensors; the per-sensor settings are controller variables, never sensor variables.
namespace var {

constexpr int kMaxSensors = 6;

constexpr uint8_t kScanDepth = 0;  // sensor 1's alarm distance
constexpr uint8_t kPrealarmDepth = 1;
constexpr uint8_t kNumSensors = 12;
constexpr uint8_t kSensorIntraDistance = 13;
constexpr uint8_t kBarrierLength = 14;
constexpr uint8_t kAlarmDepth = 15;
constexpr uint8_t kBarrierSensitivity = 16;
constexpr uint8_t kRestartSensitivity = 17;
constexpr uint8_t kRestartTimeout = 18;  // milliseconds; the key is in seconds
constexpr uint8_t kInput1 = 20;
constexpr uint8_t kOutput1 = 23;
constexpr uint8_t kPasswordFlag = 33;
constexpr uint8_t kAreaSize = 35;
constexpr uint8_t kCountry = 42;
constexpr uint8_t kMasking = 43;
constexpr uint8_t kAccFlag = 44;
constexpr uint8_t kFieldOfView = 45;
constexpr uint8_t kHeight = 46;
constexpr uint8_t kTiltLow = 47;  // sensors 1..3; 48 holds 4..6
constexpr uint8_t kWorkingMode = 49;
constexpr uint8_t kMutingLow = 50;
constexpr uint8_t kMutingInput1 = 51;  // 52 and 53 for inputs 2 and 3

constexpr uint32_t kRestartTimeoutScale = 1000;
constexpr uint32_t kMutingLowScale = 10;
constexpr uint32_t kMutingHighScale = 1000;
constexpr uint32_t kMutingDiffScale = 10;
constexpr int kMutingHighShift = 17;
constexpr uint32_t kMutingHighMask = 0x7FF;
constexpr uint32_t kMutingDiffMask = 0x1FFFF;
constexpr uint32_t kPositionScale = 10;
constexpr uint32_t kHeightScale = 100;
constexpr int32_t kTiltOffset = 180;
constexpr uint32_t kFovNarrow = 50;  // slot bit 0 set
constexpr uint32_t kFovWide = 110;
constexpr uint32_t kFovBit = 1;
constexpr uint32_t kBarrierCodeBase = 100;
constexpr uint32_t kSlotMask = 0x1F;
constexpr uint32_t kTiltMask = 0x3FF;

// Per sensor (id 1..6).
inline uint8_t alarmDistance(int id) {
    return static_cast<uint8_t>(2 * id - 2);
}
inline uint8_t preAlarmDistance(int id) {
    return static_cast<uint8_t>(2 * id - 1);
}
inline uint8_t group(int id) {
    return static_cast<uint8_t>(24 + id);
}
inline uint8_t position(int id) {
    return static_cast<uint8_t>(35 + id);
}
inline uint8_t tilt(int id) {
    return static_cast<uint8_t>(kTiltLow + (id - 1) / 3);
}
// 5-bit slot of variables 45, 46, 49 and 10-bit tilt field of 47 and 48.
inline int slotShift(int id) {
    return (6 - id) * 5;
}
inline int tiltShift(int id) {
    return (2 - (id - 1) % 3) * 10;
}

// The position word: x / 10 in bits 31..21, y / 10 in bits 20..10, rotation in bits 9..0.
inline uint32_t packPosition(uint32_t x, uint32_t y, uint32_t rotation) {
    return ((x / kPositionScale) << 21) | (((y / kPositionScale) & 0x7FF) << 10) |
           (rotation & 0x3FF);
}
inline uint32_t positionX(uint32_t word) {
    return ((word >> 21) & 0x7FF) * kPositionScale;
}
inline uint32_t positionY(uint32_t word) {
    return ((word >> 10) & 0x7FF) * kPositionScale;
}
inline uint32_t positionRotation(uint32_t word) {
    return word & 0x3FF;
}

inline uint32_t field(uint32_t word, int shift, uint32_t mask) {
    return (word >> shift) & mask;
}
inline uint32_t replaceField(uint32_t word, int shift, uint32_t mask, uint32_t value) {
    return (word & ~(mask << shift)) | ((value & mask) << shift);
}

}  // namespace var
}  // namespace srx
