#pragma once

namespace srx {

// The password that the password check accepts in mock mode (a build setting).
const char* mockPassword();

}  // namespace srx
