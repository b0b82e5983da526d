/*
 * Turns a FailureReason into the fixed word a host reads, by one switch over the closed list.
 * Nothing is allocated or stored: each return is a string literal, so the pointer stays valid for
 * the whole run.
 */
#include "link/FailureReason.h"

namespace srx {

const char* reasonWord(FailureReason reason) {
    // No default: a reason added to the list without its word does not compile.
    switch (reason) {
        case FailureReason::None:
            // Empty rather than null, so a caller can print or compare the word without a check
            // when there is no failure.
            return "";
        case FailureReason::BridgeMissing:
            return "bridge-missing";
        case FailureReason::BridgeBusy:
            return "bridge-busy";
        case FailureReason::BridgeNoPermission:
            return "bridge-no-permission";
        case FailureReason::BridgeAmbiguous:
            return "bridge-ambiguous";
        case FailureReason::BridgeLost:
            return "bridge-lost";
        case FailureReason::BridgeFailed:
            return "bridge-failed";
        case FailureReason::RecordingFailed:
            return "recording-failed";
        case FailureReason::NoReply:
            return "no-reply";
        case FailureReason::ControllerRefused:
            return "controller-refused";
        case FailureReason::SessionRefused:
            return "session-refused";
        case FailureReason::WrongPassword:
            return "wrong-password";
        case FailureReason::UndefinedPassword:
            return "undefined-password";
        case FailureReason::ValueRefused:
            return "value-refused";
        case FailureReason::NotUnderstood:
            return "not-understood";
        case FailureReason::VersionUnknown:
            return "version-unknown";
        case FailureReason::OutcomeUnknown:
            return "outcome-unknown";
        case FailureReason::NotKept:
            return "not-kept";
        case FailureReason::FileUnusable:
            return "file-unusable";
        case FailureReason::InBootloader:
            return "in-bootloader";
        case FailureReason::Cancelled:
            return "cancelled";
        case FailureReason::InternalError:
            return "internal-error";
    }
    // Reached only by a value outside the enumerators, for instance an integer cast to
    // FailureReason. It gives the same word as InternalError, so the caller still gets a usable
    // string.
    return "internal-error";
}

}  // namespace srx
