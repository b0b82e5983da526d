// The files the program writes (logs, recordings, the simulator's state) replace only its own
// regular files: a device or a pipe is written in place, anything else is refused, a link is not
// followed into another user's file, a replaced file keeps its mode, and nothing half written
// ever takes an older file's place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "app/SimulatorRun.h"
#include "harness/SimulatedSystem.h"
#include "util/OutputPath.h"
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

// A shared folder holding racedir, a folder of its own, and spare, a link to another folder
// (elsewhere) that holds "target.json" with "elsewhere's". Whoever owns racedir may exchange the
// two names at any moment. foreign: the folder is sticky and anyone may write to it, and
// racedir and spare are another user's (uid 4242), as in /tmp; otherwise all are the user's own,
// and the link is one the rules follow.
struct SwappableFolder {
    std::string shared;
    std::string racedir;
    std::string spare;
    std::string elsewhere;
    bool made = false;
};

SwappableFolder makeSwappableFolder(const TempDir& dir, bool foreign) {
    SwappableFolder f{dir.file("shared"), dir.file("shared/racedir"), dir.file("shared/spare"),
                      dir.file("elsewhere"), false};
    if (mkdir(f.shared.c_str(), 0700) != 0 || mkdir(f.racedir.c_str(), 0700) != 0 ||
        mkdir(f.elsewhere.c_str(), 0700) != 0 ||
        symlink(f.elsewhere.c_str(), f.spare.c_str()) != 0) {
        return f;
    }
    writeText(f.elsewhere + "/target.json", "elsewhere's");
    if (foreign) {
        // The other user reaches the shared folder, not what is elsewhere.
        if (chmod(dir.path().c_str(), 0711) != 0 || chmod(f.shared.c_str(), 01777) != 0 ||
            chown(f.racedir.c_str(), 4242, 4242) != 0 || lchown(f.spare.c_str(), 4242, 4242) != 0) {
            return f;
        }
    }
    f.made = true;
    return f;
}

// A process of its own that exchanges racedir and spare as fast as it can (as uid 4242 when
// foreign) until it is ended; it has made its first exchange when this returns. -1 when it could
// not be started, 0 when the file system cannot exchange two names.
pid_t startSwapping(const SwappableFolder& f, bool foreign) {
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (foreign && (setgid(4242) != 0 || setuid(4242) != 0)) {
            _exit(1);
        }
        for (bool told = false;; told = true) {
            if (renameat2(AT_FDCWD, f.racedir.c_str(), AT_FDCWD, f.spare.c_str(),
                          RENAME_EXCHANGE) != 0) {
                if (!told && errno == EINVAL) {
                    (void)!write(ready[1], "u", 1);
                }
                _exit(2);
            }
            if (!told) {
                (void)!write(ready[1], "s", 1);
                close(ready[1]);
            }
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool said = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (child > 0 && !(said && byte == 's')) {
        waitpid(child, nullptr, 0);
        return said && byte == 'u' ? 0 : -1;
    }
    return child;
}

void stopSwapping(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The names a folder holds.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored);
         it != std::filesystem::directory_iterator(); ++it) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Where racedir's own folder is now: at racedir or at spare, whichever is not the link.
std::string realFolderOf(const SwappableFolder& f) {
    return S_ISDIR(modeOf(f.racedir)) ? f.racedir : f.spare;
}

// 2,000 writes of racedir/target.json while another process swaps racedir for a link: each is
// made whole in the one folder its walk reached, committed, put beside or dropped there, and
// leaves no temporary file in either folder. Run as root in a shared folder, a link of another
// user's is refused whenever the walk meets it, and nothing is ever written through it.
void writeWhileSwapping(const TempDir& dir, bool foreign) {
    const SwappableFolder f = makeSwappableFolder(dir, foreign);
    ASSERT_TRUE(f.made);
    const std::string target = f.racedir + "/target.json";
    const std::string refusal = "it leads through " + f.racedir +
                                ", a link that another user owns in the shared folder " + f.shared +
                                ", which is not followed";
    const pid_t swapper = startSwapping(f, foreign);
    if (swapper == 0) {
        GTEST_SKIP() << "this file system cannot exchange two names (renameat2 RENAME_EXCHANGE)";
    }
    ASSERT_GT(swapper, 0);
    int written = 0;
    int refused = 0;
    std::vector<std::string> wrong;
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "write " + std::to_string(i) + "\n";
        ReplacingFile file(target);
        if (!file.isOpen()) {
            ++refused;
            if (!foreign || file.error() != refusal) {
                wrong.push_back(std::to_string(i) + ": " + file.error());
            }
            continue;
        }
        if (!file.write(text)) {
            wrong.push_back(std::to_string(i) + ": " + file.error());
            continue;
        }
        std::string where;
        const bool done = i % 3 == 0   ? file.commit()
                          : i % 3 == 1 ? file.commitBeside(".partial", where)
                                       : true;  // dropped unfinished
        if (!done) {
            wrong.push_back(std::to_string(i) + ": " + file.error());
        }
        ++written;
    }
    stopSwapping(swapper);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " writes failed, the first " << wrong.front();
    EXPECT_EQ(written + refused, 2000);
    const std::vector<std::string> whole = {"target.json", "target.json.partial"};
    EXPECT_EQ(namesIn(realFolderOf(f)), whole);
    if (foreign) {
        EXPECT_EQ(namesIn(f.elsewhere), std::vector<std::string>{"target.json"});
        EXPECT_EQ(readText(f.elsewhere + "/target.json"), "elsewhere's");
    } else {
        // The link is the user's own: what its walk followed it to is written there, as whole.
        for (const std::string& name : namesIn(f.elsewhere)) {
            EXPECT_TRUE(name == "target.json" || name == "target.json.partial") << name;
        }
    }
    for (const std::string& folder : {realFolderOf(f), f.elsewhere}) {
        for (const std::string& name : namesIn(folder)) {
            const std::string text = readText(folder + "/" + name);
            EXPECT_TRUE(text == "elsewhere's" ||
                        (text.rfind("write ", 0) == 0 && text.back() == '\n' &&
                         text.find('\n') == text.size() - 1))
                << folder << "/" << name << ": " << text;
        }
    }
}

TEST_F(OutputFiles, AFolderSwappedForALinkDuringTheWritesLeavesNoTemporaryFile) {
    writeWhileSwapping(dir, false);
}

TEST_F(OutputFiles, AFolderAnotherUserSwapsForALinkIsNeverWrittenThrough) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's folder and link need root";
    }
    writeWhileSwapping(dir, true);
}

// Once the walk went through a folder, a link put in its place changes nothing: the file is
// written, put beside or removed in the folder that was walked, wherever it is now.
TEST_F(OutputFiles, TheFolderThatWasWalkedIsTheOneWritten) {
    const SwappableFolder f = makeSwappableFolder(dir, false);
    ASSERT_TRUE(f.made);
    const std::string moved = dir.file("shared/moved");
    const auto swap = [&] {
        ASSERT_EQ(rename(f.racedir.c_str(), moved.c_str()), 0);
        ASSERT_EQ(rename(f.spare.c_str(), f.racedir.c_str()), 0);
    };
    const auto back = [&] {
        ASSERT_EQ(rename(f.racedir.c_str(), f.spare.c_str()), 0);
        ASSERT_EQ(rename(moved.c_str(), f.racedir.c_str()), 0);
    };
    const std::string target = f.racedir + "/target.json";
    {
        ReplacingFile file(target);
        ASSERT_TRUE(file.write("whole"));
        swap();
        EXPECT_TRUE(file.commit()) << file.error();
    }
    EXPECT_EQ(namesIn(moved), std::vector<std::string>{"target.json"});
    EXPECT_EQ(readText(moved + "/target.json"), "whole");
    back();
    std::string where;
    {
        ReplacingFile file(target);
        ASSERT_TRUE(file.write("part"));
        swap();
        EXPECT_TRUE(file.commitBeside(".partial", where)) << file.error();
    }
    EXPECT_EQ(where, target + ".partial");
    EXPECT_EQ(readText(moved + "/target.json.partial"), "part");
    back();
    {
        ReplacingFile file(target);
        ASSERT_TRUE(file.write("dropped"));
        swap();
    }
    EXPECT_EQ(namesIn(moved), (std::vector<std::string>{"target.json", "target.json.partial"}));
    EXPECT_EQ(readText(moved + "/target.json"), "whole");
    EXPECT_EQ(namesIn(f.elsewhere), std::vector<std::string>{"target.json"});
    EXPECT_EQ(readText(f.elsewhere + "/target.json"), "elsewhere's");
}

// A pipe judged by the walk and replaced by a file before it is opened is not written in place:
// the file is left as it is.
TEST_F(OutputFiles, APipeReplacedByAFileBeforeItIsOpenedIsRefused) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    OutputPath target;
    std::string why;
    ASSERT_TRUE(resolveOutputPath(fifo, target, why)) << why;
    ASSERT_EQ(target.kind, OutputPath::Kind::Stream);
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    writeText(fifo, "a file of its own");
    EXPECT_EQ(openOutputStream(target, why), -1);
    EXPECT_EQ(why, "it is no longer a device or a pipe");
    EXPECT_EQ(readText(fifo), "a file of its own");
}

// Every way a write can fail once its temporary file exists removes it: a rename the folder
// refuses (a folder put at the name), a file put beside that cannot be, a write past the
// file-size limit, a writer dropped.
TEST_F(OutputFiles, NoFailureLeavesATemporaryFile) {
    const std::string path = dir.file("log.txt");
    {
        ReplacingFile file(path);
        ASSERT_TRUE(file.write("whole"));
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((path + "/in").c_str(), 0700), 0);  // a folder that is not empty
        EXPECT_FALSE(file.commit());
        EXPECT_FALSE(file.error().empty());
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"log.txt"});
    ASSERT_EQ(rmdir((path + "/in").c_str()), 0);
    ASSERT_EQ(rmdir(path.c_str()), 0);
    writeText(path, "old");
    ASSERT_EQ(mkdir((path + ".partial").c_str(), 0700), 0);
    {
        ReplacingFile file(path);
        ASSERT_TRUE(file.write("part"));
        std::string where;
        EXPECT_FALSE(file.commitBeside(".partial", where));
    }
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"log.txt", "log.txt.partial"}));
    EXPECT_TRUE(holdsUnderFileSizeLimit(100, [&path] {
        const IgnoredSignal asTheRunDoes(SIGXFSZ);
        ReplacingFile file(path);
        std::string where;
        return !file.write(std::string(1000, 'x')) && !file.commitBeside(".partial", where);
    }));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"log.txt", "log.txt.partial"}));
    EXPECT_EQ(readText(path), "old");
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

// The system's virtual clock, doing something once at a moment (milliseconds after the clock
// was taken over), at the first pause after it.
class ActsAt : public TimeSource {
  public:
    ActsAt(sim::VirtualTimeSource& time, uint64_t afterMs, std::function<void()> act)
        : time_(time), at_(time.nowMs() + afterMs), act_(std::move(act)) {
        Clock::instance().setSource(this);
    }
    ~ActsAt() override { Clock::instance().setSource(&time_); }
    uint64_t nowMs() override { return time_.nowMs(); }
    uint64_t nowUs() override { return time_.nowUs(); }
    int64_t calendarSeconds() override { return time_.calendarSeconds(); }
    void sleepMs(uint32_t ms) override {
        time_.sleepMs(ms);
        due();
    }
    void sleepUs(uint64_t us) override {
        time_.sleepUs(us);
        due();
    }
    bool acted() const { return acted_; }

  private:
    void due() {
        if (!acted_ && time_.nowMs() >= at_) {
            acted_ = true;
            act_();
        }
    }
    sim::VirtualTimeSource& time_;
    uint64_t at_;
    std::function<void()> act_;
    bool acted_ = false;
};

// Each writer of a run, its folder swapped for a link while the run reads from the controller:
// the file goes whole (or beside, when it is not) into the folder that was checked, nothing
// reaches the link's folder, and no temporary file is left, also when the run fails.
TEST_F(OutputFilesOfARun, AFolderSwappedDuringTheRunIsTheOneWritten) {
    struct Row {
        const char* name;
        std::function<sim::RunResult(const std::string& target)> run;
        bool whole;  // false: it fails, and what arrived goes beside the older file
    };
    const std::vector<std::string> whole = {"target.json"};
    const std::vector<Row> rows = {
        // The lost page first: the fault counts the requests since the controller began.
        {"log_download with a page lost",
         [this](const std::string& target) {
             system.controller.addFault(CommandCode::DiagnosticLogNext, 50, sim::Fault::NoReply);
             return download(target);
         },
         false},
        {"log_download", [this](const std::string& target) { return download(target); }, true},
        {"-cfg-save",
         [this](const std::string& target) {
             return system.run({"-cfg-save", target});
         },
         true},
        {"-cfg-report",
         [this](const std::string& target) {
             return system.run({"-cfg-report", target});
         },
         true},
        {"SRX_RECORD",
         [this](const std::string& target) {
             sim::SessionFiles files;
             files.record = target;
             return sim::runProgramWith(system.bridge, {"-cfg-save", "/dev/null"}, "", "", false,
                                        files);
         },
         true},
        {"SRX_SIMULATOR",
         [](const std::string& target) {
             writeText(target, "");  // a state of the default system
             const char* argv[] = {"srx-cmd-line", "-cfg-save", "/dev/null", nullptr};
             std::istringstream in;
             std::ostringstream out, err;
             sim::RunResult r;
             r.exitCode = runWithSimulator(target, 3, argv, in, out, err);
             Logger::instance().reset();
             r.out = out.str();
             r.err = err.str();
             return r;
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir here;
        const SwappableFolder f = makeSwappableFolder(here, false);
        ASSERT_TRUE(f.made);
        const std::string moved = here.file("shared/moved");
        writeText(f.racedir + "/target.json", "older");
        sim::RunResult r;
        bool swapped = false;
        {
            ActsAt swap(system.clock.time, 200, [&] {
                swapped = rename(f.racedir.c_str(), moved.c_str()) == 0 &&
                          rename(f.spare.c_str(), f.racedir.c_str()) == 0;
            });
            r = row.run(f.racedir + "/target.json");
            EXPECT_TRUE(swap.acted()) << "the run ended before the swap";
        }
        EXPECT_TRUE(swapped);
        if (row.whole) {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(namesIn(moved), whole) << r.out;
            EXPECT_NE(readText(moved + "/target.json"), "older");
        } else {
            EXPECT_EQ(r.out, "{\"success\":false}\n") << r.err;
            EXPECT_EQ(namesIn(moved),
                      (std::vector<std::string>{"target.json", "target.json.partial"}));
            EXPECT_EQ(readText(moved + "/target.json"), "older");
        }
        EXPECT_EQ(namesIn(f.elsewhere), whole);
        EXPECT_EQ(readText(f.elsewhere + "/target.json"), "elsewhere's");
        system.controller.clearReceived();
    }
}

// The issue's own form: 2,000 reports into racedir/target.json, run as root, while another user
// swaps racedir in a shared folder for a link to a folder of root's. Each run writes its report
// whole into racedir's own folder, or refuses the link it met; none reaches root's folder.
TEST_F(OutputFilesOfARun, ReportsIntoAFolderAnotherUserSwapsNeverReachTheLinksFolder) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's folder and link need root";
    }
    const SwappableFolder f = makeSwappableFolder(dir, true);
    ASSERT_TRUE(f.made);
    const std::string target = f.racedir + "/target.json";
    const std::string refusal = target + " cannot be written: it leads through " + f.racedir +
                                ", a link that another user owns in the shared folder " + f.shared +
                                ", which is not followed";
    const pid_t swapper = startSwapping(f, true);
    if (swapper == 0) {
        GTEST_SKIP() << "this file system cannot exchange two names (renameat2 RENAME_EXCHANGE)";
    }
    ASSERT_GT(swapper, 0);
    std::vector<std::string> wrong;
    for (int i = 0; i < 2000; ++i) {
        const sim::RunResult r = system.run({"-cfg-report", target});
        const bool written = r.exitCode == 0;
        const bool refused = r.exitCode == 3 && r.out.find(refusal) != std::string::npos;
        if (!written && !refused) {
            wrong.push_back(std::to_string(i) + ": " + r.out);
        }
    }
    stopSwapping(swapper);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " runs went wrong, the first " << wrong.front();
    EXPECT_EQ(namesIn(f.elsewhere), std::vector<std::string>{"target.json"});
    EXPECT_EQ(readText(f.elsewhere + "/target.json"), "elsewhere's");
    const std::vector<std::string> names = namesIn(realFolderOf(f));
    EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"target.json"})
        << names.size() << " files, the first " << names.front();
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
