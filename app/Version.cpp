/*
 * Returns the version text that SRX_VERSION_TEXT fixes at compile time.
 */
#include "app/Version.h"

namespace srx {

const char* programVersion() {
    return SRX_VERSION_TEXT;
}

}  // namespace srx
