#include "util/SignalHold.h"

namespace srx {

namespace {

// The one thing the handler touches.
volatile std::sig_atomic_t heldSignals = 0;

extern "C" void countHeldSignal(int) {
    heldSignals = heldSignals + 1;
}

}  // namespace

SignalHold::SignalHold() {
    heldSignals = 0;
    struct sigaction count {};
    count.sa_handler = countHeldSignal;
    sigemptyset(&count.sa_mask);
    sigaction(SIGINT, &count, &previousInt_);
    sigaction(SIGTERM, &count, &previousTerm_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, &previousHup_);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
}

SignalHold::~SignalHold() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGHUP, &previousHup_, nullptr);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
}

int SignalHold::received() const {
    return heldSignals;
}

}  // namespace srx
