#pragma once

#include <string>

#include "config/SystemConfiguration.h"

namespace srx {

// A configuration saved in a file: the object "controller_cfg_get" returns under "params", as
// pretty JSON, so that save, edit, load is a round trip.
std::string configurationFileText(const SystemConfiguration& configuration);

// The configuration a file's text holds: one JSON object (no member named twice) whose every
// member, and every member of its sensors, is a configuration key. Its values are not judged
// here (checkConfiguration does). False with why in words, never quoting the text.
bool parseConfigurationFile(const std::string& text, SystemConfiguration& configuration,
                            std::string& why);

// The same from the file at path: a regular file of at most 1 MiB.
bool readConfigurationFile(const std::string& path, SystemConfiguration& configuration,
                           std::string& why);

}  // namespace srx
