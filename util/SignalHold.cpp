#include "util/SignalHold.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace srx {

namespace {

// What the handler touches: a count, and the pipe's end it writes a byte to. The count only
// grows, so that a hold inside another leaves the outer one what it counted.
volatile std::sig_atomic_t heldSignals = 0;
volatile std::sig_atomic_t wakeWriteEnd = -1;

void wake(int fd) {
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already wakes whoever waits on it.
        if (write(fd, &byte, 1) < 0) {
        }
    }
}

extern "C" void countHeldSignal(int) {
    const int saved = errno;
    // The handler's mask blocks every counted signal while it runs: none can come between the
    // read and the write of the count.
    heldSignals = heldSignals + 1;
    wake(wakeWriteEnd);
    errno = saved;
}

// Every signal a whole hold counts: these and the real-time ones.
constexpr int kCountedByEvery[] = {SIGINT,    SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// What the program keeps pending until the run takes it in. Built without taking memory: the
// program does it before anything else, when memory may be short.
sigset_t deferredSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCountedByEvery) {
        sigaddset(&set, s);
    }
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        sigaddset(&set, s);
    }
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

std::vector<int> SignalHold::counted(HeldSignals kind) {
    if (kind == HeldSignals::InterruptAndTerminate) {
        return {SIGINT, SIGTERM};
    }
    std::vector<int> signals(std::begin(kCountedByEvery), std::end(kCountedByEvery));
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        signals.push_back(s);
    }
    return signals;
}

SignalHold::SignalHold(HeldSignals kind) : base_(heldSignals), outerWake_(wakeWriteEnd) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead_ = ends[0];
        wakeWrite_ = ends[1];
    }
    const std::vector<int> signals = counted(kind);
    struct sigaction count {};
    count.sa_handler = countHeldSignal;
    sigemptyset(&count.sa_mask);
    for (int signal : signals) {
        sigaddset(&count.sa_mask, signal);
    }
    // A write to the terminal or a file that a signal comes in the middle of goes on.
    count.sa_flags = SA_RESTART;
    // The pipe is named before the first handler can run.
    wakeWriteEnd = wakeWrite_;
    for (int signal : signals) {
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
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        sigaction(it->signal, &it->action, nullptr);
    }
    wakeWriteEnd = outerWake_;
    // The hold outside learns at once of what came during this one (what the program asked of
    // this one is not its).
    if (heldSignals - base_ > 0) {
        wake(outerWake_);
    }
    if (wakeRead_ >= 0) {
        close(wakeRead_);
        close(wakeWrite_);
    }
}

int SignalHold::received() const {
    return heldSignals - base_ + asked_.load();
}

void SignalHold::ask() {
    if (asked_.exchange(1) == 0) {
        wake(wakeWrite_);
    }
}

void StopRequest::ask() {
    const std::lock_guard<std::mutex> lock(mutex_);
    asked_ = true;
    if (hold_ != nullptr) {
        hold_->ask();
    }
}

bool StopRequest::askUnlessPast(const std::function<void()>& before) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (past_) {
        return false;
    }
    before();
    asked_ = true;
    if (hold_ != nullptr) {
        hold_->ask();
    }
    return true;
}

bool StopRequest::asked() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
}

void StopRequest::attach(SignalHold* hold) {
    const std::lock_guard<std::mutex> lock(mutex_);
    past_ = past_ || (hold == nullptr && hold_ != nullptr);
    hold_ = hold;
    if (hold_ != nullptr && asked_) {
        hold_->ask();
    }
}

void deferEndingSignals() {
    const sigset_t set = deferredSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void takeDeferredSignals() {
    const sigset_t set = deferredSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool waitReadable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    // What is there is read with the signals still deferred: a request that came whole gets its
    // reply, whatever came after it.
    int n = poll(&ready, 1, 0);
    if (n > 0) {
        return true;
    }
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, nullptr, &waiting);
    const sigset_t deferred = deferredSignals();
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&deferred, s) == 1) {
            sigdelset(&waiting, s);
        }
    }
    do {
        ready.revents = 0;
        n = ppoll(&ready, 1, nullptr, &waiting);
    } while (n < 0 && errno == EINTR);
    return n > 0;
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
