/*
 * Checks how the controller's two logs are decoded, written as text and downloaded over the link.
 * The first tests build payloads by hand and compare the text or record made from them. The
 * LogDownload tests go the whole way: they fill the simulated controller's log, set faults where a
 * test needs them, and run a download. They then look at the resulting file or records, at the
 * command codes the controller received and at the messages logged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "LinkFixture.h"
#include "TestFiles.h"
#include "commands/LogRecords.h"

namespace srx {
namespace {

using sim::Fault;
using sim::FaultSpec;
using sim::SimulatedController;
using testing_files::fileExists;
using testing_files::readText;
using testing_files::TempDir;

// Writes one 8-byte event slot: big-endian timestamp, node, category, big-endian detail. The
// offsets used here are multiples of 8 from 0 to 40; the caller must leave eight bytes from the
// offset on.
void putSlot(Payload& payload, size_t offset, uint32_t timestamp, uint8_t node, uint8_t category,
             uint16_t detail) {
    writeU32BE(timestamp, &payload[offset]);
    payload[offset + 4] = node;
    payload[offset + 5] = category;
    writeU16BE(detail, &payload[offset + 6]);
}

std::string written(const Payload& payload) {
    std::ostringstream out;
    writeEventRecords(payload, out);
    return out.str();
}

// One slot and the line expected for it, without the timestamp and the newline, which the test
// adds. The name becomes part of the gtest name, so it must be unique and made of letters, digits
// and underscores.
struct EventLineCase {
    const char* name;
    uint8_t node;
    uint8_t category;
    uint16_t detail;
    std::string line;
};

class EventLine : public ::testing::TestWithParam<EventLineCase> {};

TEST_P(EventLine, NamesTheNodeCategoryAndDetail) {
    const EventLineCase& c = GetParam();
    Payload payload{};
    putSlot(payload, 40, 123456, c.node, c.category, c.detail);
    EXPECT_EQ(written(payload), "123456;" + c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Records, EventLine,
    ::testing::Values(
        EventLineCase{"controllerPower", 0, 0, 9,
                      "CONTROLLER;Power error;VIN UNDERVOLTAGE | V12 OVERVOLTAGE"},
        EventLineCase{"sensorPower", 3, 0, 9,
                      "SENSOR 3;Power error;VIN UNDERVOLTAGE | V3.3 OVERVOLTAGE"},
        EventLineCase{"bootIsANumber", 2, 6, 5, "SENSOR 2;SYSTEM BOOT;5"},
        EventLineCase{"safetyAlarmIsANumber", 0, 9, 65535, "CONTROLLER;SYSTEM SAFETY ALARM;65535"},
        // Bits past a table keep their place among the names.
        EventLineCase{"unnamedBitInPlace", 0, 10, 0x000B,
                      "CONTROLLER;Accelerometer error;PITCH ANGLE ERROR | ROLL ANGLE ERROR | "
                      "UNKNOWN BIT 3"},
        EventLineCase{"unnamedTopBit", 0, 0, 0xC000,
                      "CONTROLLER;Power error;UNKNOWN BIT 14 | UNKNOWN BIT 15"},
        EventLineCase{"sensorBit14IsNamed", 1, 0, 0x4000,
                      "SENSOR 1;Power error;ADC CONVERSION ERROR"},
        // Categories without a table carry no names, known or not.
        EventLineCase{"peripheralHasNoTable", 0, 4, 0x0003, "CONTROLLER;Peripheral error;"},
        EventLineCase{"unknownCategory", 5, 200, 0x0001, "SENSOR 5;UNKNOWN ERROR;"},
        EventLineCase{"noBits", 0, 2, 0, "CONTROLLER;Relay error;"}),
    [](const ::testing::TestParamInfo<EventLineCase>& info) { return info.param.name; });

// Offset 40 holds the newest record of a page and lower offsets hold older ones, so the writer
// walks down from 40 in steps of 8.
TEST(EventRecords, NewestSlotFirstAndAnEmptySlotEndsThePayload) {
    Payload payload{};
    putSlot(payload, 40, 2, 0, 6, 1);
    putSlot(payload, 32, 1, 0, 6, 2);
    EXPECT_EQ(written(payload), "2;CONTROLLER;SYSTEM BOOT;1\n1;CONTROLLER;SYSTEM BOOT;2\n");

    Payload gap{};
    putSlot(gap, 40, 3, 0, 6, 1);
    putSlot(gap, 16, 9, 0, 6, 1);  // below an empty slot: never written
    EXPECT_EQ(written(gap), "3;CONTROLLER;SYSTEM BOOT;1\n");

    Payload topEmpty{};
    // With slot 40 empty the walk stops at once, so the record at offset 0 gives no output.
    putSlot(topEmpty, 0, 7, 1, 6, 1);
    EXPECT_EQ(written(topEmpty), "");
}

// Fixes the time zone to UTC for each test, because the log is written in local time and the
// expected dates would otherwise depend on the machine.
class ConfigurationLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied, because the setenv below may invalidate the pointer from getenv. Whether TZ was
        // set is kept apart: an unset TZ and an empty one differ for the C library and need
        // different calls to restore.
        savedTz_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TempDir dir;

  private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(ConfigurationLogFile, WritesLocalTimeBase64HashAndName) {
    ConfigurationLogRecord first;
    // 17625 whole days plus 36978 seconds, which is 10:16:18 on 2018-04-04 in UTC.
    first.timestamp = 1522836978;
    first.pcName = "PC-1";
    for (size_t i = 0; i < 16; ++i) {
        first.hash[i] = static_cast<uint8_t>(i);
    }
    ConfigurationLogRecord longName;
    longName.timestamp = 0;
    longName.pcName = std::string(24, 'N');
    const std::string path = dir.file("config.txt");
    ReplacingFile file(path);
    ASSERT_TRUE(writeConfigurationLog({first, longName}, true, file, path));
    // The file object is still in scope here, so writeConfigurationLog itself must have put the
    // text at the path, without waiting for the destructor.
    EXPECT_EQ(readText(path),
              "2018-04-04 10:16:18;AAECAwQFBgcICQoLDA0ODw==;PC-1;\n"
              "1970-01-01 00:00:00;AAAAAAAAAAAAAAAAAAAAAA==;" +
                  std::string(24, 'N') + ";\n");
}

TEST_F(ConfigurationLogFile, AnUncreatableFileIsReportedAndNothingElseHappens) {
    ReplacingFile file(dir.file("missing/dir.txt"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(
        writeConfigurationLog({ConfigurationLogRecord{}}, true, file, dir.file("missing/dir.txt")));
}

// The name fills offsets 24 to 47, so no zero byte marks its end and decoding has to stop at the
// field's length. The timestamp is signed: -5 travels as 0xFFFFFFFFFFFFFFFB and must come back
// negative.
TEST(ConfigurationLogRecordDecoding, NameFillingAllBytesKeepsTwentyFourCharacters) {
    Payload payload{};
    writeU64BE(static_cast<uint64_t>(-5), payload.data());
    for (size_t i = 0; i < 24; ++i) {
        payload[24 + i] = static_cast<uint8_t>('a' + i);
    }
    const ConfigurationLogRecord record = decodeConfigurationLogRecord(payload);
    EXPECT_EQ(record.timestamp, -5);
    EXPECT_EQ(record.pcName, "abcdefghijklmnopqrstuvwx");
}

class LogDownload : public ConnectedLinkFixture {
  protected:
    // Adds records numbered from 1, oldest first, with the number as both timestamp and detail.
    // The node cycles through 0 to 6, so record 7 belongs to the controller and record 8 to sensor
    // 1.
    void addEvents(int count) {
        for (int i = 1; i <= count; ++i) {
            controller.eventLog.push_back(SimulatedController::EventEntry{
                static_cast<uint32_t>(i), static_cast<uint8_t>(i % 7), 6,
                static_cast<uint16_t>(i)});
        }
    }
    // Gives the line expected for record i of addEvents, so the node rule and the category must
    // stay the same in both.
    std::string eventLine(int i) const {
        const int node = i % 7;
        return std::to_string(i) + ";" +
               (node == 0 ? std::string("CONTROLLER") : "SENSOR " + std::to_string(node)) +
               ";SYSTEM BOOT;" + std::to_string(i) + "\n";
    }
    TempDir dir;
};

TEST_F(LogDownload, EventLogArrivesNewestFirstAndEndsWithLogEnd) {
    addEvents(8);  // one full page, one page of two
    const std::string path = dir.file("eventLog.txt");
    ASSERT_TRUE(link.downloadEventLog(path.c_str()));
    std::string expected;
    for (int i = 8; i >= 1; --i) {
        expected += eventLine(i);
    }
    EXPECT_EQ(readText(path), expected);
    // Code 6 starts the download and each 7 asks for a page: records 8 to 3, then 2 and 1, then
    // the request answered with the end.
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{6, 7, 7, 7}));
    // All data requests are one frame with one sequence number, distinct from the start's.
    const auto& r = controller.received();
    EXPECT_EQ(r[1].frame.sequence, r[3].frame.sequence);
    EXPECT_TRUE(logged("Download started..."));
    EXPECT_TRUE(logged("Downloaded 0 - 3"));  // the first four bytes: the slot at offset 0
    // The second page has record 2 at offset 40 and record 1 at 32, so its slot at offset 0 is
    // empty and shows as 0.
    EXPECT_TRUE(logged("Downloaded 1 - 0"));
}

// A start answered with the end is an empty log: downloaded whole, so an older file is replaced
// by an empty one and never taken for the current log.
TEST_F(LogDownload, EmptyLogIsAnEmptyFileInPlaceOfAnOlderOne) {
    const std::string path = dir.file("eventLog.txt");
    testing_files::writeFile(path, {'o', 'l', 'd'});
    EXPECT_TRUE(link.downloadEventLog(path.c_str()));
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(readText(path), "");
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{6}));
    EXPECT_EQ(dir.entries(), 1u);  // no temporary file left beside it
}

TEST_F(LogDownload, FailedStartLeavesAnExistingFileUntouched) {
    addEvents(3);
    const std::string path = dir.file("eventLog.txt");
    testing_files::writeFile(path, {'o', 'l', 'd'});
    controller.setPersistentFault(Fault::NoReply);
    EXPECT_FALSE(link.downloadEventLog(path.c_str()));
    EXPECT_EQ(readText(path), "old");
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{6, 6, 6}));
    // A null path is turned down before a request is made: the count of received frames stays at
    // 3.
    EXPECT_FALSE(link.downloadEventLog(nullptr));
    EXPECT_EQ(controller.received().size(), 3u);
}

TEST_F(LogDownload, StartIsRetriedAndALostPageFailsTheDownloadKeepingTheRest) {
    addEvents(12);
    // Queued faults are used up one per request, in order, so the third start attempt gets
    // through.
    controller.queueFault(Fault::CorruptCrc);     // first start attempt
    controller.queueFault(Fault::StaleSequence);  // second start attempt: not ours
    // The number picks which request with this code is hit, counted from 1: here the first page.
    // Other tests pass 0 to hit every one.
    controller.addFault(CommandCode::DiagnosticLogNext, 1, Fault::StaleSequence);
    const std::string path = dir.file("eventLog.txt");
    testing_files::writeFile(path, {'o', 'l', 'd'});
    EXPECT_FALSE(link.downloadEventLog(path.c_str()));
    // The first page (12..7) was served with a foreign sequence and is lost: the controller has
    // moved on. The dialogue runs to its end and what arrived is kept beside the older log, which
    // a partial one never replaces.
    std::string expected;
    for (int i = 6; i >= 1; --i) {
        expected += eventLine(i);
    }
    EXPECT_EQ(readText(path + ".partial"), expected);
    EXPECT_EQ(readText(path), "old");
    EXPECT_TRUE(logged("What arrived of the log is in " + path + ".partial; " + path +
                       " was left as it was"));
    EXPECT_EQ(dir.entries(), 2u);
    EXPECT_EQ(controller.count(CommandCode::DiagnosticLogStart), 3);
    // The lost page, the page with records 6 to 1, and the end. A lost page is not asked for
    // again.
    EXPECT_EQ(controller.count(CommandCode::DiagnosticLogNext), 3);
    EXPECT_TRUE(logged("1 page(s) of the log were lost on the link; run the download again"));
}

// A page refused by its reply code is no page lost on the link: the controller said no, and
// whether it moved past that page cannot be told, so the download fails saying so, with the
// controller's refusal as its reason.
TEST_F(LogDownload, ARefusedPageIsSaidAsRefusedNotAsLost) {
    addEvents(12);
    controller.addFault(CommandCode::DiagnosticLogNext, 1, FaultSpec{Fault::WrongReplyCode, 1, 0});
    const std::string path = dir.file("eventLog.txt");
    EXPECT_FALSE(link.downloadEventLog(path.c_str()));
    EXPECT_TRUE(
        logged("The controller refused 1 request(s) for a page of the log (reply code 1); "
               "whether records were left out cannot be told: run the download again"));
    EXPECT_FALSE(logged("lost on the link"));
    EXPECT_EQ(link.failureReason(), FailureReason::ControllerRefused);
    EXPECT_FALSE(fileExists(path));
}

TEST_F(LogDownload, APageRefusedEveryTimeIsSaidAsTheControllersRefusal) {
    addEvents(3);
    controller.addFault(CommandCode::DiagnosticLogNext, 0, FaultSpec{Fault::WrongReplyCode, 1, 0});
    const std::string path = dir.file("eventLog.txt");
    EXPECT_FALSE(link.downloadEventLog(path.c_str()));
    // With no page served at all, the message differs from the one for a single refusal, though
    // the failure reason is the same.
    EXPECT_TRUE(
        logged("The controller refused every request for a page of the log (reply code "
               "1); run the download again"));
    EXPECT_EQ(link.failureReason(), FailureReason::ControllerRefused);
}

TEST_F(LogDownload, APageWithoutAReplyIsLostToo) {
    addEvents(7);
    controller.addFault(CommandCode::DiagnosticLogNext, 2, Fault::NoReply);
    const std::string path = dir.file("eventLog.txt");
    EXPECT_FALSE(link.downloadEventLog(path.c_str()));
    // The first page carried records 7 to 2; record 1 was on the second page, which got no reply.
    EXPECT_EQ(readText(path + ".partial"), eventLine(7) + eventLine(6) + eventLine(5) +
                                               eventLine(4) + eventLine(3) + eventLine(2));
    EXPECT_FALSE(fileExists(path));
    // The controller cannot send it again: the download ends there, not 510 requests later.
    EXPECT_EQ(controller.count(CommandCode::DiagnosticLogNext), 2);
    EXPECT_TRUE(
        logged("Page 2 of the log went unanswered; the controller has moved on and cannot "
               "send it again: check the bridge, its cable and the controller's power, "
               "then run the download again"));
}

TEST_F(LogDownload, StopsAfterFiveHundredTwelveDataRequests) {
    // 3073 records need 513 pages, so the limit of 512 requests is reached before the end is seen.
    // The download fails and the 3072 records that arrived go to the partial file.
    addEvents(6 * 512 + 1);  // one record more than 512 pages hold
    const std::string path = dir.file("eventLog.txt");
    EXPECT_FALSE(link.downloadEventLog(path.c_str()));
    EXPECT_EQ(controller.count(CommandCode::DiagnosticLogNext), 512);
    const std::string text = readText(path + ".partial");
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), 6 * 512);
}

TEST_F(LogDownload, UnwritableFileFailsBeforeAnythingIsSent) {
    addEvents(7);
    const std::string path = dir.file("no/such/dir/log.txt");
    EXPECT_FALSE(link.downloadEventLog(path.c_str()));
    // The output file is opened before the start request, so a path that cannot be written causes
    // no traffic.
    EXPECT_TRUE(controller.received().empty());
    EXPECT_TRUE(logged("Cannot Open File " + path));
}

TEST_F(LogDownload, ConfigurationLogInArrivalOrder) {
    SimulatedController::ConfigLogEntry a;
    a.time = 1522836978;
    a.name = "PC-1";
    a.hash[0] = 0xAB;
    SimulatedController::ConfigLogEntry b;
    b.time = 1522832978;
    b.name = std::string(24, 'Z');
    controller.configurationLog = {a, b};
    std::vector<ConfigurationLogRecord> records(3);  // emptied first
    ASSERT_TRUE(link.downloadConfigurationLog(records, 3));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].timestamp, 1522836978);
    EXPECT_EQ(records[0].pcName, "PC-1");
    EXPECT_EQ(records[0].hash[0], 0xAB);
    EXPECT_EQ(records[1].pcName, std::string(24, 'Z'));
    // A configuration record takes a page of its own: 15 starts, two requests with 16 fetch the
    // records and a third meets the end.
    EXPECT_EQ(controller.receivedCodes(), (std::vector<uint8_t>{15, 16, 16, 16}));
}

TEST_F(LogDownload, ConfigurationLogKeepsWhatArrivedWhenItNeverEnds) {
    // At one record a page, 600 records go past the limit of 512 requests; those that arrived stay
    // in the vector although the call returns false.
    controller.configurationLog.resize(600);
    std::vector<ConfigurationLogRecord> records;
    EXPECT_FALSE(link.downloadConfigurationLog(records, 3));
    EXPECT_EQ(records.size(), 512u);

    // An empty log is a whole one.
    controller.configurationLog.clear();
    // Leftover entries must disappear even when no record arrives.
    records.resize(2);
    EXPECT_TRUE(link.downloadConfigurationLog(records, 3));
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace srx
