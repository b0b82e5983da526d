/*
 * Describes, in one constant table, how every action is run, and carries out the one a run asks
 * for. Each row ties a code to its handler, its files, what a signal does to it and what -mock
 * does for it. actionRow finds a row by using the code as an index, which holds because a
 * compile-time check compares each row's code with its position. The caller passes that row to
 * runAction, which applies the -mock rule before it reaches the handler. Results travel back
 * through the context's RunState, not through return values.
 */
#include "app/ActionTable.h"

#include "app/OfflineActions.h"
#include "app/ServiceActions.h"
#include "app/SystemActions.h"
#include "util/Logger.h"

namespace srx {

namespace {

// No action: the run only connects, and opens its session when a password is given.
void noAction(ActionContext& context) {
    // The handler has to set the verdict itself, because runAction neither presets actionResult
    // before the call nor looks at it afterwards.
    context.state.actionResult = true;
}

// Reached in two ways: as the handler of the kNotAvailable row, and directly from runAction when a
// row has no handler.
void notAvailable(ActionContext& context) {
    // The number comes from the options and not from the row, since kNotAvailable carries A::None
    // and would report 0 for an unknown code such as 99.
    Logger::instance().log(0, "Action %d is not available in this version",
                           context.state.options.action);
    context.state.actionResult = false;
}

// The path is taken from textArg whatever the mode, unlike in configurationLogFile. On the command
// line -d takes no file argument; the parser itself puts eventLog.txt there.
std::vector<NamedFile> diagnosticLogFile(const CommandLineOptions& o) {
    return {{o.textArg, "the log"}};
}

// A host gets the configuration log in its reply; the command line writes it into a file.
std::vector<NamedFile> configurationLogFile(const CommandLineOptions& o) {
    // In JSON mode the list is empty, so textArg is not taken for a path. Both branches spell out
    // the vector type because a conditional expression cannot choose between bare braced lists.
    return o.jsonMode ? std::vector<NamedFile>() : std::vector<NamedFile>{{o.textArg, "the log"}};
}

// Belongs in a row's writes column. Saving and loading both keep their path in textArg, so only
// the column tells an output file from an input file.
std::vector<NamedFile> savedConfigurationFile(const CommandLineOptions& o) {
    return {{o.textArg, "the saved configuration"}};
}

// The report's path is in textArg and the configuration it may be drawn from is in fromFile, so
// one run can name both files without one overwriting the other.
std::vector<NamedFile> reportFile(const CommandLineOptions& o) {
    return {{o.textArg, "the report"}};
}

// Tests fromFile just as ActionRow::drawsOffline does, so for the report a listed input file and a
// run without a link go together. Change both tests together.
std::vector<NamedFile> drawnConfigurationFile(const CommandLineOptions& o) {
    return o.fromFile.empty()
               ? std::vector<NamedFile>()
               : std::vector<NamedFile>{{o.fromFile, "the configuration drawn (-from)"}};
}

// A host sends the configuration in its request; the command line names its file.
std::vector<NamedFile> configurationFile(const CommandLineOptions& o) {
    // Shared by the load and the diff rows, both of which only read the file. An empty list in
    // JSON mode means no file is named, not that the configuration is absent.
    return o.jsonMode ? std::vector<NamedFile>()
                      : std::vector<NamedFile>{{o.textArg, "the configuration file"}};
}

// The parser puts the node mask into numArg1 and the path into textArg: "-bs 5 image.bin" gives 5
// and "image.bin", and only the path is listed here.
std::vector<NamedFile> firmwareImageFile(const CommandLineOptions& o) {
    return {{o.textArg, "the firmware image"}};
}

// What most actions against the controller are: a change that must not end half done, refused
// outside a session when the controller has a password; and a read.
constexpr unsigned kChange = kChangesController | kChecksSessionRefusal | kProbesBootloader;
// Without kChangesController, changesController() is false for these rows, and without
// kChecksSessionRefusal a refusal does not lead to a query of the password flag.
constexpr unsigned kRead = kProbesBootloader;
// For reads that also write a file. The rows with this set use S::StopBetween, and a new row of
// this kind should pair the two in the same way.
constexpr unsigned kFileRead = kProbesBootloader | kSaysItsOwnStop;

using N = Needs;
using M = MockRun;
using S = OnSignal;
using A = ActionCode;

// clang-format off
constexpr ActionRow kRows[] = {
    {A::None, "none", N::Controller, M::Succeeds, S::Cancel, 0, "",
     nullptr, nullptr, noAction, nullptr},
    {A::WriteControllerVariable, "write-controller-variable", N::Controller, M::Succeeds,
     S::CompleteFirst, kChange, "", nullptr, nullptr, writeControllerVariableAction, nullptr},
    {A::ReadControllerVariable, "read-controller-variable", N::Controller, M::Succeeds,
     S::Cancel, kRead, "", nullptr, nullptr, readControllerVariableAction, nullptr},
    {A::CommitVariables, "commit-variables", N::Controller, M::Succeeds,
     S::CompleteFirst, kChange, "", nullptr, nullptr, commitVariablesAction, nullptr},
    {A::AssignNodeId, "assign-node-id", N::Controller, M::Handler,
     S::CompleteFirst, kChange, "", nullptr, nullptr, assignNodeIdAction, nullptr},
    {A::ClearNodeIds, "clear-node-ids", N::Controller, M::Handler,
     S::CompleteFirst, kChange, "", nullptr, nullptr, clearNodeIdsAction, nullptr},
    {A::DownloadDiagnosticLog, "download-diagnostic-log", N::Controller, M::Handler,
     S::StopBetween, kFileRead, "", diagnosticLogFile, nullptr, downloadDiagnosticLogAction,
     nullptr},
    {A::DownloadConfigurationLog, "download-configuration-log", N::Controller, M::Handler,
     S::StopBetween, kFileRead, "", configurationLogFile, nullptr,
     downloadConfigurationLogAction, nullptr},
    {A::EraseLogs, "erase-logs", N::Controller, M::NotStoodIn,
     S::CompleteFirst, kChange, "", nullptr, nullptr, eraseLogsAction, nullptr},
    {A::FactoryReset, "factory-reset", N::Controller, M::Handler,
     S::CompleteFirst, kChange, "factory-reset-error", nullptr, nullptr, factoryResetAction,
     nullptr},
    {A::ComputeBarrierGeometry, "compute-barrier-geometry", N::Program, M::Handler,
     S::Cancel, 0, "", nullptr, nullptr, nullptr, computeBarrierGeometryAction},
    {A::InjectSensorFault, "inject-sensor-fault", N::Controller, M::NotStoodIn,
     S::CompleteFirst, kChange, "", nullptr, nullptr, injectSensorFaultAction, nullptr},
    {A::InjectControllerFault, "inject-controller-fault", N::Controller, M::NotStoodIn,
     S::CompleteFirst, kChange, "", nullptr, nullptr, injectControllerFaultAction, nullptr},
    {A::WriteSerialNumber, "write-serial-number", N::Controller, M::NotStoodIn,
     S::CompleteFirst, kChange, "", nullptr, nullptr, writeSerialNumberAction, nullptr},
    {A::ReadSerialNumber, "read-serial-number", N::Controller, M::NotStoodIn,
     S::Cancel, kRead, "", nullptr, nullptr, readSerialNumberAction, nullptr},
    // The update asks for the bootloader itself, and says where it left the device.
    {A::UpdateFirmware, "update-firmware", N::Controller, M::Handler,
     S::CompleteFirst, kChangesController | kChecksSessionRefusal | kSaysItsOwnStop | kOwnProgress |
         kMayLeaveBootloader,
     "firmware-update-error", nullptr, firmwareImageFile, updateFirmwareAction, nullptr},
    {A::ReadBootVariable, "read-boot-variable", N::Controller, M::NotStoodIn,
     S::Cancel, kRead, "", nullptr, nullptr, readBootVariableAction, nullptr},
    {A::ReadConfiguration, "read-configuration", N::Controller, M::Handler,
     S::Cancel, kRead, "get-configuration-error", nullptr, nullptr, readConfigurationAction,
     nullptr},
    {A::WriteConfiguration, "write-configuration", N::Controller, M::Handler,
     S::CompleteFirst, kChange, "set-configuration-error", nullptr, nullptr,
     writeConfigurationAction, nullptr, judgeConfigurationToWrite},
    {A::ChangePassword, "change-password", N::Controller, M::Succeeds,
     S::CompleteFirst, kChange | kKeepsSessionPassword | kTextIsPassword | kConfirmsSession, "", nullptr, nullptr,
     changePasswordAction, nullptr},
    {A::CheckPassword, "check-password", N::Controller, M::Handler,
     S::Cancel, kRead | kTextIsPassword | kChecksPassword, "", nullptr, nullptr, checkPasswordAction, nullptr},
    {A::WriteSensorVariable, "write-sensor-variable", N::Controller, M::Succeeds,
     S::CompleteFirst, kChange, "", nullptr, nullptr, writeSensorVariableAction, nullptr},
    {A::ReadSensorVariable, "read-sensor-variable", N::Controller, M::Succeeds,
     S::Cancel, kRead, "", nullptr, nullptr, readSensorVariableAction, nullptr},
    {A::ReadRevision, "read-revision", N::Controller, M::Succeeds,
     S::Cancel, kRead, "", nullptr, nullptr, readRevisionAction, nullptr},
    {A::ReadStatus, "read-status", N::Controller, M::Handler,
     S::Cancel, kRead, "", nullptr, nullptr, readStatusAction, nullptr},
    {A::ReadParametersRevision, "read-parameters-revision", N::Controller, M::Succeeds,
     S::Cancel, kRead, "", nullptr, nullptr, readParametersRevisionAction, nullptr},
    {A::BlinkSensor, "blink-sensor", N::Controller, M::Succeeds,
     S::Cancel, kRead, "", nullptr, nullptr, blinkSensorAction, nullptr},
    {A::ReadAlarmStatus, "read-alarm-status", N::Controller, M::Succeeds,
     S::Cancel, kRead, "", nullptr, nullptr, readAlarmStatusAction, nullptr},
    {A::StoreAngles, "store-angles", N::Controller, M::Succeeds,
     S::CompleteFirst, kChange, "", nullptr, nullptr, storeAnglesAction, nullptr},
    {A::SensorFactoryReset, "sensor-factory-reset", N::Controller, M::Succeeds,
     S::CompleteFirst, kChange, "", nullptr, nullptr, sensorFactoryResetAction, nullptr},
    {A::SensorTest, "sensor-test", N::Controller, M::Handler,
     S::Cancel, kRead, "", nullptr, nullptr, sensorTestAction, nullptr},
    {A::Validation, "validation", N::Controller, M::Handler,
     S::EndLoop, kRead, "", nullptr, nullptr, validationAction, nullptr},
    {A::ReadStatusCompact, "read-status-compact", N::Controller, M::Handler,
     S::Cancel, kRead, "", nullptr, nullptr, readStatusAction, nullptr},
    {A::ReadAlarmStatusCompact, "read-alarm-status-compact", N::Controller, M::Handler,
     S::Cancel, kRead, "", nullptr, nullptr, readAlarmSummaryAction, nullptr},
    {A::RestoreDefaults, "restore-defaults", N::Controller, M::NotStoodIn,
     S::CompleteFirst, kChange, "", nullptr, nullptr, restoreDefaultsAction, nullptr},
    {A::ReadMuting, "read-muting", N::Controller, M::Succeeds,
     S::Cancel, kRead, "", nullptr, nullptr, readMutingAction, nullptr},
    {A::ReadVersion, "read-version", N::Program, M::Handler,
     S::Cancel, 0, "", nullptr, nullptr, nullptr, readVersionAction},
    {A::Identify, "identify", N::Controller, M::Handler,
     S::Cancel, kRead, "", nullptr, nullptr, identifyAction, nullptr},
    {A::SaveConfiguration, "save-configuration", N::Controller, M::Handler,
     S::StopBetween, kFileRead, "", savedConfigurationFile, nullptr, saveConfigurationAction,
     nullptr},
    {A::LoadConfiguration, "load-configuration", N::Controller, M::Handler,
     S::CompleteFirst, kChange, "", nullptr, configurationFile, loadConfigurationAction, nullptr,
     judgeConfigurationToLoad},
    {A::DiffConfiguration, "diff-configuration", N::Controller, M::Handler,
     S::Cancel, kRead, "get-configuration-error", nullptr, configurationFile,
     diffConfigurationAction, nullptr, judgeConfigurationToCompare},
    {A::ReportConfiguration, "report-configuration", N::ControllerOrFile, M::Handler,
     S::StopBetween, kFileRead, "", reportFile, drawnConfigurationFile,
     reportConfigurationAction, nullptr},
    {A::WalkTest, "walk-test", N::Controller, M::Handler,
     S::Cancel, kRead, "", nullptr, nullptr, walkTestAction, nullptr},
};

// Stands outside kRows so that it never takes up a code's index. M::Handler makes -mock reach
// notAvailable too, so an unknown code fails in that mode instead of being reported as a success.
// It has no judge, so judgedBeforeSending accepts it and the refusal comes only when it is run.
constexpr ActionRow kNotAvailable = {A::None, "not-available", N::Controller, M::Handler,
                                     S::Cancel, 0, "", nullptr, nullptr, notAvailable, nullptr};
// clang-format on

constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// Row i is the action of code i, so that a lookup is an index.
constexpr bool rowsInCodeOrder() {
    for (size_t i = 0; i < kRowCount; ++i) {
        // If the row of code 12 stood at index 11, this would compare 12 with 11 and stop the
        // build.
        if (static_cast<size_t>(kRows[i].action) != i) {
            return false;
        }
    }
    return true;
}
// Catches a row that is swapped, repeated or left out in the middle. It cannot see one missing at
// the end: without the last row, indexes 0 to 41 still match and code 42 would get kNotAvailable.
static_assert(rowsInCodeOrder(), "the action table's rows are in the order of their codes");

}  // namespace

// Points to constant storage that lives as long as the program, so the caller must not free it. It
// has no end marker: walk it with actionRowCount.
const ActionRow* actionRows() {
    return kRows;
}

// One more than the highest code in the table: codes 0 to 42 give 43 rows.
size_t actionRowCount() {
    return kRowCount;
}

// The reference is to static storage in either case, so it may be kept, and the caller never has
// to deal with a missing row.
const ActionRow& actionRow(ActionCode action) {
    const int code = static_cast<int>(action);
    // The sign is tested before the cast, which would turn -1 into a huge size. The bound keeps
    // the index inside the table: 42 passes against 43 rows, 43 does not.
    if (code < 0 || static_cast<size_t>(code) >= kRowCount || !isActionCode(code)) {
        return kNotAvailable;
    }
    return kRows[code];
}

// ActionCode has int as its fixed underlying type, so casting any int to it is well defined, even
// one that names no action.
bool isActionCode(int value) {
    // No default: a code added to ActionCode without its case here does not compile, and one
    // listed here without its row fails the table's test.
    switch (static_cast<ActionCode>(value)) {
        case A::None:
        case A::WriteControllerVariable:
        case A::ReadControllerVariable:
        case A::CommitVariables:
        case A::AssignNodeId:
        case A::ClearNodeIds:
        case A::DownloadDiagnosticLog:
        case A::DownloadConfigurationLog:
        case A::EraseLogs:
        case A::FactoryReset:
        case A::ComputeBarrierGeometry:
        case A::InjectSensorFault:
        case A::InjectControllerFault:
        case A::WriteSerialNumber:
        case A::ReadSerialNumber:
        case A::UpdateFirmware:
        case A::ReadBootVariable:
        case A::ReadConfiguration:
        case A::WriteConfiguration:
        case A::ChangePassword:
        case A::CheckPassword:
        case A::WriteSensorVariable:
        case A::ReadSensorVariable:
        case A::ReadRevision:
        case A::ReadStatus:
        case A::ReadParametersRevision:
        case A::BlinkSensor:
        case A::ReadAlarmStatus:
        case A::StoreAngles:
        case A::SensorFactoryReset:
        case A::SensorTest:
        case A::Validation:
        case A::ReadStatusCompact:
        case A::ReadAlarmStatusCompact:
        case A::RestoreDefaults:
        case A::ReadMuting:
        case A::ReadVersion:
        case A::Identify:
        case A::SaveConfiguration:
        case A::LoadConfiguration:
        case A::DiffConfiguration:
        case A::ReportConfiguration:
        case A::WalkTest:
            return true;
    }
    // Reached by values that match no case, such as -1 or 43.
    return false;
}

// Does not call the row's judge or its answer function. The caller has to use judgedBeforeSending
// beforehand, and has to run Needs::Program rows through answer.
void runAction(const ActionRow& row, ActionContext& context) {
    RunState& state = context.state;
    // Comes before the handler check, so a stood-in action never touches its handler: "-mock -s 5
    // 1" sets a true result and returns with nothing sent.
    if (state.options.mockMode && row.mock == MockRun::Succeeds) {
        state.actionResult = true;
        return;
    }
    if (state.options.mockMode && row.mock == MockRun::NotStoodIn) {
        // Said, so that it is not only failed; as every action -mock does not stand in for.
        Logger::instance().log(0, "Action %d needs a controller: -mock does not stand in for it",
                               state.options.action);
        state.actionResult = false;
        // Gives the failure the same reason as a controller that did not answer. The notAvailable
        // path sets only the result and leaves reason as it was.
        state.reason = FailureReason::NoReply;
        return;
    }
    // The Needs::Program rows, the barrier geometry and the version, have a null handler. This
    // test keeps such a row from calling through a null pointer if it is passed here.
    if (row.handler == nullptr) {
        notAvailable(context);
        return;
    }
    // M::Handler rows get here with -mock as well, so their handlers must look at mockMode
    // themselves before using the link.
    row.handler(context);
}

}  // namespace srx
