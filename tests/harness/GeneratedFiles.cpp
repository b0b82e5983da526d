/*
 * Builds the current text of each generated file in memory and judges whether a kept copy still
 * matches it. makeGeneratedFiles gathers the results in a local list: documents first, then the
 * schemas, then the recorded sessions, which it gets by running the program against the simulator.
 * The caller's vector is replaced only after the last step has succeeded, so a failure leaves it
 * as it was and only sets the error. isCurrent compares bytes, and for recordings falls back to a
 * looser look at the first line.
 */
#include "harness/GeneratedFiles.h"

#include <nlohmann/json.hpp>

#include "TestFiles.h"
#include "config/ConfigurationSchema.h"
#include "config/VariableDescriptions.h"
#include "harness/RecordedSessions.h"

namespace srx {
namespace sim {

namespace {

const char* const kRecordings = "tests/recordings/";

bool endsWith(const std::string& text, const std::string& end) {
    // The size test comes first: with a text shorter than the ending, the subtraction would wrap
    // round.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A recording's header without the member that names the build.
std::string headerApartFromVersion(const std::string& line) {
    // With exceptions off, a line that is not JSON gives a discarded value instead of a throw. The
    // ordered type keeps the members in file order, so a changed order still counts as a
    // difference.
    nlohmann::ordered_json header = nlohmann::ordered_json::parse(line, nullptr, false);
    if (header.is_discarded() || !header.is_object()) {
        return line;
    }
    header.erase("program");
    return header.dump();
}

}  // namespace

bool makeGeneratedFiles(const std::string& sourceDir, std::vector<GeneratedFile>& files,
                        std::string& error) {
    std::vector<GeneratedFile> made;
    made.push_back({"docs/variables.md", variablesDocument()});
    const std::string protocol = sourceDir + "/docs/protocol.md";
    if (!testing_files::fileExists(protocol)) {
        error = protocol + " cannot be read";
        return false;
    }
    GeneratedFile members{"docs/protocol.md", std::string()};
    if (!withConfigurationMembers(testing_files::readText(protocol), members.text, error)) {
        return false;
    }
    made.push_back(members);
    for (const std::string& name : schemasWithConfiguration()) {
        const std::string path = "docs/schema/" + name;
        const std::string full = sourceDir + "/" + path;
        if (!testing_files::fileExists(full)) {
            error = full + " cannot be read";
            return false;
        }
        GeneratedFile schema{path, std::string()};
        if (!withConfigurationPart(name, testing_files::readText(full), schema.text, error)) {
            return false;
        }
        made.push_back(schema);
    }
    // Each session in a folder of its own, as the replay test runs it.
    for (const RecordedSession& session : recordedSessions()) {
        testing_files::TempDir dir;
        const std::string recording = dir.file(session.name + ".jsonl");
        const SessionOutcome outcome = recordSession(session, dir.path(), recording);
        // An interrupted session must exit with 0 too, or nothing at all is made.
        if (outcome.exitCode != 0) {
            error = "the session " + session.name + " failed against the simulator (exit status " +
                    std::to_string(outcome.exitCode) + "):\n" + outcome.out + outcome.err;
            return false;
        }
        const std::string base = std::string(kRecordings) + session.name;
        made.push_back({base + ".jsonl", testing_files::readText(recording)});
        made.push_back({base + ".out", outcome.out});
        // The file's name is added to the session's: diag.txt of json_log_download becomes
        // tests/recordings/json_log_download.diag.txt.
        for (const auto& file : outcome.files) {
            made.push_back({base + "." + file.first, file.second});
        }
    }
    files = std::move(made);
    return true;
}

bool isCurrent(const std::string& path, const std::string& kept, const std::string& made) {
    if (kept == made) {
        return true;
    }
    if (!endsWith(path, ".jsonl")) {
        return false;
    }
    const size_t keptEnd = kept.find('\n');
    const size_t madeEnd = made.find('\n');
    if (keptEnd == std::string::npos || madeEnd == std::string::npos) {
        return false;
    }
    // Each text is compared from its own first line feed, since headers naming different versions
    // may differ in length.
    return kept.compare(keptEnd, std::string::npos, made, madeEnd, std::string::npos) == 0 &&
           headerApartFromVersion(kept.substr(0, keptEnd)) ==
               headerApartFromVersion(made.substr(0, madeEnd));
}

}  // namespace sim
}  // namespace srx
