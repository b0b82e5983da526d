#pragma once

#include <cstddef>
#include <cstdint>

namespace srx {

// The most a password can be: the controller verifies it with its 8-byte challenge in a 40-byte
// hash input. Its password store would take 47, but a longer one could never be verified again.
constexpr size_t kMaxPasswordBytes = 32;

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
