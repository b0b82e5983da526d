#pragma once

#include "app/RunFlow.h"
#include "app/RunState.h"

namespace srx {

// The actions the program answers for itself, with no link and no session: each writes what it
// found and gives the run's exit status.

// "version_get": the program's and the protocol's versions.
int readVersionAction(RunState& state, RunEnvironment& env);

// -x: the sensor range a barrier needs, or a refusal when no range covers it.
int computeBarrierGeometryAction(RunState& state, RunEnvironment& env);

}  // namespace srx
