#pragma once

namespace srx {

// The program's version: the project's version, and "+" and the short source revision when
// the build knew it ("1.0.0+1a2b3c4").
const char* programVersion();

}  // namespace srx
