#pragma once

namespace srx {

class ComManager;

// Restores the controller's defaults (-sd, -sdnc, "factory_reset"). Restoring them again is
// harmless, so a lost answer is asked again; when every answer is lost, the controller's
// settings, read just before and again now, tell whether they were restored: changed, they were;
// as before, they were not (or they were the defaults already). Unknown when those reads fail;
// a controller that does not answer the first ones is sent nothing.
bool restoreDefaults(ComManager& link);

}  // namespace srx
