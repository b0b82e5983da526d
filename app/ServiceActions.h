#pragma once

#include "app/RunState.h"

namespace srx {

// The actions that are one controller operation each: one handler per action, which sets
// actionResult and, for the password check, errorCode and reason. -mock does not reach them but
// for the password check, which compares with the mock password.
void writeControllerVariableAction(ActionContext& context);
void readControllerVariableAction(ActionContext& context);
void commitVariablesAction(ActionContext& context);
void eraseLogsAction(ActionContext& context);
void injectSensorFaultAction(ActionContext& context);
void injectControllerFaultAction(ActionContext& context);
void writeSerialNumberAction(ActionContext& context);
void readSerialNumberAction(ActionContext& context);
void readBootVariableAction(ActionContext& context);
void changePasswordAction(ActionContext& context);
void checkPasswordAction(ActionContext& context);
void writeSensorVariableAction(ActionContext& context);
void readSensorVariableAction(ActionContext& context);
void readRevisionAction(ActionContext& context);
void readParametersRevisionAction(ActionContext& context);
void blinkSensorAction(ActionContext& context);
void readAlarmStatusAction(ActionContext& context);
void storeAnglesAction(ActionContext& context);
void sensorFactoryResetAction(ActionContext& context);
void restoreDefaultsAction(ActionContext& context);
void readMutingAction(ActionContext& context);

}  // namespace srx
