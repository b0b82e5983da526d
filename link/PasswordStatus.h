#pragma once

#include <cstdint>

namespace srx {

// The controller's verdict on a password.
enum class PasswordStatus : uint8_t {
    Accepted = 0,
    Wrong = 1,
    Undefined = 2,
};

// Outcome of opening a controller session before an action.
enum class SessionOutcome {
    Ok,
    AuthenticationFailure,  // the session state or password exchange got no accepted reply
    WrongPassword,
    UndefinedPassword,
};

}  // namespace srx
