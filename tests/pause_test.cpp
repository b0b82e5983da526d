// Pauses on the real clock are minimums: never shorter, whatever wakes the thread; the margin
// they sleep short of their deadline is learned from how late this machine's sleeps wake.
// Nothing here asserts how long a pause may take (that is the benchmark's), only that none is
// cut short, which holds on a loaded machine too.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <vector>

#include "harness/SimulatedSystem.h"
#include "util/Clock.h"
#include "util/SignalHold.h"
#include "util/WakeLateness.h"

namespace srx {
namespace {

int64_t nowNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(WakeLateness, FallsBackToAMillisecondUntilLearned) {
    WakeLateness lateness;
    EXPECT_EQ(lateness.margin(), WakeLateness::kFallbackNanos);
    for (size_t i = 1; i < WakeLateness::kLearnedAfter; ++i) {
        lateness.record(50000);
        EXPECT_EQ(lateness.margin(), WakeLateness::kFallbackNanos) << i;
    }
    lateness.record(50000);
    EXPECT_EQ(lateness.margin(), 50000);
}

TEST(WakeLateness, TakesTheNinetiethPercentileWithinItsBounds) {
    WakeLateness lateness;
    // 64 samples: 58 of 60 us, six stragglers; the 90th percentile is the 58th smallest.
    for (int i = 0; i < 58; ++i) {
        lateness.record(60000);
    }
    for (int64_t straggler : {300000, 400000, 500000, 600000, 700000, 900000}) {
        lateness.record(straggler);
    }
    EXPECT_EQ(lateness.margin(), 60000);
    lateness.record(800000);  // replaces the oldest 60 us: now seven stragglers
    EXPECT_EQ(lateness.margin(), 300000);

    WakeLateness punctual;
    for (int i = 0; i < 64; ++i) {
        punctual.record(i % 2 == 0 ? -5000 : 1000);  // early wake-ups count as on time
    }
    EXPECT_EQ(punctual.margin(), WakeLateness::kMinimumNanos);
    WakeLateness overloaded;
    for (int i = 0; i < 64; ++i) {
        overloaded.record(5000000);
    }
    EXPECT_EQ(overloaded.margin(), WakeLateness::kFallbackNanos);
}

extern "C" void ignoreAlarm(int) {}

TEST(SteadyPause, NoPauseIsShorterThanAskedEvenUnderSignals) {
    SteadyTimeSource time;
    // A signal every 250 us interrupts the sleeps: each must resume towards the same deadline.
    struct sigaction alarm {};
    struct sigaction previous {};
    alarm.sa_handler = ignoreAlarm;
    sigemptyset(&alarm.sa_mask);
    sigaction(SIGALRM, &alarm, &previous);
    itimerval every{{0, 250}, {0, 250}};
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            setitimer(ITIMER_REAL, &every, nullptr);
        }
        for (uint32_t ms : {1u, 2u, 3u, 1u, 10u, 3u, 3u, 2u, 1u, 3u, 3u, 3u}) {
            const int64_t start = nowNanos();
            time.sleepMs(ms);
            const int64_t took = nowNanos() - start;
            EXPECT_GE(took, static_cast<int64_t>(ms) * 1000000) << ms << " ms, round " << round;
        }
    }
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    // Enough sleeps to have learned: the margin is no longer the whole millisecond fallback
    // unless this machine's sleeps really wake that late.
    EXPECT_LE(time.lateness().margin(), WakeLateness::kFallbackNanos);
    EXPECT_GE(time.lateness().margin(), WakeLateness::kMinimumNanos);
}

// A pause that hears held signals: a signal's byte in the pipe wakes it at once (one that came
// before the pause began too), heard() says it, and the pause goes on to its end unless heard()
// ends it. A real signal, held, does the same.
TEST(SteadyPause, APauseHearsAHeldSignalAsItComes) {
    SteadyTimeSource time;
    SignalHold hold;
    int heard = 0;
    // Goes on: never shorter than asked, and the signal heard once.
    raise(SIGUSR1);
    int64_t start = nowNanos();
    time.sleepHearing(30, hold.wakeDescriptor(), [&heard] {
        ++heard;
        return false;
    });
    EXPECT_GE(nowNanos() - start, 30 * 1000000);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(hold.received(), 1);
    // Ends there: a wait of a minute is over as soon as its signal is heard.
    raise(SIGTERM);
    start = nowNanos();
    time.sleepHearing(60000, hold.wakeDescriptor(), [&heard] {
        ++heard;
        return true;
    });
    EXPECT_LT(nowNanos() - start, int64_t{60000} * 1000000);
    EXPECT_EQ(heard, 2);
    // Nothing came: heard() is not asked, and the pause is whole.
    start = nowNanos();
    time.sleepHearing(5, hold.wakeDescriptor(), [&heard] {
        ++heard;
        return true;
    });
    EXPECT_GE(nowNanos() - start, 5 * 1000000);
    EXPECT_EQ(heard, 2);
}

// The bridge model on the wire: a frame written is its USB transfer, then 56 bytes clocked at
// 1.5 MHz while the host goes on; a frame read is the header sent, 56 bytes clocked, 56 bytes
// brought in.
TEST(WireTiming, TransfersTakeWhatTheWireTakes) {
    sim::SimulatedSystem system;
    system.usb.wireTiming = true;
    ASSERT_EQ(system.bridge.openByIndex(0), kBridgeOk);
    ASSERT_EQ(system.bridge.setSpiControlByte(0, 0x0B), kBridgeOk);
    EXPECT_EQ(system.usb.spiClockUs(56), 299u);
    EXPECT_EQ(sim::Cp2130UsbModel::usbTransferUs(64), 20u + 43u);

    uint8_t frame[56] = {};
    uint32_t moved = 0;
    const uint64_t read =
        sim::Cp2130UsbModel::usbTransferUs(8) + 299u + sim::Cp2130UsbModel::usbTransferUs(56);
    // A write ends when the chip has the 64 bytes; it then clocks them out for 299 us.
    uint64_t start = system.clock.time.nowUs();
    ASSERT_EQ(system.bridge.transferWrite(frame, 56, true, 500, moved), kBridgeOk);
    EXPECT_EQ(system.clock.time.nowUs() - start, 63u);

    // A read right after it waits for the bus, then sends its header, clocks 56 bytes in and
    // brings them back.
    start = system.clock.time.nowUs();
    ASSERT_EQ(system.bridge.transferReadSync(frame, 56, true, 500, moved), kBridgeOk);
    EXPECT_EQ(moved, 56u);
    EXPECT_EQ(system.clock.time.nowUs() - start, 299u + read);

    // After a pause the bus is free: the read's own time only.
    system.clock.time.sleepMs(3);
    start = system.clock.time.nowUs();
    ASSERT_EQ(system.bridge.transferReadSync(frame, 56, true, 500, moved), kBridgeOk);
    EXPECT_EQ(system.clock.time.nowUs() - start, read);
}

}  // namespace
}  // namespace srx
