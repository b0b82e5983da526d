#pragma once

#include <string>

#include "messages/GetConfigurationReplyMessage.h"
#include "messages/InputMessage.h"

namespace srx {

class ComManager;

// Writes the request's configuration into the controller's variables, commits it under the
// configuration's "cfg_pc_name" and has the sensors store their angles. True, with the reply's
// success set and the commit hash text in hash, when all of it was done. Values that do not fit
// their fields are refused before anything is written. With mock nothing is checked or written.
// Wrongly typed values raise the JSON library's type errors; the caller ends those in order.
bool applyConfiguration(bool mock, bool simulatedSensors, const SetConfigurationMessage& request,
                        GetConfigurationReplyMessage& reply, ComManager& link, std::string& hash);

}  // namespace srx
