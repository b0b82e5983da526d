#pragma once

#include <cstddef>

namespace srx {

struct RunEnvironment;

// At most this many requests wait (the one running not counted); the next is refused.
constexpr size_t kSessionQueueLimit = 64;

// Whether the command line asks for a session (-json-session).
bool namesJsonSession(int argc, const char* const* argv);

// -json-session: requests one a line on the input, each run as a -json-mode run would run it,
// one after another in the order they came, while the input is read on; a "cancel" is answered
// at once. The bridge is held from the first request that opens it to the end. Ends at the end
// of input, once every request has its reply, or at SIGINT/SIGTERM (the queue withdrawn, a read
// stopped, a change completed): exit code 0; 1 when the command line is refused.
int runJsonSession(int argc, const char* const* argv, RunEnvironment& env);

}  // namespace srx
