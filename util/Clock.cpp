#include "util/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace srx {

int64_t TimeSource::calendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

uint64_t SteadyTimeSource::nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyTimeSource::sleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock::Clock() : source_(&steady_) {}

Clock& Clock::instance() {
    static Clock* clock = new Clock();  // never destroyed: log lines may be written at exit
    return *clock;
}

uint64_t Clock::milliseconds() {
    return source_->nowMs() & 0xFFFFFFFFull;
}

void Clock::sleepMs(uint32_t ms) {
    source_->sleepMs(ms);
}

void Clock::setSource(TimeSource* source) {
    source_ = source != nullptr ? source : &steady_;
}

}  // namespace srx
