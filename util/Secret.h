#pragma once

#include <cstddef>
#include <string>

namespace srx {

// Overwrites a secret's bytes where they are (a compiler may not drop it as a dead store), so
// that no copy outlives its use in memory that a core file or a debugger could show; a string is
// emptied after.
void wipeSecret(std::string& secret);
void wipeSecret(void* data, size_t length);

// From now on the process is not dumpable: no core file (its core size limit is 0 too), and no
// ptrace by other processes of the same user, while a password may be in its memory.
void keepSecretsFromDumps();

}  // namespace srx
