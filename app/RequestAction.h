#pragma once

#include <string>

#include "app/RunState.h"

namespace srx {

// Lets the recognised JSON request choose the action and its arguments, logging one line.
// False when a text it carries (a path or a password) does not fit the action's text argument.
bool selectRequestAction(RunState& state);

// The request text for the log, with the values of "password" and "new_password" masked.
std::string maskRequestPasswords(const std::string& text);

}  // namespace srx
