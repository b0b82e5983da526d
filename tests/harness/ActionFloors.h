#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/Frame.h"

namespace srx {
namespace sim {

class Cp2130UsbModel;

// The floor of an action: the fewest exchanges that give its guarantee, each with the pauses the
// protocol mandates around it, and the mandated waits between them. Nothing here is taken from
// what an action sends today: the counts come from the configuration key table, the system's
// size and the firmware image, the pauses from the link's timing table.
struct FloorStep {
    std::string what;
    CommandCode code;
    uint32_t preSendMs;
    uint32_t postSendMs;
    int count;
};

struct Floor {
    std::vector<FloorStep> steps;
    uint64_t waitsMs = 0;  // mandated waits that are no exchange's pauses

    // A command of the link's timing table, count times.
    Floor& add(CommandCode code, int count, const std::string& what);
    // A bootloader request with its own pauses.
    Floor& addBoot(CommandCode code, uint32_t preSendMs, uint32_t postSendMs, int count,
                   const std::string& what);
    Floor& wait(uint64_t ms) {
        waitsMs += ms;
        return *this;
    }
    Floor& append(const Floor& other);

    int exchanges() const;
    std::map<uint8_t, int> byCode() const;
    // Pauses, waits and wireUs of transfers per exchange.
    double seconds(uint64_t wireUs) const;
};

// What one exchange takes on the wire in the bridge model: the request's bulk write, the read
// command, the reply clocked in over SPI and its bulk read. (The request's own SPI clocking runs
// during the post-send pause.) usb must have been set up by a connect.
uint64_t exchangeWireUs(const Cp2130UsbModel& usb);

// The distinct controller variables a configuration read asks for at parameters version pv with
// the given number of sensors (the password flag included), and those an apply of such a
// configuration writes.
std::vector<uint8_t> readVariables(uint32_t pv, int sensors);
std::vector<uint8_t> writtenVariables(uint32_t pv, int sensors);

// Guarantee: every variable of the configuration read once, with the identity it reports (the
// parameters version, the controller's revisions and serial number, each sensor's).
Floor configurationReadFloor(uint32_t pv, int sensors);
// Guarantee: the controller holds and has committed every key of the file, each read back or
// read equal before; the file is checked against the controller's version and identity, and the
// sensors stored their angles. changed: the variables whose value differs from the file.
Floor loadFloor(uint32_t pv, int sensors, int changed);
// Guarantee: every setting an apply of the file would write, and every identity the file names
// (a saved file names all), compared with what the controller holds.
Floor diffFloor(uint32_t pv, int sensors);
// Guarantee: the controller's and each sensor's serial number and revisions, the parameters
// version, the password flag, the session state and the number of sensors.
Floor identifyFloor(uint32_t pv, int sensors);
// Guarantee: the configuration read, and the newest commit, which is the configuration log's
// last record (the log is served oldest first, so it is read whole).
Floor reportFloor(uint32_t pv, int sensors, int logRecords);
// Guarantee: the controller restored its defaults, and the reply holds what it then holds
// (defaultSensors: the number of sensors of the default configuration).
Floor factoryResetFloor(uint32_t pv, int defaultSensors);
// Guarantee: the sensor took its node ID, and the reply holds the configuration read after.
Floor assignNodeIdFloor(uint32_t pv, int sensors);
// Guarantee: the controller cleared the node IDs, and the reply holds the configuration read
// after; no sensor holds an ID then, so no sensor is asked who it is.
Floor resetNodeIdsFloor(uint32_t pv, int sensors);
// Guarantee: the current password verified by the controller's challenge, and the new one
// acknowledged as set.
Floor passwordChangeFloor();
// Guarantee: the controller's and the sensors' status, and the number of sensors configured.
Floor statusFloor();
// Guarantee: every block of the image programmed and acknowledged, the controller restarted and
// acknowledged, its restart waited for and the configuration read after it.
Floor controllerUpdateFloor(uint32_t appLength, uint32_t pv, int sensors);
// The same for the sensors of nodeMask, each forced, erased and waited for, and its defaults
// restored after.
Floor sensorUpdateFloor(uint32_t appLength, uint32_t nodeMask, uint32_t pv, int sensors);

}  // namespace sim
}  // namespace srx
