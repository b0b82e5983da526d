#include "app/OfflineActions.h"

#include "app/CommandLine.h"
#include "app/Version.h"
#include "link/ComManager.h"
#include "messages/VersionReplyMessage.h"
#include "util/Logger.h"
#include "util/SignalHold.h"

namespace srx {

int readVersionAction(RunState& state, RunEnvironment& env) {
    VersionReplyMessage reply(programVersion(), kProtocolVersion);
    reply.success = true;
    reply.requestId = state.requestId();
    writeReply(reply, true, env.out);
    return kExitOk;
}

int computeBarrierGeometryAction(RunState& state, RunEnvironment& env) {
    // No reply, only the range found; a search that may take long ends on a signal as usual.
    takeDeferredSignals();
    Logger& log = Logger::instance();
    const CommandLineOptions& o = state.options;
    ComManager offline(env.bridge);
    // The search's working (a line per candidate) is for -verbose; the result line stays.
    if (!o.verbose) {
        log.setThreshold(0);
    }
    const uint32_t range = offline.computeBarrierGeometry(static_cast<uint32_t>(o.numArg1),
                                                          static_cast<uint32_t>(o.numArg2),
                                                          static_cast<uint32_t>(o.numArg3));
    log.setThreshold(2);
    if (range == 0) {
        // A barrier no range can cover is a question without an answer, not a range of 0.
        printUsage(env.out);
        env.out << "Refused: no sensor range covers a barrier " << o.numArg2 << " long and "
                << o.numArg3 << " deep with at most " << o.numArg1
                << " sensors (they stand 1000 or more apart, within 200 of the length, and "
                   "their ranges meet within 150 of the depth)."
                << std::endl;
        return kExitRefused;
    }
    env.out << "Distanza: " << range << std::endl;
    return kExitOk;
}

}  // namespace srx
