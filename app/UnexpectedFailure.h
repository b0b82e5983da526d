#pragma once

#include <exception>

#include "app/RunState.h"

namespace srx {

class ComManager;

// What an action leaves when it ends on an exception instead of a result (memory exhausted, most
// likely): the action fails, its reply is the plain failure, and one level-0 line says where the
// device was left and what to do. changes: the action changes the controller; writesFile: it
// writes a file, which is left as it was.
void sayActionEndedUnexpectedly(RunState& state, ComManager& link, const std::exception& error,
                                bool changes, bool writesFile);

// The last word of a run that ended on an exception outside any action (its reply may not have
// been written): one line on standard error, written without taking memory.
void sayRunEndedUnexpectedly(bool outOfMemory);

}  // namespace srx
