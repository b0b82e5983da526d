#include "util/Clock.h"

#include <sys/prctl.h>
#include <time.h>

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
    source_->sleepMs(ms);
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
