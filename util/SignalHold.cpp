/*
 * Swaps signal dispositions for the lifetime of an object and puts the previous ones back in its
 * destructor. A SignalHold shares two file-level variables with its handler: the count that
 * received() reads, and the write end of the pipe whose read end wakeDescriptor() gives out. Each
 * new hold overwrites both, so two holds must not overlap.
 */
#include "util/SignalHold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace srx {

namespace {

// What the handler touches: a count, and the pipe's end it writes a byte to.
volatile std::sig_atomic_t heldSignals = 0;
volatile std::sig_atomic_t wakeWriteEnd = -1;

extern "C" void countHeldSignal(int) {
    // The handler may run between a failed call and the code that reads its errno, so the errno of
    // write() must not leak out.
    const int saved = errno;
    heldSignals = heldSignals + 1;
    const int fd = wakeWriteEnd;
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already wakes whoever waits on it.
        if (write(fd, &byte, 1) < 0) {
        }
    }
    errno = saved;
}

}  // namespace

std::vector<int> SignalHold::counted(HeldSignals kind) {
    if (kind == HeldSignals::InterruptAndTerminate) {
        return {SIGINT, SIGTERM};
    }
    std::vector<int> signals = {SIGINT,    SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        signals.push_back(s);
    }
    return signals;
}

SignalHold::SignalHold(HeldSignals kind) {
    heldSignals = 0;
    int ends[2];
    // Non-blocking, so that a full pipe cannot stall the handler; close-on-exec keeps both ends
    // out of programs executed meanwhile.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead_ = ends[0];
        wakeWrite_ = ends[1];
    }
    // Set before the handler is installed, so that the first counted signal already finds the
    // pipe.
    wakeWriteEnd = wakeWrite_;
    struct sigaction count {};
    count.sa_handler = countHeldSignal;
    sigemptyset(&count.sa_mask);
    // A write to the terminal or a file that a signal comes in the middle of goes on.
    count.sa_flags = SA_RESTART;
    for (int signal : counted(kind)) {
        Previous p{signal, {}};
        if (sigaction(signal, &count, &p.action) == 0) {
            previous_.push_back(p);
        }
    }
    if (kind == HeldSignals::Every) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int signal : {SIGHUP, SIGPIPE, SIGXFSZ}) {
            Previous p{signal, {}};
            if (sigaction(signal, &ignore, &p.action) == 0) {
                previous_.push_back(p);
            }
        }
    }
}

SignalHold::~SignalHold() {
    // Dispositions go back before the pipe is closed, so that the handler does not write to a
    // closed or reused descriptor.
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        sigaction(it->signal, &it->action, nullptr);
    }
    wakeWriteEnd = -1;
    if (wakeRead_ >= 0) {
        close(wakeRead_);
        close(wakeWrite_);
    }
}

int SignalHold::received() const {
    return heldSignals;
}

IgnoredSignal::IgnoredSignal(int signal) : signal_(signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(signal_, &ignore, &previous_);
}

IgnoredSignal::~IgnoredSignal() {
    sigaction(signal_, &previous_, nullptr);
}

}  // namespace srx
