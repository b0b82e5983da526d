// Commissioning: who the controller is (-identify, "controller_info_get"), its configuration
// saved (-cfg-save), put back (-cfg-load), compared (-cfg-diff, "controller_cfg_diff") and shown
// (-cfg-report).
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ControllerIdentity.h"
#include "app/SystemActions.h"
#include "app/Version.h"
#include "config/ComparisonRead.h"
#include "config/ConfigurationCheck.h"
#include "config/ConfigurationDiff.h"
#include "config/ConfigurationFile.h"
#include "config/ConfigurationKeys.h"
#include "config/ConfigurationReport.h"
#include "config/ConfigurationWrites.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "messages/InputMessage.h"
#include "messages/ParamsReplyMessage.h"
#include "util/Clock.h"
#include "util/Digest.h"
#include "util/JsonText.h"
#include "util/Logger.h"
#include "util/ReplacingFile.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

// "2025-12-08 00:00:00 UTC, hash Ynl7vGHWv0kSOlyLGjGm1w==, PC commissioning"
std::string commitText(const ConfigurationLogRecord& c) {
    return utcTimeText(c.timestamp, "%Y-%m-%d %H:%M:%S UTC") + ", hash " +
           base64String(c.hash.data(), c.hash.size()) + ", PC " + c.pcName;
}

// What the controller says, as a terminal may show it.
std::string shown(const std::string& text) {
    return visibleText(text);
}

// What -mock reports: the sample system, its two fixed commits.
ControllerIdentity mockIdentity(bool withCommits) {
    const SystemConfiguration c = mockConfiguration();
    ControllerIdentity identity;
    identity.serial = c.getControllerId();
    identity.firmware = c.getFirmwareVers();
    identity.hardware = c.getHardwareVers();
    identity.paramVers = c.getParamVers();
    c.getPasswordSet(identity.passwordSet);
    uint32_t count = 0;
    c.getNumSensors(count);
    identity.numSensors = count;
    std::vector<SensorConfiguration> sensors;
    c.getSensors(sensors);
    for (const SensorConfiguration& s : sensors) {
        SensorIdentity sensor;
        s.getId(sensor.id);
        sensor.firmware = s.getFirmwareVers();
        sensor.hardware = s.getHardwareVers();
        identity.sensors.push_back(sensor);
    }
    if (withCommits) {
        identity.commitsRead = true;
        identity.hasCommit = newestCommit(mockConfigurationLog(), identity.newestCommit);
    }
    return identity;
}

// The identity as a technician reads it, a line each.
void writeIdentity(std::ostream& out, const ControllerIdentity& identity) {
    if (identity.inBootloader) {
        out << "Controller: in its bootloader (a firmware update did not end; run the same update "
               "again to recover it)\n";
        out.flush();
        return;
    }
    out << "Controller: serial " << shown(identity.serial) << ", firmware "
        << shown(identity.firmware) << ", hardware " << shown(identity.hardware)
        << ", parameters version "
        << (identity.paramVers == 0 ? std::string("none (pre-production)")
                                    : std::to_string(identity.paramVers))
        << "\n";
    out << "Password: " << (identity.passwordSet ? "set" : "not set")
        << "; session: " << (identity.sessionOpen ? "open" : "not open") << "\n";
    out << "Sensors: " << identity.numSensors << "\n";
    for (const SensorIdentity& s : identity.sensors) {
        out << "Sensor " << s.id << ": ";
        if (s.inBootloader) {
            out << "in its bootloader (a firmware update did not end)\n";
            continue;
        }
        out << "serial " << shown(s.serial) << ", firmware " << shown(s.firmware) << ", hardware "
            << shown(s.hardware) << "\n";
    }
    if (identity.commitsRead) {
        if (!identity.hasCommit) {
            out << "Newest commit: none (the configuration log is empty)\n";
        } else {
            out << "Newest commit: " << shown(commitText(identity.newestCommit)) << "\n";
        }
    }
    out.flush();
}

// The configuration the controller holds (or the mock sample), and the variables it was read
// from: what a comparison compares with.
bool readHeld(ActionContext& context, SystemConfiguration& held, HeldVariables& variables,
              bool& pvKnown) {
    const CommandLineOptions& o = context.state.options;
    ConfigurationRead read;
    if (!readConfiguration(o.mockMode, o.mockSensors, held, context.link, &read)) {
        context.state.errorCode = "get-configuration-error";
        return false;
    }
    // -mock has no controller: its sample holds what writing the sample would write.
    variables = o.mockMode ? variablesOf(planWrites(held, held.getParamVers(), o.mockSensors))
                           : read.variables;
    pvKnown = o.mockMode || read.pvAnswered;
    return true;
}

// What a configuration read cannot hold of what the controller holds, a line each, then what
// that means for what is written or shown from it (where: "the file", "the report").
std::vector<std::string> cannotHoldLines(const SystemConfiguration& read,
                                         const HeldVariables& variables, bool simulatedSensors,
                                         const std::string& where) {
    std::vector<std::string> lines;
    for (const ConfigurationDifference& d :
         settingsTheReadCannotHold(read, variables, simulatedSensors)) {
        lines.push_back(differenceSubject(d) + ": the controller holds " + dumpCompact(d.held) +
                        ", " + where + " says " +
                        (d.expected.is_null() ? "nothing (no name stands for that code)"
                                              : dumpCompact(d.expected)));
    }
    if (!lines.empty()) {
        lines.push_back("A configuration cannot hold these exactly: " + where +
                        " shows them as the configuration read does, and loading what it says "
                        "would change them in the controller");
    }
    return lines;
}

// A saved configuration: one object of configuration keys (values are judged after).
bool loadFile(RunState& state, const std::string& path, SystemConfiguration& configuration) {
    std::string why;
    if (!readConfigurationFile(path, configuration, why)) {
        Logger::instance().log(0, "The configuration file %s cannot be used: %s", path.c_str(),
                               why.c_str());
        state.reason = FailureReason::FileUnusable;
        return false;
    }
    return true;
}

bool judgedAgainstController(RunState& state, bool pvKnown, const SystemConfiguration& expected,
                             const SystemConfiguration& held, const std::string& name) {
    CheckScope scope;
    scope.controllerPvKnown = pvKnown;
    scope.controllerPv = held.getParamVers();
    // Read as version 0, such a controller cannot be compared with what a version decides.
    const std::string member = scope.controllerPvKnown ? "" : versionDecidedMember(expected);
    if (!member.empty()) {
        Logger::instance().log(0,
                               "%s names what a parameters version decides (%s), but the "
                               "controller did not say its version (a pre-production "
                               "controller, or an answer lost on the link), so it cannot be "
                               "compared; check the link and run it again (a pre-production "
                               "controller takes a file without it)",
                               name.c_str(), member.c_str());
        state.reason = FailureReason::VersionUnknown;
        return false;
    }
    if (!scope.controllerPvKnown && expected.getParamVers() != 0) {
        Logger::instance().log(0,
                               "%s has \"param_vers\" %u, but the controller did not say its "
                               "parameters version, so what it writes cannot be compared; check "
                               "the link and run it again",
                               name.c_str(), expected.getParamVers());
        state.reason = FailureReason::VersionUnknown;
        return false;
    }
    if (!checkConfiguration(expected, scope)) {
        Logger::instance().log(0, "%s is no configuration this controller could hold",
                               name.c_str());
        state.reason = FailureReason::ValueRefused;
        return false;
    }
    return true;
}

// What a comparison of a configuration with the controller compares with.
struct HeldSide {
    SystemConfiguration configuration;  // as far as the read knows it
    nlohmann::json json;                // the same, in its JSON form
    HeldVariables variables;
    bool pvKnown = false;
};

// Only what questions ask and each variable an apply of expected writes, once (with -mock, its
// sample). expected is judged against the controller's version as soon as it is known (name: how
// the refusal names it), before anything else is read. False when the read failed (the run says
// why, and the error code is "get-configuration-error") or expected was refused.
bool readComparedWith(ActionContext& context, const SystemConfiguration& expected,
                      const std::string& name, ComparisonQuestions questions, HeldSide& side) {
    RunState& state = context.state;
    const CommandLineOptions& o = state.options;
    if (o.mockMode) {
        if (!readHeld(context, side.configuration, side.variables, side.pvKnown)) {
            return false;
        }
        side.configuration.toJson(side.json);
        return judgedAgainstController(state, side.pvKnown, expected, side.configuration, name);
    }
    if (!askParametersVersion(context.link, questions.pvAnswered, questions.pv)) {
        state.errorCode = "get-configuration-error";
        return false;  // stopped: said by the run
    }
    questions.knownPv = true;
    SystemConfiguration version;
    version.setParamVers(questions.pv);
    if (!judgedAgainstController(state, questions.pvAnswered, expected, version, name)) {
        return false;
    }
    if (!questions.pvAnswered) {
        // What is then compared or written must be known to whoever relies on it.
        Logger::instance().log(0,
                               "The controller did not say its parameters version: it is taken "
                               "for a pre-production controller (version 0), so what later "
                               "versions keep is neither compared nor written; if it has a "
                               "version, check the link and run it again");
    }
    ComparisonRead read;
    if (!readForComparison(context.link, expected, o.mockSensors, questions, read)) {
        state.errorCode = "get-configuration-error";
        return false;
    }
    side.json = read.held;
    side.configuration.fromJson(side.json);
    side.variables = read.variables;
    side.pvKnown = read.pvAnswered;
    return true;
}

// How the controller differs from the expected configuration, a line each, in the words of
// -cfg-diff (written to out, or logged at level 0 when out is null).
void sayDifferences(std::ostream* out, const std::vector<ConfigurationDifference>& differences,
                    const char* expectedSide) {
    for (const ConfigurationDifference& d : differences) {
        const std::string line =
            std::string(d.identity ? "identity " : "") + differenceSubject(d) + ": " +
            expectedSide + " " + (d.expected.is_null() ? "none" : dumpCompact(d.expected)) +
            ", in controller " + (d.held.is_null() ? "none" : dumpCompact(d.held));
        if (out != nullptr) {
            // The values may hold the controller's text: shown, never obeyed, by the terminal.
            *out << visibleText(line) << "\n";
        } else {
            Logger::instance().log(0, "%s", line.c_str());
        }
    }
}

size_t identityCount(const std::vector<ConfigurationDifference>& differences) {
    size_t n = 0;
    for (const ConfigurationDifference& d : differences) {
        n += d.identity ? 1 : 0;
    }
    return n;
}

// The name a commit of a loaded file carries: the one given, or this computer's (the file's own
// "cfg_pc_name" is the read's placeholder, or another PC's).
std::string loadCommitName(const CommandLineOptions& o) {
    if (!o.configName.empty()) {
        return o.configName;
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        return "srx-cmd-line";
    }
    return host;
}

// A read the user stopped leaves the file as it was, and says so.
void sayIfStopped(const ComManager& link, const std::string& path) {
    if (link.stoppedByUser()) {
        Logger::instance().log(0, "Stopped by the user: %s was left as it was", path.c_str());
    }
}

// The line scripts look for when a file cannot be opened, then why.
void sayNotWritable(const std::string& path, const ReplacingFile& file) {
    Logger& log = Logger::instance();
    log.log(0, "Cannot Open File %s", path.c_str());
    log.log(0, "%s cannot be written: %s", path.c_str(), file.error().c_str());
}

}  // namespace

void identifyAction(ActionContext& context) {
    RunState& state = context.state;
    ControllerIdentity identity;
    if (state.options.mockMode) {
        identity = mockIdentity(state.options.withCommits);
    } else if (!readControllerIdentity(context.link, state.options.withCommits, identity)) {
        state.actionResult = false;
        return;
    }
    if (state.options.jsonMode) {
        state.reply.reset(new ParamsReplyMessage(identityToJson(identity)));
    } else {
        writeIdentity(context.out, identity);
    }
    state.actionResult = true;
}

void saveConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    // The file is judged before anything is sent.
    ReplacingFile file(state.textArg());
    if (!file.isOpen()) {
        sayNotWritable(state.textArg(), file);
        state.reason = FailureReason::FileUnusable;
        state.actionResult = false;
        return;
    }
    SystemConfiguration read;
    HeldVariables variables;
    bool pvKnown = false;
    if (!readHeld(context, read, variables, pvKnown)) {
        sayIfStopped(context.link, state.textArg());
        state.actionResult = false;
        return;
    }
    // What the file cannot hold exactly is said: loaded again, it would change it.
    for (const std::string& line :
         cannotHoldLines(read, variables, state.options.mockSensors, "the file")) {
        Logger::instance().log(0, "%s", line.c_str());
    }
    if (!file.write(configurationFileText(read)) || !file.commit()) {
        Logger::instance().log(0, "%s cannot be written: %s", state.textArg().c_str(),
                               file.error().c_str());
        state.reason = FailureReason::FileUnusable;
        state.actionResult = false;
        return;
    }
    Logger::instance().log(1, "Configuration saved to %s", state.textArg().c_str());
    state.actionResult = true;
}

namespace {

// As an apply judges it, before anything is sent; the controller's version is judged once it is
// read. Kept in the run state for the action.
bool keepJudged(RunState& state, const SystemConfiguration& expected, const std::string& name) {
    if (!checkConfiguration(expected, CheckScope())) {
        Logger::instance().log(0,
                               "%s holds no configuration a controller could hold; nothing "
                               "was sent",
                               name.c_str());
        // As "controller_cfg_set" names a value that does not fit its field.
        state.errorCode = state.options.jsonMode ? "set-configuration-error" : "";
        state.reason = FailureReason::ValueRefused;
        state.actionResult = false;
        return false;
    }
    state.expected.reset(new SystemConfiguration(expected));
    return true;
}

bool judgeConfigurationFile(RunState& state) {
    SystemConfiguration expected;
    const std::string name = state.textArg();
    if (!loadFile(state, name, expected)) {
        state.actionResult = false;
        return false;
    }
    return keepJudged(state, expected, name);
}

}  // namespace

bool judgeConfigurationToWrite(RunState& state) {
    // What no controller could hold is refused before the bridge is opened; what the
    // controller's parameters version decides is judged once it is asked.
    const auto* request = dynamic_cast<const SetConfigurationMessage*>(state.request.get());
    if (request == nullptr || checkConfiguration(request->configuration, CheckScope())) {
        return true;
    }
    Logger::instance().log(0,
                           "The request holds no configuration a controller could hold; "
                           "nothing was sent");
    state.errorCode = "set-configuration-error";
    state.reason = FailureReason::ValueRefused;
    state.actionResult = false;
    return false;
}

bool judgeConfigurationToLoad(RunState& state) {
    return judgeConfigurationFile(state);
}

bool judgeConfigurationToCompare(RunState& state) {
    if (!state.options.jsonMode) {
        return judgeConfigurationFile(state);
    }
    const auto* request = dynamic_cast<const DiffConfigurationMessage*>(state.request.get());
    return request != nullptr && keepJudged(state, request->configuration, "The request");
}

void loadConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    const CommandLineOptions& o = state.options;
    const std::string path = state.textArg();
    SystemConfiguration configuration = *state.expected;
    state.actionResult = false;
    // Every load ends in a commit, which the controller refuses outside a session: said before
    // the configuration is read.
    if (!o.mockMode && !context.link.changesAllowed("nothing was read or written")) {
        // Refused for want of a session, or the session state unread: the link's reason says.
        if (context.link.failureReason() == FailureReason::SessionRefused) {
            state.reason = FailureReason::SessionRefused;
        }
        return;
    }
    // A file saved from another controller is put on this one only when the technician says so.
    const std::string fileController = configuration.getControllerId();
    const bool controllerChecked = !o.mockMode && !fileController.empty() && !o.otherController;
    // What the apply needs and no more: the variables the file writes, each once, and who the
    // controller is; what a configuration read shows besides is not asked.
    ComparisonQuestions questions;
    questions.controllerId = controllerChecked;
    questions.passwordFlag = !o.mockMode && context.link.flagUnreadWithoutSession();
    HeldSide side;
    if (!readComparedWith(context, configuration, path, questions, side)) {
        return;
    }
    const SystemConfiguration& held = side.configuration;
    if (controllerChecked && fileController != held.getControllerId()) {
        Logger::instance().log(0,
                               "%s was saved from controller \"%s\", but this is controller "
                               "\"%s\"; nothing was written. To put it on this controller, "
                               "run it again with -other-controller",
                               path.c_str(), fileController.c_str(),
                               held.getControllerId().c_str());
        state.reason = FailureReason::ValueRefused;
        return;
    }
    DiffScope scope;
    scope.simulatedSensors = o.mockSensors;
    // Who the devices are is no setting a load changes.
    std::vector<ConfigurationDifference> plan;
    for (const ConfigurationDifference& d :
         configurationDifferences(configuration, side.json, side.variables, scope)) {
        if (!d.identity) {
            plan.push_back(d);
        }
    }
    Logger& log = Logger::instance();
    if (plan.empty()) {
        log.log(0, "Loading %s changes no setting: the controller holds it already", path.c_str());
    } else {
        log.log(0, "Loading %s changes %zu setting(s) of the controller:", path.c_str(),
                plan.size());
        sayDifferences(nullptr, plan, "to");
    }
    configuration.setCfgPcName(loadCommitName(o));
    if (o.configName.empty()) {
        log.log(1, "The commit carries this computer's name \"%s\" (-cfg-name gives another)",
                configuration.getCfgPcName().c_str());
    }
    // The read just made is the apply's: nothing of it is asked again, and only what differs
    // is written.
    ApplyBasis basis;
    basis.controllerPvKnown = side.pvKnown;
    basis.controllerPv = held.getParamVers();
    basis.changesChecked = true;
    basis.held = side.variables;
    applyConfigurationAction(context, configuration, basis);
}

void diffConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    const CommandLineOptions& o = state.options;
    const std::string name = o.jsonMode ? "The request" : state.textArg();
    const SystemConfiguration& expected = *state.expected;
    state.actionResult = false;
    // Who the devices are and each variable an apply of the file writes, once, and with -all
    // the settings only a read shows.
    ComparisonQuestions questions;
    questions.identity = true;
    questions.reportedSettings = o.allKeys;
    HeldSide side;
    if (!readComparedWith(context, expected, name, questions, side)) {
        if (state.errorCode.empty()) {
            state.errorCode = "set-configuration-error";  // refused, as a set would be
        }
        return;
    }
    DiffScope scope;
    scope.reportedKeys = o.allKeys;
    scope.simulatedSensors = o.mockSensors;
    const std::vector<ConfigurationDifference> differences =
        configurationDifferences(expected, side.json, side.variables, scope);
    state.differs = !differences.empty();
    state.actionResult = true;
    if (state.options.jsonMode) {
        nlohmann::json list = nlohmann::json::array();
        for (const ConfigurationDifference& d : differences) {
            nlohmann::json item = {
                {"key", d.key}, {"requested", d.expected}, {"controller", d.held}};
            if (d.sensor != 0) {
                item["sensor"] = d.sensor;
            }
            if (d.identity) {
                item["identity"] = true;
            }
            list.push_back(item);
        }
        state.reply.reset(
            new ParamsReplyMessage({{"equal", differences.empty()}, {"differences", list}}));
        return;
    }
    std::ostream& out = context.out;
    sayDifferences(&out, differences, "in file");
    const size_t identity = identityCount(differences);
    if (differences.empty()) {
        out << "The controller holds the configuration of " << name << "\n";
    } else if (differences.size() > identity) {
        out << differences.size() - identity << " setting(s) of the controller differ from " << name
            << "\n";
    }
    if (identity > 0) {
        out << identity << " identity item(s) differ from " << name
            << ": another controller or sensor, or another firmware; validate the system again\n";
    }
    out.flush();
}

void reportConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    const std::string path = state.textArg();
    // The report's file is judged before anything is sent, and opened once: the reader of a
    // pipe gets the one whole document.
    ReplacingFile file(path);
    if (!file.isOpen()) {
        sayNotWritable(path, file);
        state.reason = FailureReason::FileUnusable;
        state.actionResult = false;
        return;
    }
    nlohmann::json configuration;
    ReportContext report;
    report.program = std::string("srx-cmd-line ") + programVersion();
    report.generatedAt = utcTimeText(Clock::instance().calendarSeconds(), "%Y-%m-%d %H:%M:%S UTC");
    report.site = state.options.siteName;
    report.installer = state.options.installerName;
    if (!state.options.fromFile.empty()) {
        SystemConfiguration saved;
        // Drawn only when an apply would take it: a report is signed for what can be written.
        if (!loadFile(state, state.options.fromFile, saved)) {
            state.actionResult = false;
            return;
        }
        if (!checkConfiguration(saved, CheckScope())) {
            state.reason = FailureReason::ValueRefused;
            state.actionResult = false;
            return;
        }
        saved.toJson(configuration);
        report.source = "the saved configuration " + state.options.fromFile;
    } else {
        SystemConfiguration held;
        HeldVariables variables;
        bool pvKnown = false;
        if (!readHeld(context, held, variables, pvKnown)) {
            sayIfStopped(context.link, path);
            state.actionResult = false;
            return;
        }
        held.toJson(configuration);
        if (!pvKnown) {
            report.cautions.push_back(
                "The controller did not say its parameters version (a pre-production controller, "
                "or an answer lost on the link): the configuration was read as version 0, so "
                "what later versions keep (fields of view, heights, tilts, working modes, muting "
                "times) is not shown, and the coverage takes every field of view as 110 degrees. "
                "Unless the controller is a pre-production one, check the link and make the "
                "report again before signing it.");
        }
        for (const std::string& line :
             cannotHoldLines(held, variables, state.options.mockSensors, "the report")) {
            report.cautions.push_back(line);
            Logger::instance().log(0, "%s", line.c_str());
        }
        // A read shows what the controller uses, committed or not.
        report.source = state.options.mockMode
                            ? "the -mock sample configuration"
                            : "the configuration read from the controller at " +
                                  report.generatedAt +
                                  ": the values it held then, including any change written and "
                                  "not yet committed, which it uses until it restarts";
        // The configuration read cannot tell its own hash: the log's newest commit does.
        ConfigurationLogRecord newest;
        bool hasCommit = false;
        if (state.options.mockMode) {
            hasCommit = newestCommit(mockConfigurationLog(), newest);
        } else if (!readNewestCommit(context.link, hasCommit, newest)) {
            if (context.link.stoppedByUser()) {
                sayIfStopped(context.link, path);
            } else {
                Logger::instance().log(0, "The configuration log could not be read for the report");
            }
            state.actionResult = false;
            return;
        }
        report.newestCommit =
            hasCommit ? commitText(newest) : std::string("none (the configuration log is empty)");
    }
    state.actionResult =
        file.write(configurationReportHtml(configuration, report)) && file.commit();
    if (!state.actionResult) {
        sayNotWritable(path, file);
        state.reason = FailureReason::FileUnusable;
    } else {
        // What the signer most needs to know, also for whoever does not open the page.
        for (const std::string& line : reportSummaryLines(configuration)) {
            Logger::instance().log(0, "%s", line.c_str());
        }
        Logger::instance().log(1, "Report written to %s", path.c_str());
    }
}

}  // namespace srx
