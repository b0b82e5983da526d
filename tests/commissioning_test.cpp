// Commissioning against the simulated controller: identify it, save its configuration, put an
// edited one back, compare, and report; and the files the actions refuse.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"
#include "sim/SimulatorState.h"

namespace srx {
namespace {

using Json = nlohmann::json;
using testing_files::TempDir;

const std::string kSuccess = "Operation succedeed!\n\n";

bool said(const sim::RunResult& r, const std::string& line) {
    const std::vector<std::string> lines = sim::logMessages(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines the run printed as its own, without log lines.
std::vector<std::string> printed(const std::string& out) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < out.size()) {
        size_t end = out.find('\n', from);
        if (end == std::string::npos) {
            end = out.size();
        }
        std::string line = out.substr(from, end - from);
        if (!line.empty() && line[0] == '\r') {
            line.erase(0, 1);  // a log line ends with "\n\r"
        }
        if (!line.empty() && line.rfind("[Time ", 0) != 0) {
            lines.push_back(line);
        }
        from = end + 1;
    }
    return lines;
}

bool printedLine(const sim::RunResult& r, const std::string& line) {
    const std::vector<std::string> lines = printed(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The report checked from outside: valid HTML, and its drawing rendered by rsvg-convert showing
// each sensor, each alarm arc's edge and the area's corners where the configuration puts them.
// Debian's python3 carries the modules the check needs.
void expectReportShows(const std::string& report, const std::string& configuration) {
    const std::string python =
        access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string said = report + ".check";
    const std::string command = python + " " + SRX_SOURCE_DIR + "/scripts/check-report.py " +
                                report + " " + configuration + " > " + said + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing_files::readText(said);
}

Json lastReply(const sim::RunResult& r) {
    const std::vector<std::string> lines = sim::outputLines(r.out);
    return lines.empty() ? Json() : Json::parse(lines.back());
}

class Commissioning : public ::testing::Test {
  protected:
    void SetUp() override { system.controller.installConfiguration(3, 5); }
    sim::SimulatedSystem system;
    TempDir dir;
};

// The technician's round trip: save, edit one value, load, compare (equal), a change made on the
// controller since, compare again (the change shows), and the report shows what is held.
TEST_F(Commissioning, SaveEditLoadCompareAndReport) {
    const std::string file = dir.file("approved.json");
    const sim::RunResult save = system.run({"-cfg-save", file});
    ASSERT_EQ(save.exitCode, 0) << save.out << save.err;
    Json saved = Json::parse(testing_files::readText(file));
    ASSERT_TRUE(saved.contains("barrier_length"));
    ASSERT_EQ(saved["num_sensors"], 3);

    saved["barrier_length"] = saved["barrier_length"].get<uint32_t>() + 100;
    testing_files::writeText(file, saved.dump(2));
    const sim::RunResult load = system.run({"-cfg-load", file, "-cfg-name", "Bench-7"});
    ASSERT_EQ(load.exitCode, 0) << load.out << load.err;
    EXPECT_EQ(system.controller.variables[14], saved["barrier_length"].get<uint32_t>());
    ASSERT_FALSE(system.controller.configurationLog.empty());
    EXPECT_EQ(system.controller.configurationLog.back().name, "Bench-7");

    const sim::RunResult same = system.run({"-cfg-diff", file});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    EXPECT_TRUE(printedLine(same, "The controller holds the configuration of " + file)) << same.out;

    // Variable 18 is the restart time-out in milliseconds; the configuration says seconds.
    ASSERT_EQ(system.run({"-s", "18", "9000"}).exitCode, 0);
    const sim::RunResult changed = system.run({"-cfg-diff", file});
    EXPECT_EQ(changed.exitCode, 4) << changed.out << changed.err;
    EXPECT_TRUE(printedLine(changed, "\"restart_timeout\": in file " +
                                         saved["restart_timeout"].dump() + ", in controller 9"))
        << changed.out;
    EXPECT_TRUE(printedLine(changed, "1 setting(s) of the controller differ from " + file));
    EXPECT_NE(changed.out.find(kSuccess), std::string::npos);

    const std::string report = dir.file("report.html");
    const sim::RunResult shown = system.run({"-cfg-report", report});
    ASSERT_EQ(shown.exitCode, 0) << shown.out << shown.err;
    const std::string page = testing_files::readText(report);
    EXPECT_NE(page.find("<td><code>restart_timeout</code></td><td>9</td><td>s</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td><code>barrier_length</code></td><td>" +
                        saved["barrier_length"].dump() + "</td>"),
              std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The configuration's true commit, which a configuration read cannot give.
    EXPECT_NE(page.find("<p>Newest commit of the configuration log: "), std::string::npos);
    EXPECT_NE(page.find(", PC Bench-7.</p>"), std::string::npos);
    const std::string held = dir.file("held.json");
    ASSERT_EQ(system.run({"-cfg-save", held}).exitCode, 0);
    expectReportShows(report, held);
}

// A save parses each sensor once, and its log lines say so once.
TEST_F(Commissioning, ASaveParsesEachSensorOnce) {
    const sim::RunResult save = system.run({"-cfg-save", dir.file("saved.json")});
    ASSERT_EQ(save.exitCode, 0) << save.out;
    const std::vector<std::string> lines = sim::logMessages(save.out);
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.rfind("Parsing sensor param ", 0) == 0; }),
              3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Scanning sensors array"), 1);
}

// What a host asks: who the controller is, with the newest commit when asked, and how its
// configuration compares.
TEST_F(Commissioning, AHostIdentifiesAndCompares) {
    const Json plain = lastReply(system.run({"-json-mode"}, R"({"cmd":"controller_info_get"})"));
    ASSERT_EQ(plain["success"], true) << plain.dump();
    const Json& info = plain["params"];
    EXPECT_EQ(info["in_bootloader"], false);
    EXPECT_EQ(info["num_sensors"], 3);
    EXPECT_EQ(info["password_set"], false);
    EXPECT_EQ(info["session_open"], false);
    EXPECT_EQ(info["param_vers"], 5);
    ASSERT_EQ(info["sensors"].size(), 3u);
    EXPECT_EQ(info["sensors"][1]["id"], 2);
    EXPECT_EQ(info["sensors"][1]["firmware_vers"], "1.2");
    EXPECT_FALSE(info.contains("newest_commit"));

    ASSERT_EQ(system
                  .run({"-json-mode"}, R"({"cmd":"controller_cfg_set","params":)" +
                                           sim::oneSensorConfiguration("Audit-PC") + "}")
                  .exitCode,
              0);
    const Json withCommits = lastReply(
        system.run({"-json-mode"}, R"({"cmd":"controller_info_get","params":{"commits":true}})"));
    EXPECT_EQ(withCommits["params"]["newest_commit"]["pc-name"], "Audit-PC") << withCommits.dump();
    EXPECT_EQ(withCommits["params"]["newest_commit"]["timestamp"],
              system.controller.configurationLog.back().time);

    const std::string wanted = sim::oneSensorConfiguration("Audit-PC");
    const Json equal = lastReply(
        system.run({"-json-mode"}, R"({"cmd":"controller_cfg_diff","params":)" + wanted + "}"));
    EXPECT_EQ(equal, Json::parse(R"({"params":{"differences":[],"equal":true},"success":true})"))
        << equal.dump();

    Json other = Json::parse(wanted);
    other["sensors"][0]["alarm_distance"] = 1200;
    const sim::RunResult differs = system.run(
        {"-json-mode"}, R"({"cmd":"controller_cfg_diff","params":)" + other.dump() + "}");
    EXPECT_EQ(differs.exitCode, 0);  // the reply tells; JSON mode keeps 0 for a reply reached
    EXPECT_EQ(lastReply(differs),
              Json::parse(R"({"params":{"differences":[{"controller":1000,"key":"alarm_distance",)"
                          R"("requested":1200,"sensor":1}],"equal":false},"success":true})"));
}

TEST_F(Commissioning, IdentifyReadsFewRequestsAndSaysWhatItFound) {
    system.controller.definePassword("secret");
    const sim::RunResult r = system.run({"-identify"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(printedLine(r, "Password: set; session: not open")) << r.out;
    EXPECT_TRUE(printedLine(r, "Sensors: 3"));
    EXPECT_TRUE(printedLine(r, "Sensor 3: serial AB126, firmware 1.3, hardware 3.4")) << r.out;
    // No configuration variable is read: only the identity's own requests.
    const std::vector<std::string> lines = sim::logMessages(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sending command 1"), 2);  // vars 33 and 12

    sim::SimulatedSystem stopped;
    stopped.controller.controllerBootloader.startInBootloader(165);
    const Json boot = lastReply(stopped.run({"-json-mode"}, R"({"cmd":"controller_info_get"})"));
    EXPECT_EQ(boot, Json::parse(R"({"params":{"in_bootloader":true},"success":true})"))
        << boot.dump();

    sim::SimulatedSystem mock;
    const sim::RunResult sample = mock.run({"-identify", "-commits", "-mock"});
    EXPECT_EQ(sample.exitCode, 0);
    EXPECT_EQ(mock.usb.transferCount, 0u);
    EXPECT_FALSE(printed(sample.out).empty());
}

// A file the actions cannot use is refused before anything changes, with a line saying why.
struct RefusedFile {
    const char* name;
    std::string text;  // "" with folder: the path is a folder
    bool folder;
    std::string why;
};

class RefusedConfigurationFile : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(RefusedConfigurationFile, ChangesNothing) {
    const RefusedFile& c = GetParam();
    sim::SimulatedSystem system;
    system.controller.installConfiguration(1, 5);
    TempDir dir;
    const std::string file = c.folder ? dir.path() : dir.file("cfg.json");
    if (!c.folder) {
        testing_files::writeText(file, c.text);
    }
    const auto before = system.controller.variables;
    for (const char* action : {"-cfg-load", "-cfg-diff"}) {
        const sim::RunResult r = system.run({action, file});
        EXPECT_EQ(r.exitCode, 3) << action << r.out;
        EXPECT_TRUE(said(r, "The configuration file " + file + " cannot be used: " + c.why))
            << action << r.out;
    }
    EXPECT_EQ(system.controller.variables, before);
    EXPECT_TRUE(system.controller.configurationLog.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedConfigurationFile,
    ::testing::Values(RefusedFile{"notJson", "{\"num_sensors\":", false,
                                  "it is not well-formed JSON (syntax error at byte 16)"},
                      RefusedFile{"notAnObject", "[1,2]", false,
                                  "it holds no configuration object"},
                      RefusedFile{"unknownKey", R"({"num_sensors":1,"colour":"red"})", false,
                                  "member \"colour\" is not a configuration key"},
                      RefusedFile{"folder", "", true, "it is not a regular file"}),
    [](const ::testing::TestParamInfo<RefusedFile>& info) { return info.param.name; });

// A file whose values no controller could hold is refused as a request's would be, before the
// first write.
TEST_F(Commissioning, AValueOutOfRangeIsRefusedBeforeAnyWrite) {
    const std::string file = dir.file("cfg.json");
    ASSERT_EQ(system.run({"-cfg-save", file}).exitCode, 0);
    Json saved = Json::parse(testing_files::readText(file));
    saved["sensors"][0]["fov"] = 75;
    testing_files::writeText(file, saved.dump());
    const auto before = system.controller.variables;
    const sim::RunResult load = system.run({"-cfg-load", file});
    EXPECT_EQ(load.exitCode, 3);
    EXPECT_EQ(system.controller.variables, before);
    const sim::RunResult diff = system.run({"-cfg-diff", file});
    EXPECT_EQ(diff.exitCode, 3);
    EXPECT_TRUE(said(diff, file + " holds no configuration a controller could hold; nothing was "
                                  "sent"))
        << diff.out;
}

// The report's and the saved file's paths are judged before the controller is asked anything.
TEST_F(Commissioning, AnOutputThatCannotBeWrittenIsRefusedFirst) {
    for (const char* action : {"-cfg-save", "-cfg-report"}) {
        const sim::RunResult r = system.run({action, dir.path()});
        EXPECT_EQ(r.exitCode, 3) << action;
        EXPECT_TRUE(said(r, "Cannot Open File " + dir.path())) << r.out;
        EXPECT_TRUE(system.controller.received().empty()) << action;
    }
}

// Offline, from a saved file: no controller is asked, and the page shows that file.
TEST(CommissioningReport, FromASavedFileNeedsNoController) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    TempDir dir;
    const std::string saved = dir.file("saved.json");
    ASSERT_EQ(system.run({"-cfg-save", saved}).exitCode, 0);
    system.controller.clearReceived();
    const std::string report = dir.file("r.html");
    const sim::RunResult r = system.run({"-cfg-report", report, "-from", saved});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(system.controller.received().empty());
    const std::string page = testing_files::readText(report);
    EXPECT_NE(page.find("the saved configuration " + saved), std::string::npos);
    EXPECT_EQ(std::count(page.begin(), page.end(), '\0'), 0);
}

// A barrier with sensors turned every way, both fields of view, near the area's edges; its
// "barrier_length" and "sensor_intra_distance" disagree with the positions drawn: warnings on
// the page and on the console, and the report is written all the same.
TEST(CommissioningReport, TheDrawingShowsEachSensorWhereItIs) {
    sim::SimulatedSystem system;
    TempDir dir;
    const std::string configuration =
        std::string(SRX_SOURCE_DIR) + "/tests/harness/barrier-configuration.json";
    const std::string report = dir.file("barrier.html");
    const sim::RunResult r = system.run({"-cfg-report", report, "-from", configuration});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    expectReportShows(report, configuration);
    const std::string page = testing_files::readText(report);
    const std::string spacing =
        "Sensors 5 and 6 stand 1600 mm apart along x, where \"sensor_intra_distance\" is 1200 mm";
    const std::string length =
        "The sensors make a barrier 7600 mm long (6400 mm from sensor 1 to sensor 6 along x, and "
        "half a \"sensor_intra_distance\" of 1200 mm beyond each end), where \"barrier_length\" "
        "is 7200 mm";
    const auto html = [](std::string text) {
        for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at)) {
            text.replace(at, 1, "&quot;");
        }
        return text;
    };
    EXPECT_NE(page.find("<li class=\"warning\">" + html(spacing) + ".</li>"), std::string::npos);
    EXPECT_NE(page.find("<li class=\"warning\">" + html(length) + ".</li>"), std::string::npos);
    EXPECT_TRUE(said(r, "Warning: " + spacing)) << r.out;
    EXPECT_TRUE(said(r, "Warning: " + length)) << r.out;
    EXPECT_NE(r.out.find(kSuccess), std::string::npos);
}

// The figures a line on the console and the page both give.
struct StatedCoverage {
    std::string squareMetres;
    std::string percent;
};

StatedCoverage pageCoverage(const std::string& page, const std::string& row) {
    const std::string start = "<tr id=\"" + row + "\"><td>";
    size_t at = page.find(start);
    if (at == std::string::npos) {
        return {};
    }
    at = page.find("</td><td>", at) + 9;
    const size_t end = page.find("</td><td>", at);
    const size_t percentEnd = page.find(" %</td></tr>", end);
    return {page.substr(at, end - at), page.substr(end + 9, percentEnd - end - 9)};
}

// The simulator's own sample barrier, read from the simulated controller, for a named site: the
// page says how much of the area no field reaches, hatches it where it must, and leaves lines to
// sign; the console says the same figures.
TEST(CommissioningReport, TheSimulatorsSampleBarrierNamesItsUncoveredShare) {
    sim::SimulatedSystem system;
    sim::installDefaultSystem(system.controller);
    TempDir dir;
    const std::string report = dir.file("sample.html");
    const sim::RunResult r = system.run({"-cfg-report", report, "-site", "Dock 7 <north>",
                                         "-installer", "J\xC3\xA9r\xC3\xB4me Martin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string page = testing_files::readText(report);

    const StatedCoverage alarm = pageCoverage(page, "coverage-alarm");
    const StatedCoverage preAlarm = pageCoverage(page, "coverage-pre-alarm");
    ASSERT_FALSE(alarm.percent.empty()) << page;
    ASSERT_FALSE(preAlarm.percent.empty()) << page;
    // Six fields of 1.5 m or so along the lower edge of an 8 by 4 m area: most of it is open.
    EXPECT_GT(std::stod(alarm.percent), 50.0);
    EXPECT_LT(std::stod(alarm.percent), 90.0);
    EXPECT_GT(std::stod(preAlarm.percent), std::stod(alarm.percent));
    EXPECT_TRUE(said(r, "Coverage: no alarm field reaches " + alarm.squareMetres +
                            " m² of the area's 32.00 m² (" + alarm.percent +
                            " %), no pre-alarm field " + preAlarm.squareMetres + " m² (" +
                            preAlarm.percent + " %)"))
        << r.out;
    EXPECT_NE(page.find("Every sensor's alarm field lies mostly inside the area."),
              std::string::npos);
    EXPECT_NE(page.find("<p id=\"contradictions\">None found.</p>"), std::string::npos);
    EXPECT_NE(page.find("mounting height and tilt are not modelled"), std::string::npos);
    EXPECT_NE(page.find("<rect id=\"uncovered-area\""), std::string::npos);

    // The site and the installer, as given, on the page and under the lines to sign.
    EXPECT_NE(page.find("<td id=\"site\" class=\"fill\">Dock 7 &lt;north&gt;</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td id=\"installer\" class=\"fill\">J\xC3\xA9r\xC3\xB4me Martin</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<p>Installer: J\xC3\xA9r\xC3\xB4me Martin</p><div class=\"line\">Name "
                        "and date</div><div class=\"line\">Signature</div>"),
              std::string::npos);
    EXPECT_NE(page.find("<p>Customer</p><div class=\"line\">Name and date</div><div "
                        "class=\"line\">Signature</div>"),
              std::string::npos);
    // Codes are shown as codes, and the page says so; tilt has no unit to give.
    EXPECT_NE(page.find("Masking, country and working mode are shown as the codes"),
              std::string::npos);
    EXPECT_NE(page.find("<th>Tilt</th>"), std::string::npos);

    const std::string held = dir.file("held.json");
    ASSERT_EQ(system.run({"-cfg-save", held}).exitCode, 0);
    expectReportShows(report, held);
}

// The barrier of the bench, with sensor 3 turned to face out of the area: the page and the
// console name it, offline too. No site given: its cell is left to be filled in by hand.
TEST(CommissioningReport, AFixtureNamesTheSensorFacingOut) {
    sim::SimulatedSystem system;
    TempDir dir;
    const std::string configuration =
        std::string(SRX_SOURCE_DIR) + "/tests/harness/barrier-facing-out.json";
    const std::string report = dir.file("facing-out.html");
    const sim::RunResult r = system.run({"-cfg-report", report, "-from", configuration});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(system.controller.received().empty());
    const std::string page = testing_files::readText(report);
    EXPECT_NE(page.find("<ul id=\"mostly-outside\">\n<li data-sensor=\"3\">Sensor 3: 4.3 % of its "
                        "alarm field lies in the area</li>\n</ul>"),
              std::string::npos)
        << page;
    const std::vector<std::string> lines = sim::logMessages(r.out);
    const auto coverage = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Coverage: ", 0) == 0;
    });
    ASSERT_NE(coverage, lines.end()) << r.out;
    EXPECT_NE(coverage->find("; the alarm field of sensor 3 lies mostly outside the area"),
              std::string::npos)
        << *coverage;
    EXPECT_NE(page.find("<td id=\"site\" class=\"fill\"></td>"), std::string::npos);
    EXPECT_NE(page.find("<p>Installer</p>"), std::string::npos);
    expectReportShows(report, configuration);
}

// A crowded barrier (two sensors at one position, four in a row 100 mm apart): the page
// warns of the two at one position, the rendered drawing shows every sensor and arc with no
// label on another, and the drawing, its heading and its caption are kept together on paper.
TEST(CommissioningReport, ACrowdedBarrierIsLabelledApartAndKeptWithItsHeading) {
    sim::SimulatedSystem system;
    TempDir dir;
    const std::string configuration =
        std::string(SRX_SOURCE_DIR) + "/tests/harness/barrier-crowded.json";
    const std::string report = dir.file("crowded.html");
    const sim::RunResult r = system.run({"-cfg-report", report, "-from", configuration});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string page = testing_files::readText(report);
    EXPECT_NE(page.find("<li class=\"warning\">Sensors 1 and 2 stand at one position"),
              std::string::npos)
        << page;
    const size_t figure = page.find(
        "<div class=\"figure\" id=\"drawing\">\n<h2>The barrier seen "
        "from above</h2>\n<p>To scale");
    ASSERT_NE(figure, std::string::npos);
    const size_t drawing = page.find("<svg ", figure);
    ASSERT_NE(drawing, std::string::npos);
    EXPECT_EQ(page.find("</div>", figure), page.find("</svg>\n</div>", drawing) + 7);
    EXPECT_NE(page.find(".figure, .signatures { break-inside: avoid;"), std::string::npos);
    EXPECT_NE(page.find("h1, h2 { break-after: avoid;"), std::string::npos);
    expectReportShows(report, configuration);
}

// Code points HTML forbids in a page (controls, noncharacters, bytes that are not UTF-8), in a PC
// name the controller reports, are replaced: a strict parser accepts the page.
TEST(CommissioningReport, WhatHtmlForbidsIsReplaced) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    sim::SimulatedController::ConfigLogEntry entry;
    entry.time = 1900000000;
    entry.name = "\x1b[2J\x07\xff\xef\xbf\xbf\xef\xb7\x90\xc2\x85<b>";
    system.controller.configurationLog.push_back(entry);
    TempDir dir;
    const std::string report = dir.file("report.html");
    ASSERT_EQ(system.run({"-cfg-report", report}).exitCode, 0);
    const std::string page = testing_files::readText(report);
    const std::string replaced = "\xef\xbf\xbd";  // U+FFFD
    EXPECT_NE(page.find(", PC " + replaced + "[2J" + replaced + replaced + replaced + replaced +
                        replaced + "&lt;b&gt;.</p>"),
              std::string::npos)
        << page;
    const std::string held = dir.file("held.json");
    ASSERT_EQ(system.run({"-cfg-save", held}).exitCode, 0);
    expectReportShows(report, held);
}

// A report written into a pipe is opened once: its reader gets the one whole page.
TEST(CommissioningReport, APipesReaderGetsTheWholeReport) {
    sim::SimulatedSystem system;
    TempDir dir;
    const std::string fifo = dir.file("report.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int run = 0; run < 5; ++run) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
        std::string page;
        // As a reader such as cat does: up to the first end of file after a writer came (the
        // pipe says it hung up only once a writer has been and gone).
        std::thread reading([reader, &page] {
            char buffer[4096];
            for (;;) {
                pollfd ready{reader, POLLIN, 0};
                if (poll(&ready, 1, 10000) <= 0) {
                    break;
                }
                const ssize_t n = read(reader, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                page.append(buffer, static_cast<size_t>(n));
            }
        });
        // Every open of the pipe (the reader's own came before): the reader sees the end of its
        // file at each writer's close. (Opens and closes alternate, so none is merged away.)
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
        const sim::RunResult r = system.run({"-mock", "-cfg-report", fifo});
        reading.join();
        close(reader);
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        EXPECT_EQ(opens, 1) << "the pipe was opened more than once";
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 100);
        EXPECT_NE(page.find("</html>"), std::string::npos);
    }
}

// An output that is one of the run's inputs is refused before anything is written or sent: the
// approved file never becomes its own report, by any name.
TEST(CommissioningReport, AnOutputThatIsAnInputIsRefused) {
    sim::SimulatedSystem system;
    system.controller.installConfiguration(2, 5);
    TempDir dir;
    const std::string approved = dir.file("approved.json");
    ASSERT_EQ(system.run({"-cfg-save", approved}).exitCode, 0);
    const std::string before = testing_files::readText(approved);
    const std::string link = dir.file("also-approved.json");
    ASSERT_EQ(symlink(approved.c_str(), link.c_str()), 0);
    system.controller.clearReceived();
    for (const std::string& output : {approved, link}) {
        const sim::RunResult r = system.run({"-cfg-report", output, "-from", approved});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(said(r, "Refused: " + output +
                                " is both the report and the configuration drawn (-from), which "
                                "writing it would destroy; name another file for the report"))
            << r.out;
        EXPECT_EQ(testing_files::readText(approved), before);
    }
    // A recording over the file a load reads, likewise.
    sim::SessionFiles files;
    files.record = approved;
    const sim::RunResult load =
        sim::runProgramWith(system.bridge, {"-cfg-load", approved}, "", "", false, files);
    EXPECT_EQ(load.exitCode, 3);
    EXPECT_EQ(testing_files::readText(approved), before);
    EXPECT_TRUE(system.controller.received().empty());
    EXPECT_EQ(dir.entries(), 2u);
}

}  // namespace
}  // namespace srx
