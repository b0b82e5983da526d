/*
 * Gives mock mode's password, fixed at compile time; without the macro the build stops.
 */
#include "app/MockPassword.h"

#ifndef SRX_MOCK_PASSWORD
#error "SRX_MOCK_PASSWORD is set by the build (CMake cache variable of the same name)"
#endif

namespace srx {

const char* mockPassword() {
    return SRX_MOCK_PASSWORD;
}

}  // namespace srx
