#pragma once

#include "app/RunState.h"

namespace srx {

// Runs the actions that are one controller operation each. False when the action is not one of
// them (nothing was done); otherwise sets actionResult and, for the password check, errorCode.
bool runServiceAction(ActionContext& context);

}  // namespace srx
