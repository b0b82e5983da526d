// Commissioning: who the controller is (-identify, "controller_info_get"), its configuration
// saved (-cfg-save), put back (-cfg-load), compared (-cfg-diff, "controller_cfg_diff") and shown
// (-cfg-report).
#include <memory>
#include <string>
#include <vector>

#include "app/ControllerIdentity.h"
#include "app/SystemActions.h"
#include "app/Version.h"
#include "config/ConfigurationCheck.h"
#include "config/ConfigurationDiff.h"
#include "config/ConfigurationFile.h"
#include "config/ConfigurationReport.h"
#include "config/ReadConfiguration.h"
#include "link/ComManager.h"
#include "messages/InputMessage.h"
#include "messages/ParamsReplyMessage.h"
#include "util/Clock.h"
#include "util/Digest.h"
#include "util/JsonText.h"
#include "util/Logger.h"
#include "util/ReplacingFile.h"

namespace srx {

namespace {

// "2025-12-08 00:00:00 UTC, hash Ynl7vGHWv0kSOlyLGjGm1w==, PC commissioning"
std::string commitText(const ConfigurationLogRecord& c) {
    return utcTimeText(c.timestamp, "%Y-%m-%d %H:%M:%S UTC") + ", hash " +
           base64String(c.hash.data(), c.hash.size()) + ", PC " + c.pcName;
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
    out << "Controller: serial " << identity.serial << ", firmware " << identity.firmware
        << ", hardware " << identity.hardware << ", parameters version "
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
        out << "serial " << s.serial << ", firmware " << s.firmware << ", hardware " << s.hardware
            << "\n";
    }
    if (identity.commitsRead) {
        if (!identity.hasCommit) {
            out << "Newest commit: none (the configuration log is empty)\n";
        } else {
            out << "Newest commit: " << commitText(identity.newestCommit) << "\n";
        }
    }
    out.flush();
}

// The configuration the controller holds (or the mock sample), in its JSON form.
bool readHeld(ActionContext& context, nlohmann::json& held) {
    SystemConfiguration read;
    if (!readConfiguration(context.state.options.mockMode, context.state.options.mockSensors, read,
                           context.link)) {
        context.state.errorCode = "get-configuration-error";
        return false;
    }
    held = nlohmann::json();
    read.toJson(held);
    return true;
}

// A saved configuration, judged as a request's would be (names, then types and ranges), so that
// what follows compares or applies what the controller could hold.
bool loadFile(const std::string& path, SystemConfiguration& configuration) {
    std::string why;
    if (!readConfigurationFile(path, configuration, why)) {
        Logger::instance().log(0, "The configuration file %s cannot be used: %s", path.c_str(),
                               why.c_str());
        return false;
    }
    return true;
}

// The Part's line for a file that cannot be opened, then why.
void sayNotWritable(const std::string& path, const ReplacingFile& file) {
    Logger& log = Logger::instance();
    log.log(0, "Cannot Open File %s", path.c_str());
    log.log(0, "%s cannot be written: %s", path.c_str(), file.error().c_str());
}

bool writeText(const std::string& path, const std::string& text) {
    ReplacingFile file(path);
    if (!file.isOpen() || !file.write(text) || !file.commit()) {
        sayNotWritable(path, file);
        return false;
    }
    return true;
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
        state.actionResult = false;
        return;
    }
    SystemConfiguration read;
    if (!readConfiguration(state.options.mockMode, state.options.mockSensors, read, context.link)) {
        state.actionResult = false;
        return;
    }
    if (!file.write(configurationFileText(read)) || !file.commit()) {
        Logger::instance().log(0, "%s cannot be written: %s", state.textArg().c_str(),
                               file.error().c_str());
        state.actionResult = false;
        return;
    }
    Logger::instance().log(1, "Configuration saved to %s", state.textArg().c_str());
    state.actionResult = true;
}

void loadConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    SystemConfiguration configuration;
    if (!loadFile(state.textArg(), configuration)) {
        state.actionResult = false;
        return;
    }
    if (!state.options.configName.empty()) {
        configuration.setCfgPcName(state.options.configName);
    }
    applyConfigurationAction(context, configuration);
}

void diffConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    SystemConfiguration expected;
    std::string name;
    if (state.options.jsonMode) {
        const auto* request = dynamic_cast<const DiffConfigurationMessage*>(state.request.get());
        if (request == nullptr) {
            state.actionResult = false;
            return;
        }
        expected = request->configuration;
        name = "The request";
    } else {
        name = state.textArg();
        if (!loadFile(name, expected)) {
            state.actionResult = false;
            return;
        }
    }
    // Values the controller could not hold are no configuration to compare with.
    CheckScope valuesOnly;
    valuesOnly.toWrite = false;
    if (!checkConfiguration(expected, valuesOnly)) {
        Logger::instance().log(0, "%s holds no configuration a controller could hold",
                               name.c_str());
        // As "controller_cfg_set" names a value that does not fit its field.
        state.errorCode = "set-configuration-error";
        state.actionResult = false;
        return;
    }
    nlohmann::json held;
    if (!readHeld(context, held)) {
        state.actionResult = false;
        return;
    }
    nlohmann::json wanted;
    expected.toJson(wanted);
    DiffScope scope;
    scope.reportedKeys = state.options.allKeys;
    const std::vector<ConfigurationDifference> differences =
        configurationDifferences(wanted, held, scope);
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
            list.push_back(item);
        }
        state.reply.reset(
            new ParamsReplyMessage({{"equal", differences.empty()}, {"differences", list}}));
        return;
    }
    std::ostream& out = context.out;
    for (const ConfigurationDifference& d : differences) {
        out << differenceSubject(d) << ": in file "
            << (d.expected.is_null() ? "none" : dumpCompact(d.expected)) << ", in controller "
            << (d.held.is_null() ? "none" : dumpCompact(d.held)) << "\n";
    }
    if (differences.empty()) {
        out << "The controller holds the configuration of " << name << "\n";
    } else {
        out << differences.size() << " setting(s) of the controller differ from " << name << "\n";
    }
    out.flush();
}

void reportConfigurationAction(ActionContext& context) {
    RunState& state = context.state;
    const std::string path = state.textArg();
    // The report's file is judged before anything is sent.
    {
        ReplacingFile probe(path);
        if (!probe.isOpen()) {
            sayNotWritable(path, probe);
            state.actionResult = false;
            return;
        }
    }
    nlohmann::json configuration;
    ReportContext report;
    report.program = std::string("srx-cmd-line ") + programVersion();
    report.generatedAt = utcTimeText(Clock::instance().calendarSeconds(), "%Y-%m-%d %H:%M:%S UTC");
    report.site = state.options.siteName;
    report.installer = state.options.installerName;
    if (!state.options.fromFile.empty()) {
        SystemConfiguration saved;
        CheckScope valuesOnly;
        valuesOnly.toWrite = false;
        if (!loadFile(state.options.fromFile, saved) || !checkConfiguration(saved, valuesOnly)) {
            state.actionResult = false;
            return;
        }
        saved.toJson(configuration);
        report.source = "the saved configuration " + state.options.fromFile;
    } else {
        if (!readHeld(context, configuration)) {
            state.actionResult = false;
            return;
        }
        report.source = state.options.mockMode ? "the -mock sample configuration"
                                               : "the configuration read from the controller";
        // The configuration read cannot tell its own hash: the log's newest commit does.
        ConfigurationLogRecord newest;
        bool hasCommit = false;
        if (state.options.mockMode) {
            hasCommit = newestCommit(mockConfigurationLog(), newest);
        } else if (!readNewestCommit(context.link, hasCommit, newest)) {
            Logger::instance().log(0, "The configuration log could not be read for the report");
            state.actionResult = false;
            return;
        }
        report.newestCommit =
            hasCommit ? commitText(newest) : std::string("none (the configuration log is empty)");
    }
    state.actionResult = writeText(path, configurationReportHtml(configuration, report));
    if (state.actionResult) {
        // What the signer most needs to know, also for whoever does not open the page.
        for (const std::string& line : reportSummaryLines(configuration)) {
            Logger::instance().log(0, "%s", line.c_str());
        }
        Logger::instance().log(1, "Report written to %s", path.c_str());
    }
}

}  // namespace srx
