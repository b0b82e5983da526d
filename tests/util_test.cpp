/*
 * Checks the low-level helpers against exact values: checksums and digest, Base64, big-endian
 * access, the logger and the virtual clock. The helpers for data are plain functions tested on
 * fixed bytes. The logger is one shared instance, so its fixture resets it around each test, sends
 * its console to a string and fixes the time, which lets whole output lines be compared. The file
 * tests log to a temporary file, close it through the logger and then read it back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/VirtualTime.h"
#include "util/ByteOrder.h"
#include "util/Crc32.h"
#include "util/Digest.h"
#include "util/Logger.h"

namespace srx {
namespace {

// The nine ASCII digits without a terminating zero, so sizeof gives 9; a string literal would add
// a tenth byte and change the checksums.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Checksums, PublishedCheckValues) {
    EXPECT_EQ(crc32Update(0, kDigits, sizeof kDigits), 0xCBF43926u);
    // The same bytes and start value give a different result here than above: the two checksums
    // are not interchangeable.
    EXPECT_EQ(imageCrc(0, kDigits, sizeof kDigits), 0x89A1897Fu);
    const uint8_t zeros[52] = {};
    // A CRC that started from a plain zero register would stay 0 over zero bytes, so this value
    // also shows that the length counts.
    EXPECT_EQ(crc32Update(0, zeros, sizeof zeros), 0xCC2B0FB0u);
}

TEST(Checksums, RunningValuesContinueAcrossSlices) {
    // The result for the first 4 digits is passed back as the start value for the other 5, and
    // must equal one pass over all 9. Callers can thus feed data in pieces, starting from 0.
    EXPECT_EQ(crc32Update(crc32Update(0, kDigits, 4), kDigits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(imageCrc(imageCrc(0, kDigits, 4), kDigits + 4, 5), 0x89A1897Fu);
}

TEST(Checksums, Sha256OfAbc) {
    Sha256Digest digest{};
    ASSERT_TRUE(sha256(reinterpret_cast<const uint8_t*>("abc"), 3, digest));
    EXPECT_EQ(hexString(digest.data(), digest.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct Base64Case {
    std::vector<uint8_t> data;
    size_t capacity;
    size_t expectedCount;
    std::string expectedText;
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, WritesExactlyTheEncodingWithoutTerminator) {
    const Base64Case& c = GetParam();
    // Four spare bytes beyond the stated capacity catch a write past the end, and the '#' fill
    // shows any byte that was touched.
    std::vector<char> out(c.capacity + 4, '#');
    EXPECT_EQ(base64Encode(c.data.data(), c.data.size(), out.data(), c.capacity), c.expectedCount);
    EXPECT_EQ(std::string(out.data(), c.expectedCount), c.expectedText);
    // Nothing beyond the count is touched: no terminator, no partial write on refusal.
    for (size_t i = c.expectedCount; i < out.size(); ++i) {
        EXPECT_EQ(out[i], '#') << "byte " << i;
    }
}

std::vector<uint8_t> sequence(size_t n, int step) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast wraps values at 256; the cases below stay under that, with 16 bytes in steps of
        // 4 ending at 60.
        v[i] = static_cast<uint8_t>(i * step);
    }
    return v;
}

// 16 bytes need six groups of 4 characters: a capacity of 24 just fits, 32 leaves the rest
// untouched, and 23 is refused with a count of 0. Empty input also gives 0, so the count alone
// doesn't tell the two apart. The last case yields both '+' and '/', which pins the standard
// alphabet.
INSTANTIATE_TEST_SUITE_P(
    Contract, Base64Test,
    ::testing::Values(Base64Case{{'M'}, 4, 4, "TQ=="}, Base64Case{{'M', 'a'}, 4, 4, "TWE="},
                      Base64Case{{'M', 'a', 'n'}, 4, 4, "TWFu"},
                      Base64Case{sequence(16, 1), 24, 24, "AAECAwQFBgcICQoLDA0ODw=="},
                      Base64Case{sequence(16, 4), 32, 24, "AAQIDBAUGBwgJCgsMDQ4PA=="},
                      Base64Case{sequence(16, 1), 23, 0, ""}, Base64Case{{}, 8, 0, ""},
                      Base64Case{{0xFB, 0xFF}, 4, 4, "+/8="}));

TEST(ByteOrder, BigEndianRoundTrips) {
    uint8_t buffer[8];
    writeU16BE(0xABCD, buffer);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(readU16BE(buffer), 0xABCD);
    writeU32BE(0x01020304u, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(readU32BE(buffer), 0x01020304u);
    writeU64BE(0x1122334455667788ull, buffer);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[7], 0x88);
    EXPECT_EQ(readU64BE(buffer), 0x1122334455667788ull);
}

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reset comes first so that settings from an earlier test are gone before the console is
        // redirected.
        Logger::instance().reset();
        Logger::instance().setConsole(&console);
    }
    // Runs before the fixture's members are destroyed, while the console stream the logger was
    // given still exists.
    void TearDown() override { Logger::instance().reset(); }
    // Built before SetUp runs, so each log line is stamped 123456 unless a test moves the clock.
    sim::ScopedVirtualClock clock{123456};
    std::ostringstream console;
};

TEST_F(LoggerTest, ConsoleLineHasStampMessageAndLineFeedCarriageReturn) {
    Logger::instance().setConsoleEcho(true);
    Logger::instance().log(1, "Sending command %d", 1);
    EXPECT_EQ(console.str(), "[Time 123456] - Sending command 1\n\r");
}

TEST_F(LoggerTest, ThresholdDropsHigherLevels) {
    Logger& log = Logger::instance();
    log.setConsoleEcho(true);
    // No threshold is set here: after a reset level 2 is dropped, while levels 0 and 1 pass, as
    // the other tests show.
    log.log(2, "dropped");
    log.log(0, "kept");
    EXPECT_EQ(console.str(), "[Time 123456] - kept\n\r");
}

TEST_F(LoggerTest, WritesNothingWithoutEchoOrFile) {
    Logger::instance().log(0, "nowhere");
    EXPECT_TRUE(console.str().empty());
}

TEST_F(LoggerTest, StampIsTheWrapping32BitTick) {
    Logger::instance().setConsoleEcho(true);
    // One full turn of 32 bits plus 5: the upper part is cut off and the stamp reads 5.
    clock.time.setNow(0x100000005ull);
    Logger::instance().log(1, "x");
    EXPECT_EQ(console.str(), "[Time 5] - x\n\r");
}

class RotationRecorder : public LogRotationCallback {
  public:
    void onRotate(const std::string& path) override { paths.push_back(path); }
    std::vector<std::string> paths;
};

TEST_F(LoggerTest, FileRestartsEmptyPastItsSizeLimit) {
    char path[] = "/tmp/srx-log-XXXXXX";
    // mkstemp fills in the X characters in place, which is why path is a writable array. The
    // descriptor is closed at once because the logger opens the file by its name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    RotationRecorder recorder;
    Logger& log = Logger::instance();
    log.setFilePath(path);
    log.setSizeLimit(10);
    log.setRotationCallback(&recorder);
    log.log(1, "first");  // 25 bytes: already past 10, so the file restarts at once
    // The callback has already run when log returns, and it receives the path as it was set.
    EXPECT_EQ(recorder.paths, std::vector<std::string>{path});
    log.log(1, "second");
    log.setFilePath("");  // closes the file
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "");  // restarted again after the second line
    EXPECT_EQ(recorder.paths.size(), 2u);
    std::remove(path);
}

TEST_F(LoggerTest, FileKeepsLinesBelowTheLimitAndAppendsWhenAsked) {
    char path[] = "/tmp/srx-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old\n", 4), 4);
    close(fd);
    Logger& log = Logger::instance();
    // Set before the path, so that opening the file keeps the "old" line already in it.
    log.setOverwriteOnOpen(false);
    log.setFilePath(path);
    log.log(1, "a %s", "b");
    // Closing the file first ensures that the line is on disk before it is read back.
    log.setFilePath("");
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "old\n[Time 123456] - a b\n\r");
    std::remove(path);
}

TEST_F(LoggerTest, UnopenableFileIsSkippedSilently) {
    Logger& log = Logger::instance();
    log.setConsoleEcho(true);
    log.setFilePath("/nonexistent-dir/srx.log");
    log.log(1, "still on console");
    // The failed open neither adds a message of its own nor stops the console line.
    EXPECT_EQ(console.str(), "[Time 123456] - still on console\n\r");
}

TEST(VirtualClock, SleepAdvancesAtOnce) {
    // While this object lives, Clock::instance() gives virtual time: sleeping 500 ms from 50 reads
    // 550 without a real wait.
    sim::ScopedVirtualClock clock(50);
    Clock::instance().sleepMs(500);
    EXPECT_EQ(Clock::instance().milliseconds(), 550u);
}

}  // namespace
}  // namespace srx
