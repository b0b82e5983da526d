// The files made from the sources (the variables' document, the schemas' configuration part, the
// recorded sessions) are what the sources make now: a change to the key table or to what the
// program sends fails here until scripts/regenerate.sh has made them again.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "config/ConfigurationSchema.h"
#include "harness/GeneratedFiles.h"
#include "harness/RecordedSessions.h"

namespace srx {
namespace {

const std::string kSource = SRX_SOURCE_DIR;

std::vector<sim::GeneratedFile> made() {
    std::vector<sim::GeneratedFile> files;
    std::string error;
    EXPECT_TRUE(sim::makeGeneratedFiles(kSource, files, error)) << error;
    return files;
}

TEST(GeneratedFiles, AreWhatTheSourcesMakeNow) {
    const std::vector<sim::GeneratedFile> files = made();
    ASSERT_FALSE(files.empty());
    for (const sim::GeneratedFile& file : files) {
        const std::string path = kSource + "/" + file.path;
        ASSERT_TRUE(testing_files::fileExists(path))
            << file.path << " is missing: run " << sim::kRegenerateCommand;
        EXPECT_TRUE(sim::isCurrent(file.path, testing_files::readText(path), file.text))
            << file.path << " is stale: run " << sim::kRegenerateCommand;
    }
}

// Made twice from the same sources, every file is the same bytes: the simulator's challenges
// follow a fixed seed and the sessions run on the virtual clock.
TEST(GeneratedFiles, AreTheSameBytesEveryTime) {
    const std::vector<sim::GeneratedFile> first = made();
    const std::vector<sim::GeneratedFile> second = made();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].path, second[i].path);
        EXPECT_EQ(first[i].text, second[i].text) << first[i].path;
    }
}

// Every recording kept with the tests is one the generator makes, and each of the sessions has
// its recording and its output: none is left over from a session no longer run.
TEST(GeneratedFiles, CoverEveryKeptRecording) {
    std::set<std::string> generated;
    for (const sim::GeneratedFile& file : made()) {
        generated.insert(file.path);
    }
    for (const sim::RecordedSession& session : sim::recordedSessions()) {
        EXPECT_EQ(generated.count("tests/recordings/" + session.name + ".jsonl"), 1u)
            << session.name;
        EXPECT_EQ(generated.count("tests/recordings/" + session.name + ".out"), 1u) << session.name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/tests/recordings")) {
        const std::string path = "tests/recordings/" + entry.path().filename().string();
        EXPECT_EQ(generated.count(path), 1u)
            << path << " is made by no session: remove it, or run " << sim::kRegenerateCommand;
    }
}

// A recording is current whatever build's version its header names, and stale for any other
// difference, in the header or in a call.
TEST(GeneratedFiles, ARecordingDiffersOnlyByItsVersion) {
    const std::string header =
        R"({"recording":"srx-cmd-line session","format":1,"program":"srx-cmd-line 1.0.0+aaaaaaa","started":"2023-11-14T22:13:21Z"})";
    const std::string call = "{\"ms\":0.0,\"call\":\"open\",\"took\":0.0,\"status\":0}\n";
    std::string other = header;
    other.replace(other.find("aaaaaaa"), 7, "bbbbbbb");
    const std::string kept = header + "\n" + call;
    EXPECT_TRUE(sim::isCurrent("tests/recordings/x.jsonl", kept, other + "\n" + call));
    std::string later = header;
    later.replace(later.find("22:13:21"), 8, "22:13:22");
    EXPECT_FALSE(sim::isCurrent("tests/recordings/x.jsonl", kept, later + "\n" + call));
    std::string moved = call;
    moved.replace(moved.find("0.0"), 3, "1.0");
    EXPECT_FALSE(sim::isCurrent("tests/recordings/x.jsonl", kept, other + "\n" + moved));
    // Another file is current only as the same bytes.
    EXPECT_FALSE(sim::isCurrent("tests/recordings/x.out", kept, other + "\n" + call));
}

// A schema whose configuration part has no place is refused, not written without it.
TEST(GeneratedFiles, ASchemaWithoutItsPlaceIsRefused) {
    std::string out;
    std::string error;
    EXPECT_FALSE(withConfigurationPart("reply.schema.json", "{\"$defs\":{}}", out, error));
    EXPECT_EQ(error, "reply.schema.json has no \"properties\" where the configuration's goes");
    EXPECT_FALSE(withConfigurationPart("reply.schema.json", "not json", out, error));
    EXPECT_EQ(error, "reply.schema.json is not a JSON object");
    EXPECT_FALSE(withConfigurationPart("status.schema.json", "{}", out, error));
}

}  // namespace
}  // namespace srx
