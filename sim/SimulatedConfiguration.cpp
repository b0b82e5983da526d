// A commissioned system as the controller holds it in its variable map.
#include "sim/SimulatedController.h"

namespace srx {
namespace sim {

namespace {

uint32_t slotWord(int sensors, uint32_t (*slot)(int id)) {
    uint32_t word = 0;
    for (int id = 1; id <= sensors; ++id) {
        word |= (slot(id) & 0x1F) << ((6 - id) * 5);
    }
    return word;
}

}  // namespace

void SimulatedController::installConfiguration(int count, uint32_t pv) {
    answersParametersRevision = pv != 0;
    parametersRevision = pv;
    firmwareRevision = 0x00020005;
    hardwareRevision = 0x00010000;
    serials[0] = 8587387;  // "AB123" as the controller packs it
    auto& v = variables;
    v.clear();
    for (int id = 1; id <= 6; ++id) {
        const bool present = id <= count;
        v[static_cast<uint8_t>(2 * id - 2)] = present ? 1400 + 50 * id : 0;
        v[static_cast<uint8_t>(2 * id - 1)] = present ? 500 : 0;
        v[static_cast<uint8_t>(24 + id)] = present ? 2 + (id % 3) : 0;  // groups 0..2
        // x = 1200 * id, y = 300 + 10 * id, rotation 5 * id
        const uint32_t x = 120 * id, y = 30 + id, rotation = 5 * id;
        v[static_cast<uint8_t>(35 + id)] = present ? (x << 21) | (y << 10) | rotation : 0;
        Sensor& sensor = sensors[static_cast<size_t>(id)];
        sensor.firmwareRevision = 0x00010000u + static_cast<uint32_t>(id);
        sensor.hardwareRevision = 0x00030004;
        serials[static_cast<uint8_t>(id)] = 8587387u + static_cast<uint32_t>(id);
    }
    v[12] = static_cast<uint32_t>(count);
    v[13] = 1200;
    v[14] = 1200 * static_cast<uint32_t>(count);
    v[15] = 1581;
    v[16] = 102;   // normal
    v[17] = 2;     // normal
    v[18] = 5000;  // 5 s
    v[20] = 3;     // muting1
    v[21] = 5;     // muting3
    v[22] = 0;
    v[23] = 1;  // pre-alarm
    v[24] = 0;
    v[33] = 1;
    v[35] = (8000u << 16) | 4000u;
    v[42] = 2;
    v[43] = 3;
    v[44] = 1;
    // Field of view: normal/normal sensitivities, sensors with an odd id see 50 degrees.
    v[45] = slotWord(count, [](int id) { return 20u + (id % 2 != 0 ? 1u : 0u); });
    v[46] = slotWord(count, [](int id) { return static_cast<uint32_t>(10 + id); });  // hundreds
    uint32_t tiltLow = 0, tiltHigh = 0;
    for (int id = 1; id <= count; ++id) {
        const uint32_t field = static_cast<uint32_t>(180 - 5 + 5 * id);  // tilt 5 * id - 5
        if (id <= 3) {
            tiltLow |= field << ((3 - id) * 10);
        } else {
            tiltHigh |= field << ((6 - id) * 10);
        }
    }
    v[47] = tiltLow;
    v[48] = tiltHigh;
    v[49] = slotWord(count, [](int id) { return static_cast<uint32_t>(id); });
    v[50] = 1310740;   // 200, 0, 200 ms
    v[51] = 26214440;  // 200000 and 400
    v[52] = 26214440;
    v[53] = (100u << 17) | 250u;  // 100000 and 2500
}

}  // namespace sim
}  // namespace srx
