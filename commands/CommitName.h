#pragma once

#include <string>

namespace srx {

// The PC name a commit carries, as the controller's configuration log will hold it: the commit
// has room for 23 bytes, so a longer name is cut there, or before, so that no UTF-8 character is
// cut in two.
std::string commitName(const std::string& name);

}  // namespace srx
