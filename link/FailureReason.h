#pragma once

namespace srx {

// Why a run failed, as a host tells causes apart that it must handle differently: a closed
// list, written as one word in the reply's "reason" (and on the command line's last level-0
// line). The error code stays as it was; the reason refines it.
enum class FailureReason {
    None,
    BridgeMissing,       // no CP2130 attached, or not the one chosen
    BridgeBusy,          // another program (another run) has claimed it
    BridgeNoPermission,  // the user may not open it (the udev rule is missing)
    BridgeAmbiguous,     // several attached and none chosen
    BridgeLost,          // unplugged (or a replay stopped following its recording) during the run
    BridgeFailed,        // it could not be set up
    RecordingFailed,     // SRX_RECORD or SRX_REPLAY could not be used
    NoReply,             // the controller did not answer (or answered garbled) in every attempt
    ControllerRefused,   // the controller answered no (a factory reset, a new password)
    SessionRefused,      // the controller takes the request only in a session
    WrongPassword,
    UndefinedPassword,
    ValueRefused,    // a value was refused before anything was sent
    NotUnderstood,   // the request could not be read or names what it does not know
    VersionUnknown,  // the controller's parameters version is not known: no apply
    OutcomeUnknown,  // the outcome of a change could not be established (it may have been done)
    NotKept,         // the controller acknowledged a configuration and holds another
    FileUnusable,    // a file could not be read, written or used
    InBootloader,    // the controller answers only as its bootloader (an update did not end)
    Cancelled,       // the user (or the host) ended the run
    InternalError,   // none of the above: the program could not complete the action
};

// The word a host reads: "no-reply", "bridge-busy", ...; empty for None.
const char* reasonWord(FailureReason reason);

}  // namespace srx
