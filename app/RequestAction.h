#pragma once

#include <string>

#include "app/ActionCode.h"
#include "app/RunState.h"
#include "messages/InputMessage.h"

namespace srx {

// The action a request's message runs, with nothing logged and nothing taken from it; false for
// a message that is no request's.
bool requestAction(const InputMessage& request, ActionCode& action);
// The same by the request's "cmd"; false for a name that is no request of this program.
bool requestAction(const std::string& name, ActionCode& action);

// Lets the recognised JSON request choose the action and its arguments, logging one line.
// False when a text it carries (a path or a password) does not fit the action's text argument.
bool selectRequestAction(RunState& state);

// The request text for the log, with the values of "password" and "new_password" masked.
std::string maskRequestPasswords(const std::string& text);

}  // namespace srx
