#include "util/Clock.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace srx {

int64_t TimeSource::calendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

uint64_t SteadyTimeSource::nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

// Sleeps until the absolute monotonic time wake: a signal resumes the sleep towards the same
// moment, and a step of the calendar clock does not move it.
void sleepUntil(int64_t wake) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(wake / kNanosPerSecond);
    until.tv_nsec = static_cast<long>(wake % kNanosPerSecond);
    while (wake > monotonicNanos() &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

timespec timespecOf(int64_t nanos) {
    timespec t{};
    if (nanos > 0) {
        t.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
        t.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    }
    return t;
}

// Reads a wake-up pipe empty: each byte stood for a signal that has now been heard.
void drainWake(int wake) {
    char bytes[64];
    while (read(wake, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

uint64_t SteadyTimeSource::nowUs() {
    return static_cast<uint64_t>(monotonicNanos() / 1000);
}

void SteadyTimeSource::sleepUs(uint64_t us) {
    sleepUntil(monotonicNanos() + static_cast<int64_t>(us) * 1000);
}

SteadyTimeSource::SteadyTimeSource() {
    // The kernel may otherwise defer a wake-up by up to 50 us to batch timers.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void SteadyTimeSource::sleepMs(uint32_t ms) {
    if (ms == 0) {
        return;
    }
    const int64_t deadline = monotonicNanos() + static_cast<int64_t>(ms) * 1000000;
    const int64_t wake = deadline - lateness_.margin();
    if (wake > monotonicNanos()) {
        sleepUntil(wake);
        // Learned only from sleeps that ran to their end: how late they woke.
        lateness_.record(monotonicNanos() - wake);
    }
    // What is left is polled: no wake-up, early, late or interrupted, shortens the pause.
    int64_t now = monotonicNanos();
    while (now < deadline) {
        now = monotonicNanos();
    }
    ++pauses_;
    overshootNanos_ += now - deadline;
}

void SteadyTimeSource::sleepHearing(uint32_t ms, int wake, const std::function<bool()>& heard) {
    if (wake < 0) {
        sleepMs(ms);
        heard();
        return;
    }
    const int64_t start = monotonicNanos();
    const int64_t deadline = start + static_cast<int64_t>(ms) * 1000000;
    const int64_t wakeAt = deadline - lateness_.margin();
    bool heardAny = false;
    // Waits on the pipe a held signal writes to, so that the signal is said as it comes, not
    // when the pause ends; a signal that came before the pause began is found at once.
    for (;;) {
        const int64_t left = wakeAt - monotonicNanos();
        const timespec timeout = timespecOf(left);
        pollfd ready{wake, POLLIN, 0};
        if (ppoll(&ready, 1, &timeout, nullptr) > 0 && (ready.revents & POLLIN) != 0) {
            drainWake(wake);
            heardAny = true;
            if (heard()) {
                ++pauses_;
                return;
            }
            continue;
        }
        if (monotonicNanos() >= wakeAt) {
            break;
        }
    }
    if (!heardAny && wakeAt > start) {
        lateness_.record(monotonicNanos() - wakeAt);
    }
    int64_t now = monotonicNanos();
    while (now < deadline) {
        now = monotonicNanos();
    }
    ++pauses_;
    overshootNanos_ += now - deadline;
}

Clock::Clock() : source_(&steady_) {}

Clock& Clock::instance() {
    static Clock* clock = new Clock();  // never destroyed: log lines may be written at exit
    return *clock;
}

uint64_t Clock::milliseconds() {
    return source_->nowMs() & 0xFFFFFFFFull;
}

uint32_t Clock::elapsedMs(uint64_t start) {
    // Modulo 2^32: right across one wrap, which no wait of the program comes near.
    return static_cast<uint32_t>(milliseconds()) - static_cast<uint32_t>(start);
}

void Clock::sleepMs(uint32_t ms) {
    if (!heard_) {
        source_->sleepMs(ms);
        return;
    }
    // What the listener says stands; the pause is the controller's and goes on to its end.
    const std::function<bool()> heard = heard_;
    source_->sleepHearing(ms, wake_, [&heard] {
        heard();
        return false;
    });
}

bool Clock::waitMs(uint32_t ms) {
    if (!heard_) {
        source_->sleepMs(ms);
        return true;
    }
    const std::function<bool()> heard = heard_;
    bool stopped = false;
    source_->sleepHearing(ms, wake_, [&heard, &stopped] {
        stopped = heard();
        return stopped;
    });
    return !stopped;
}

void Clock::setSignalListener(int wake, std::function<bool()> heard) {
    wake_ = heard ? wake : -1;
    heard_ = std::move(heard);
}

void Clock::setSource(TimeSource* source) {
    source_ = source != nullptr ? source : &steady_;
}

std::string utcTimeText(int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[64] = "";
    if (gmtime_r(&t, &utc) != nullptr) {
        std::strftime(text, sizeof text, format, &utc);
    }
    return text;
}

}  // namespace srx
