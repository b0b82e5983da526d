#pragma once

#include <vector>
#include "app/RunState.h"

#include "commands/LogRecords.h"
#include "config/ApplyConfiguration.h"
#include "config/SystemConfiguration.h"

namespace srx {

// The actions that combine several operations or build a reply of their own, one handler per
// action: each sets actionResult and, where the action says so, errorCode and the reply. Each
// does what -mock does for it (fixed sample data, or its own refusal).
void downloadDiagnosticLogAction(ActionContext& context);
void downloadConfigurationLogAction(ActionContext& context);
void updateFirmwareAction(ActionContext& context);
void assignNodeIdAction(ActionContext& context);
void clearNodeIdsAction(ActionContext& context);
void factoryResetAction(ActionContext& context);
void readConfigurationAction(ActionContext& context);
void writeConfigurationAction(ActionContext& context);
void readStatusAction(ActionContext& context);
void readAlarmSummaryAction(ActionContext& context);
void sensorTestAction(ActionContext& context);
void walkTestAction(ActionContext& context);
void validationAction(ActionContext& context);
void identifyAction(ActionContext& context);
void saveConfigurationAction(ActionContext& context);
void loadConfigurationAction(ActionContext& context);
void diffConfigurationAction(ActionContext& context);
void reportConfigurationAction(ActionContext& context);

// Before anything is sent, each false (said at level 0) when it is refused: the configuration
// "controller_cfg_set" writes, judged as far as it can be without the controller; the one
// -cfg-load puts back and the one -cfg-diff or "controller_cfg_diff" compares with, judged as an
// apply judges it and kept in the run state.
bool judgeConfigurationToWrite(RunState& state);
bool judgeConfigurationToLoad(RunState& state);
bool judgeConfigurationToCompare(RunState& state);

// What -mock shows for the configuration log: two fixed commits.
std::vector<ConfigurationLogRecord> mockConfigurationLog();

// Applies a configuration, commits it, reads it back into the reply and verifies that the
// controller holds what was sent ("controller_cfg_set", -cfg-load).
void applyConfigurationAction(ActionContext& context, const SystemConfiguration& configuration);
// The same after a read of the whole configuration (-cfg-load): only what differs from the basis
// is written and read back, and the reply is the outcome alone.
void applyConfigurationAction(ActionContext& context, const SystemConfiguration& configuration,
                              const ApplyBasis& basis);

// The configuration read back into a new reply, which becomes the run's reply when the read
// succeeds; otherwise result false and "get-configuration-error". Gives the read's result.
bool replyWithConfiguration(ActionContext& context, bool mock);

}  // namespace srx
