#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <vector>

namespace srx {

// Which signals a hold takes in.
enum class HeldSignals {
    // Every signal that would end the process and that a program may catch: SIGINT, SIGTERM,
    // SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and
    // the real-time signals are counted instead of obeyed; SIGHUP and SIGPIPE are ignored (losing
    // the terminal or the reader of the output must not stop it); SIGXFSZ is ignored too, so that
    // a write past the file-size limit fails as a full disk does. For a change to the controller
    // (a controller left half changed, or a device left in its bootloader, is what the user least
    // wants) and for a file being written (no half file left behind). Signals that report the
    // program's own fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) are not
    // taken: a handler that returns would meet the fault again.
    Every,
    // SIGINT and SIGTERM only, the ways to ask a run to end: counted, so that a read the user ends
    // still gives its final reply. The others act as usual.
    InterruptAndTerminate,
};

// For the length of an action: the signals of the kind are counted instead of obeyed, and a
// descriptor becomes readable as each one comes, so that a pause can wake and say it at once. The
// previous dispositions come back when the hold ends. Holds nest (the simulator's save inside a
// run's hold): what an inner hold counted counts for the outer one too.
class SignalHold {
  public:
    explicit SignalHold(HeldSignals kind = HeldSignals::Every);
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // Signals counted since the hold began: two different signals count as two, since each
    // blocks the others while it is counted; a stop the program asked for (ask) counts as one.
    int received() const;
    // The program asks the held run to stop as a signal would (a host's cancel of one request
    // in a session): counted by this hold alone, never by the one it is inside. Any thread.
    void ask();
    // Readable from the moment a counted signal comes until a pause reads it empty; -1 when no
    // pipe could be made (the count still holds).
    int wakeDescriptor() const { return wakeRead_; }

    // The signals a hold of kind counts.
    static std::vector<int> counted(HeldSignals kind);

  private:
    struct Previous {
        int signal;
        struct sigaction action;
    };
    std::vector<Previous> previous_;
    int base_ = 0;  // the count when the hold began
    std::atomic<int> asked_{0};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int outerWake_ = -1;  // the pipe of the hold this one is inside, or -1
};

// A stop asked of one run from another thread (a session's cancel of the request running):
// remembered until the run's hold is in place, then asked of it, so that a cancel that comes
// before the hold is not lost.
class StopRequest {
  public:
    void ask();
    // Asks unless the run is past where a stop can change it (its hold was detached), doing
    // before first, so that what before writes comes before anything the stop makes the run
    // write. False, with nothing done, when it is past.
    bool askUnlessPast(const std::function<void()>& before);
    bool asked() const;
    // The run's hold from now on; asked at once when the stop came before. Null: the run is past
    // where a stop can change it.
    void attach(SignalHold* hold);

  private:
    mutable std::mutex mutex_;
    bool asked_ = false;
    bool past_ = false;
    SignalHold* hold_ = nullptr;
};

// From the program's first instruction until the run knows what a signal means for it, the
// signals that would end it (those a hold of every kind counts, and SIGHUP) are kept pending
// instead of obeyed, so that one that comes in the first milliseconds is not lost: the run takes
// them in with takeDeferredSignals once its hold (if any) is in place, and each then acts as it
// would have had it come at that moment.
void deferEndingSignals();
void takeDeferredSignals();
// Waits until fd is readable (or at its end) without taking in the deferred signals before it
// must: while nothing is there to read, each acts as usual (what waits for input that has not
// come can be ended). True when fd is ready; false when it cannot be waited on.
bool waitReadable(int fd);

// Sets one signal to be ignored for the lifetime of the object (SIGXFSZ for a whole run), and puts
// its previous disposition back after.
class IgnoredSignal {
  public:
    explicit IgnoredSignal(int signal);
    ~IgnoredSignal();
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

  private:
    int signal_;
    struct sigaction previous_ {};
};

}  // namespace srx
