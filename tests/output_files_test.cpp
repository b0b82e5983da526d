// The files the program writes (logs, recordings, the simulator's state) replace only its own
// regular files: a device or a pipe is written in place, anything else is refused, a link is not
// followed into another user's file, a replaced file keeps its mode, and nothing half written
// ever takes an older file's place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "harness/SimulatedSystem.h"
#include "util/ReplacingFile.h"
#include "util/SignalHold.h"

namespace srx {
namespace {

using testing_files::fileExists;
using testing_files::holdsUnderFileSizeLimit;
using testing_files::PlantedLink;
using testing_files::plantForeignLink;
using testing_files::readText;
using testing_files::TempDir;
using testing_files::writeText;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

bool replaceWith(const std::string& path, const std::string& text, std::string* error = nullptr) {
    ReplacingFile file(path);
    const bool done = file.write(text) && file.commit();
    if (error != nullptr) {
        *error = file.error();
    }
    return done;
}

// A shared sticky folder (like /tmp) holding another user's link to a root-only folder, which
// holds root's file "keep". Empty paths when it could not be made.
struct PlantedFolderLink {
    std::string shared;
    std::string folder;
    std::string link;
};

PlantedFolderLink plantFolderLink(const TempDir& dir) {
    PlantedFolderLink p{dir.file("shared"), dir.file("root-only"), ""};
    if (mkdir(p.shared.c_str(), 0777) != 0 || chmod(p.shared.c_str(), 01777) != 0 ||
        mkdir(p.folder.c_str(), 0700) != 0) {
        return p;
    }
    writeText(p.folder + "/keep", "root's");
    const std::string link = p.shared + "/link";
    if (symlink(p.folder.c_str(), link.c_str()) == 0 && lchown(link.c_str(), 4242, 4242) == 0) {
        p.link = link;
    }
    return p;
}

class OutputFiles : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(OutputFiles, ARegularFileIsReplacedWholeAndKeepsItsMode) {
    for (mode_t mode : {0444, 0600, 0640, 0755}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("log.txt");
        writeText(path, "old");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(replaceWith(path, "new"));
        EXPECT_EQ(readText(path), "new");
        EXPECT_EQ(modeOf(path) & 07777, mode);
        EXPECT_EQ(dir.entries(), 1u);
    }
}

TEST_F(OutputFiles, ANewFileHasTheModeTheUmaskGives) {
    const mode_t mask = umask(027);
    const std::string path = dir.file("new.txt");
    EXPECT_TRUE(replaceWith(path, "x"));
    umask(mask);
    EXPECT_EQ(modeOf(path) & 07777, 0640u);
}

TEST_F(OutputFiles, ADeviceIsWrittenInPlaceAndStaysADevice) {
    EXPECT_TRUE(replaceWith("/dev/null", "a log nobody keeps"));
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
    // A link to it (as /dev/stdout is one) is written through.
    const std::string link = dir.file("to-null");
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    EXPECT_TRUE(replaceWith(link, "x"));
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
}

TEST_F(OutputFiles, APipeIsWrittenInPlaceWhenAProgramReadsIt) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(replaceWith(fifo, "through the pipe"));
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 16);
    EXPECT_EQ(std::string(buffer), "through the pipe");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(dir.entries(), 1u);
}

TEST_F(OutputFiles, WhatCannotBeWrittenIsRefusedBeforeAnythingIsWritten) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Row {
        std::string path;
        std::string why;
    };
    for (const Row& row : {Row{fifo, "it is a pipe that no program reads"},
                           Row{folder, "it is a folder, not a file"},
                           Row{dir.file("none/log.txt"), "No such file or directory"},
                           Row{"", "no file is named"}}) {
        SCOPED_TRACE(row.path);
        ReplacingFile file(row.path);  // never waits for a reader
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.error(), row.why);
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(dir.entries(), 2u);  // nothing created beside them
}

TEST_F(OutputFiles, TheUsersOwnLinkIsFollowedAndStaysALink) {
    const std::string target = dir.file("real.txt");
    writeText(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const std::string link = dir.file("log.txt");
    ASSERT_EQ(symlink("real.txt", link.c_str()), 0);
    ASSERT_TRUE(replaceWith(link, "new"));
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(modeOf(target) & 07777, 0600u);
}

// fs.protected_symlinks, checked by the program: in a sticky folder anyone may write to, a link
// another user planted is not followed into the file behind it, whoever runs the program.
TEST_F(OutputFiles, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's link needs root";
    }
    PlantedLink planted;
    ASSERT_TRUE(plantForeignLink(dir, "eventLog.txt", planted));

    std::string why;
    EXPECT_FALSE(replaceWith(planted.link, "log", &why));
    EXPECT_EQ(why, "it is a link that another user owns in the shared folder " + planted.folder +
                       ", which is not followed");
    EXPECT_EQ(readText(planted.target), "root's");
    EXPECT_TRUE(S_ISLNK(modeOf(planted.link)));

    // The folder's owner's links are followed, as the kernel follows them.
    ASSERT_EQ(chown(planted.folder.c_str(), 4242, 4242), 0);
    EXPECT_TRUE(replaceWith(planted.link, "log"));
    EXPECT_EQ(readText(planted.target), "log");
}

// The rule holds for every link the path leads through: a link another user planted to a
// root-only folder, and a chain of links (root's own, then another user's, then a pipe).
TEST_F(OutputFiles, EveryLinkOnThePathIsJudged) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's link needs root";
    }
    const PlantedFolderLink planted = plantFolderLink(dir);
    ASSERT_FALSE(planted.link.empty());
    const std::string& shared = planted.shared;
    const std::string& folder = planted.folder;
    const std::string& link = planted.link;
    std::string why;
    EXPECT_FALSE(replaceWith(link + "/keep", "planted", &why));
    EXPECT_EQ(why, "it leads through " + link +
                       ", a link that another user owns in the shared "
                       "folder " +
                       shared + ", which is not followed");
    EXPECT_FALSE(replaceWith(link + "/new", "planted"));
    EXPECT_EQ(readText(folder + "/keep"), "root's");
    EXPECT_FALSE(fileExists(folder + "/new"));

    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string theirs = shared + "/theirs";
    const std::string mine = shared + "/mine";
    ASSERT_EQ(symlink(fifo.c_str(), theirs.c_str()), 0);
    ASSERT_EQ(lchown(theirs.c_str(), 4242, 4242), 0);
    ASSERT_EQ(symlink(theirs.c_str(), mine.c_str()), 0);
    EXPECT_FALSE(replaceWith(mine, "into their pipe", &why));
    EXPECT_EQ(why, "it leads through " + theirs +
                       ", a link that another user owns in the shared "
                       "folder " +
                       shared + ", which is not followed");
    char buffer[16];
    EXPECT_LT(read(reader, buffer, sizeof buffer), 1);
    close(reader);
    // Links the rule allows are followed wherever they stand.
    const std::string own = dir.file("own");
    ASSERT_EQ(symlink("root-only", own.c_str()), 0);
    EXPECT_TRUE(replaceWith(own + "/../root-only/./keep", "mine"));
    EXPECT_EQ(readText(folder + "/keep"), "mine");
}

// A write that fails half way (here the file-size limit) never puts a half-written file in
// place of the older one, and leaves no temporary file.
TEST_F(OutputFiles, AWriteThatFailsHalfWayLeavesTheOlderFile) {
    const std::string path = dir.file("log.txt");
    writeText(path, "older and complete");
    EXPECT_TRUE(holdsUnderFileSizeLimit(100, [&path] {
        // As a run does for its whole length (the writer alone leaves signals to its caller).
        const IgnoredSignal asTheRunDoes(SIGXFSZ);
        ReplacingFile file(path);
        const bool wrote = file.write(std::string(1000, 'x'));
        return !wrote && !file.commit();
    }));
    EXPECT_EQ(readText(path), "older and complete");
    EXPECT_EQ(dir.entries(), 1u);
}

TEST_F(OutputFiles, AWriterDroppedUnfinishedLeavesNoTrace) {
    const std::string path = dir.file("log.txt");
    writeText(path, "old");
    {
        ReplacingFile file(path);
        ASSERT_TRUE(file.write("half"));
    }
    EXPECT_EQ(readText(path), "old");
    EXPECT_EQ(dir.entries(), 1u);
}

TEST_F(OutputFiles, WhatIsNotWholeGoesBesideByTheSameRules) {
    const std::string path = dir.file("log.txt");
    writeText(path, "old");
    std::string where;
    {
        ReplacingFile file(path);
        ASSERT_TRUE(file.write("part"));
        ASSERT_TRUE(file.commitBeside(".partial", where));
    }
    EXPECT_EQ(where, path + ".partial");
    EXPECT_EQ(readText(path), "old");
    EXPECT_EQ(readText(where), "part");
    // A folder in the way is refused, and nothing is left behind.
    ASSERT_EQ(unlink(where.c_str()), 0);
    ASSERT_EQ(mkdir(where.c_str(), 0700), 0);
    ReplacingFile file(path);
    ASSERT_TRUE(file.write("part"));
    EXPECT_FALSE(file.commitBeside(".partial", where));
    EXPECT_EQ(file.error(), "it is a folder, not a file");
}

// The same rules hold for the program's own runs.
class OutputFilesOfARun : public ::testing::Test {
  protected:
    void SetUp() override {
        system.controller.installConfiguration(2, 5);
        for (uint32_t i = 1; i <= 600; ++i) {
            system.controller.eventLog.push_back(
                sim::SimulatedController::EventEntry{i, 0, 6, static_cast<uint16_t>(i)});
        }
    }
    sim::RunResult download(const std::string& file) {
        return system.run(
            {"-json-mode"},
            nlohmann::json{{"cmd", "log_download"}, {"params", {{"file", file}}}}.dump());
    }
    sim::SimulatedSystem system;
    TempDir dir;
};

TEST_F(OutputFilesOfARun, ALogIntoDevNullLeavesItADevice) {
    const sim::RunResult r = download("/dev/null");
    EXPECT_EQ(r.out, "{\"success\":true}\n") << r.err;
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
}

TEST_F(OutputFilesOfARun, ALogIntoAFolderIsRefusedBeforeAnythingIsSent) {
    const sim::RunResult r = download(dir.path());
    EXPECT_EQ(r.out, "{\"success\":false}\n");
    EXPECT_EQ(system.controller.count(CommandCode::DiagnosticLogStart), 0);
    EXPECT_EQ(sim::logMessages(r.err),
              (std::vector<std::string>{"Cannot Open File " + dir.path(),
                                        dir.path() +
                                            " cannot be written: it is a folder, not a file; name "
                                            "a regular file (or a device or a pipe to write to)"}));
}

// The runs refuse a planted folder link the same way, before anything is sent: a save, a report,
// a recording.
TEST_F(OutputFilesOfARun, APlantedFolderLinkIsRefusedByEveryWriter) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's link needs root";
    }
    const PlantedFolderLink planted = plantFolderLink(dir);
    ASSERT_FALSE(planted.link.empty());
    const std::string& shared = planted.shared;
    const std::string& folder = planted.folder;
    const std::string& link = planted.link;
    const std::string why = "it leads through " + link +
                            ", a link that another user owns in the shared folder " + shared +
                            ", which is not followed";
    for (const char* action : {"-cfg-save", "-cfg-report"}) {
        SCOPED_TRACE(action);
        const sim::RunResult r = system.run({action, link + "/keep"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.out.find(link + "/keep cannot be written: " + why), std::string::npos) << r.out;
    }
    sim::SessionFiles files;
    files.record = link + "/keep";
    const sim::RunResult r = sim::runProgramWith(system.bridge, {"-g", "5"}, "", "", false, files);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("The session cannot be recorded to " + link + "/keep: " + why),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(system.controller.received().empty());
    EXPECT_EQ(readText(folder + "/keep"), "root's");
}

// Ctrl-C during a download stops it at its next request: no temporary file is left, and the
// older log stays.
TEST_F(OutputFilesOfARun, CtrlCDuringADownloadLeavesNoTemporaryFile) {
    testing_files::InFolder folder(dir.path());
    for (const char* action : {"-d", "-dc"}) {
        SCOPED_TRACE(action);
        const std::string name =
            std::string(action) == "-d" ? "eventLog.txt" : "eventLogConfig.txt";
        writeText(dir.file(name), "older");
        system.controller.configurationLog.resize(300);
        sim::RunResult r;
        {
            sim::SignalsAt user(system.clock.time, {30});
            r = system.run({action});
        }
        EXPECT_EQ(r.exitCode, 3) << r.out;
        EXPECT_NE(r.out.find("Log download stopped by the user: " + name + " was left as it was"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(readText(dir.file(name)) == "older");
        EXPECT_FALSE(fileExists(dir.file(name + ".partial")));
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
    EXPECT_EQ(dir.entries(), 2u);
}

}  // namespace
}  // namespace srx
