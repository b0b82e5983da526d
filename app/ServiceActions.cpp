#include "app/ServiceActions.h"

#include "app/MockPassword.h"
#include "config/FactoryDefaults.h"
#include "config/VariableDescriptions.h"
#include "link/ComManager.h"
#include "util/Logger.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

constexpr int kControllerNode = 0;
constexpr int kCustomerCodeNode = 10;
constexpr int kPasswordFlagVariable = 33;  // 1 while a password is set

bool commitAndFixAngles(ComManager& link) {
    // Outside a session the controller refuses the commit: said before it is sent.
    if (!link.changesAllowed("nothing was committed")) {
        return false;
    }
    std::string digest;
    if (!link.commit("command-line", digest)) {
        if (link.lastExchangeEnd() == ComManager::ExchangeEnd::NotDone) {
            Logger::instance().log(0,
                                   "The variables were not committed: the controller uses them "
                                   "until it restarts; run -c again");
        }
        return false;
    }
    if (!link.fixAngles(2)) {
        if (link.outcomeUnknown()) {
            Logger::instance().log(0, "The variables were committed (hash %s); %s", digest.c_str(),
                                   link.angleFixFinding().c_str());
        } else {
            Logger::instance().log(0,
                                   "The variables were committed (hash %s); %s; store them with "
                                   "-fa (doing it again is harmless)",
                                   digest.c_str(), link.angleFixFinding().c_str());
        }
        return false;
    }
    return true;
}

// Changing the password needs the current one whenever the controller has one: a session
// another run left open proves nothing about who runs this one.
bool changePassword(ActionContext& context) {
    RunState& state = context.state;
    if (state.sessionPasswordVerified) {
        // The controller verified the current password, so it has one, and this is it.
        if (context.link.setPassword(state.textArg(), state.options.password)) {
            return true;
        }
        // Refused, and the verification done again (the session's verdict had only its byte)
        // refused the current password too.
        const FailureReason why = context.link.failureReason();
        if (why == FailureReason::WrongPassword) {
            state.errorCode = "invalid-password";
            state.reason = why;
            Logger::instance().log(0,
                                   "The controller refused the current password over two fresh "
                                   "challenges; nothing was changed. Check the password, then "
                                   "run again");
        } else if (why == FailureReason::UndefinedPassword) {
            state.errorCode = "undefined-password";
            state.reason = why;
        }
        return false;
    }
    int32_t flag = 0;
    if (!context.link.getVariable(kPasswordFlagVariable, flag)) {
        Logger::instance().log(0,
                               "Cannot read whether the controller has a password; nothing was "
                               "changed. Check the link, then run it again");
        return false;
    }
    if (flag == 1) {
        Logger::instance().log(0,
                               "The controller has a password: changing it needs the current one "
                               "(-password, or the request's \"password\"), which the "
                               "controller verifies, also while a session is open; nothing was "
                               "changed");
        state.reason = FailureReason::SessionRefused;
        return false;
    }
    return context.link.setPassword(state.textArg(), "");
}

// After a variable's own line ("Variable 18 is 8000"), what its value means, where the
// configuration uses it ("restart time-out: 8000 ms (8 s)").
void sayWhatItHolds(int index, int32_t value) {
    const std::string meaning =
        describeVariable(static_cast<uint8_t>(index & 0xFF), static_cast<uint32_t>(value));
    if (!meaning.empty()) {
        Logger::instance().log(1, "%s", meaning.c_str());
    }
}

bool readSerialNumber(ComManager& link, int node) {
    uint32_t value = 0;
    std::string text;
    const bool result = link.getSerialNumber(node, value, text);
    // Its letters come from the controller, zero bytes included: shown, never cut at one.
    text = visibleText(text);
    Logger& log = Logger::instance();
    if (node == kControllerNode) {
        log.log(1, "Serial number of controller is %s", text.c_str());
    } else if (node == kCustomerCodeNode) {
        log.log(1, "Customer code is %s", text.c_str());
    } else {
        log.log(1, "Serial number of node ID %d is %s", node, text.c_str());
    }
    return result;
}

void checkPassword(ActionContext& context) {
    RunState& state = context.state;
    const std::string password = state.textArg();
    if (state.options.mockMode) {
        Logger::instance().log(1, "Checking password %s", maskSecret(password));
        state.actionResult = password == mockPassword();
        if (!state.actionResult) {
            state.errorCode = "invalid-password";
            state.reason = FailureReason::WrongPassword;
            Logger::instance().log(0, "The password is not the mock password");
        }
        return;
    }
    if (password.empty()) {
        state.actionResult = false;
        state.errorCode = "invalid-password";
        state.reason = FailureReason::ValueRefused;  // nothing was checked, nothing sent
        Logger::instance().log(0, "No password given to check");
        return;
    }
    if (state.checkedPasswordVerified) {
        Logger::instance().log(1, "The password was verified when the session was opened");
        state.actionResult = true;
        return;
    }
    PasswordStatus status = PasswordStatus::Undefined;
    state.actionResult = false;
    if (!context.link.verifyPassword(password, status)) {
        return;
    }
    switch (status) {
        case PasswordStatus::Accepted:
            state.actionResult = true;
            break;
        case PasswordStatus::Wrong:
            state.errorCode = "invalid-password";
            state.reason = FailureReason::WrongPassword;
            Logger::instance().log(
                0,
                "The controller refused the password over two fresh challenges: it is "
                "not the one set");
            break;
        case PasswordStatus::Undefined:
            state.errorCode = "undefined-password";
            state.reason = FailureReason::UndefinedPassword;
            Logger::instance().log(0, "The controller has no password defined; set one with -spwd");
            break;
    }
}

}  // namespace

bool runServiceAction(ActionContext& context) {
    RunState& state = context.state;
    ComManager& link = context.link;
    const CommandLineOptions& o = state.options;
    const bool mock = o.mockMode;
    int32_t value = 0;
    uint32_t word = 0;

    // The actions that call their operation even with -mock, where no link is open.
    const ActionCode withoutMock[] = {ActionCode::EraseLogs,
                                      ActionCode::InjectSensorFault,
                                      ActionCode::InjectControllerFault,
                                      ActionCode::WriteSerialNumber,
                                      ActionCode::ReadSerialNumber,
                                      ActionCode::ReadBootVariable,
                                      ActionCode::RestoreDefaults};
    bool needsController = false;
    for (ActionCode action : withoutMock) {
        needsController = needsController || action == state.action();
    }
    if (mock && needsController) {
        // Say why they fail rather than only that they did.
        Logger::instance().log(0, "Action %d needs a controller: -mock does not stand in for it",
                               o.action);
    }

    switch (state.action()) {
        case ActionCode::WriteControllerVariable:
            state.actionResult = mock || link.setVariable(o.numArg1, o.numArg2);
            if (state.actionResult && !mock) {
                sayWhatItHolds(o.numArg1, o.numArg2);
            }
            return true;
        case ActionCode::ReadControllerVariable:
            state.actionResult = mock || link.getVariable(o.numArg1, value);
            if (state.actionResult && !mock) {
                sayWhatItHolds(o.numArg1, value);
            }
            return true;
        case ActionCode::CommitVariables:
            state.actionResult = mock || commitAndFixAngles(link);
            return true;
        case ActionCode::EraseLogs:
            state.actionResult = link.formatLogs();
            return true;
        case ActionCode::InjectSensorFault:
            state.actionResult = link.injectSensorFault(o.numArg1, o.numArg2);
            return true;
        case ActionCode::InjectControllerFault:
            state.actionResult = link.injectControllerFault(o.numArg1, o.numArg2);
            return true;
        case ActionCode::WriteSerialNumber:
            state.actionResult = link.setSerialNumber(o.numArg1, o.textArg);
            return true;
        case ActionCode::ReadSerialNumber:
            state.actionResult = readSerialNumber(link, o.numArg1);
            return true;
        case ActionCode::ReadBootVariable:
            state.actionResult = link.getBootVariable(o.numArg1, value);
            return true;
        case ActionCode::ChangePassword:
            state.actionResult = mock || changePassword(context);
            return true;
        case ActionCode::CheckPassword:
            checkPassword(context);
            return true;
        case ActionCode::WriteSensorVariable:
            state.actionResult = mock || link.setSensorVariable(o.numArg1, o.numArg2, o.numArg3);
            return true;
        case ActionCode::ReadSensorVariable:
            state.actionResult = mock || link.getSensorVariable(o.numArg1, o.numArg2, value);
            return true;
        case ActionCode::ReadRevision:
            state.actionResult = mock || link.getRevision(o.numArg1, o.numArg2, value);
            return true;
        case ActionCode::ReadParametersRevision:
            state.actionResult = mock || link.getParametersRevision(value);
            return true;
        case ActionCode::BlinkSensor:
            state.actionResult = mock || o.mockSensors || link.blinkLed(o.numArg1);
            return true;
        case ActionCode::ReadAlarmStatus:
            state.actionResult = mock || link.getAlarmStatus(o.numArg1, word);
            return true;
        case ActionCode::StoreAngles:
            state.actionResult = mock || link.fixAngles(1);
            return true;
        case ActionCode::SensorFactoryReset:
            // No read tells whether a sensor took its defaults.
            state.actionResult =
                mock || link.setSensorDefaults(o.numArg1, value) ||
                link.settleChange(
                    Change::SensorFactoryReset,
                    "the factory reset of node ID " + std::to_string(o.numArg1 & 0xFF),
                    std::to_string(o.numArg1 & 0xFF), [] { return ReadBack{}; });
            return true;
        case ActionCode::RestoreDefaults:
            state.actionResult = !mock && restoreDefaults(link);
            return true;
        case ActionCode::ReadMuting:
            state.actionResult = mock || link.getMuting(o.numArg1, value);
            if (state.actionResult && !mock) {
                // The read's own line says "Variable": this is the muting table's value.
                Logger::instance().log(1,
                                       "Muting value %d is %d (read with GetMuting; not the "
                                       "controller variable %d)",
                                       o.numArg1 & 0xFF, value, o.numArg1 & 0xFF);
            }
            return true;
        case ActionCode::None:
        case ActionCode::AssignNodeId:
        case ActionCode::ClearNodeIds:
        case ActionCode::DownloadDiagnosticLog:
        case ActionCode::DownloadConfigurationLog:
        case ActionCode::FactoryReset:
        case ActionCode::ComputeBarrierGeometry:
        case ActionCode::UpdateFirmware:
        case ActionCode::ReadConfiguration:
        case ActionCode::WriteConfiguration:
        case ActionCode::ReadStatus:
        case ActionCode::SensorTest:
        case ActionCode::Validation:
        case ActionCode::ReadStatusCompact:
        case ActionCode::ReadAlarmStatusCompact:
        case ActionCode::ReadVersion:
        case ActionCode::Identify:
        case ActionCode::SaveConfiguration:
        case ActionCode::LoadConfiguration:
        case ActionCode::DiffConfiguration:
        case ActionCode::ReportConfiguration:
        case ActionCode::WalkTest:
            return false;
    }
    return false;
}

}  // namespace srx
