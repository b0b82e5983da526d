#pragma once

#include <string>

#include "config/SystemConfiguration.h"

namespace srx {

class ComManager;

// Writes a configuration into the controller's variables, commits it under its "cfg_pc_name" and
// has the sensors store their angles. True, with the commit hash text in hash, when all of it was
// done. The configuration is first checked whole against the controller's parameters version
// (checkConfiguration): a refused one sends nothing that changes the controller. Only the link
// can then stop it half way, which a level-0 line says with what was left uncommitted. With mock
// the configuration is checked and nothing is sent; the hash is "test-hash".
bool applyConfiguration(bool mock, bool simulatedSensors, const SystemConfiguration& configuration,
                        ComManager& link, std::string& hash);

}  // namespace srx
