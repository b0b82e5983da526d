#pragma once

#include <csignal>

namespace srx {

// For the length of a change to the controller: SIGINT and SIGTERM are counted instead of obeyed
// (a controller left half changed, or a device left in its bootloader, is what the user least
// wants), SIGHUP and SIGPIPE are ignored (losing the terminal or the reader of the output must
// not stop it). The previous dispositions come back when the hold ends. One hold at a time.
class SignalHold {
  public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // SIGINT and SIGTERM received since the hold began.
    int received() const;

  private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    struct sigaction previousHup_ {};
    struct sigaction previousPipe_ {};
};

}  // namespace srx
