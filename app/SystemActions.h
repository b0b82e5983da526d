#pragma once

#include "app/RunState.h"

namespace srx {

// Runs the actions that combine several operations or build a reply of their own. False when the
// action is not one of them (nothing was done); otherwise sets actionResult and, where the action
// says so, errorCode and the reply.
bool runSystemAction(ActionContext& context);

// The handlers, one per action.
void downloadDiagnosticLogAction(ActionContext& context);
void downloadConfigurationLogAction(ActionContext& context);
void updateFirmwareAction(ActionContext& context);

}  // namespace srx
