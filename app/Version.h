#pragma once

namespace srx {

// The program's version: the project's version, and "+" and the short source revision when
// the build knew it ("1.0.0+1a2b3c4").
const char* programVersion();

// The version of the JSON protocol the program speaks: "version_get" answers it, the schemas
// carry it in their "$id", and docs/protocol.md lists what each version added.
constexpr const char* kProtocolVersion = "1.2";

}  // namespace srx
