/*
 * Carries out single controller operations for a run: it passes the numeric and text arguments
 * from the command line options to the link and stores success or failure in the run state's
 * actionResult. Most handlers are one link call; committing, changing the password and reading a
 * serial number go through local helpers whose bool becomes that result. The two password handlers
 * also depend on flags in the run state that must be set before they run, since they are only read
 * here. Values that were read are not stored in the run state; what this code tells the user about
 * them goes to the log.
 */
#include "app/ServiceActions.h"

#include "app/MockPassword.h"
#include "config/FactoryDefaults.h"
#include "config/VariableDescriptions.h"
#include "link/ComManager.h"
#include "util/Logger.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

// These two node numbers only choose the wording in readSerialNumber; the number goes to the link
// unchanged either way.
constexpr int kControllerNode = 0;
constexpr int kCustomerCodeNode = 10;
constexpr int kPasswordFlagVariable = 33;  // 1 while a password is set

// Runs in a fixed order: permission, commit, then the angle fix. A false result therefore doesn't
// mean that nothing changed: when only the angle fix fails, the commit stands, and the log line
// gives its hash so the user can tell.
bool commitAndFixAngles(ComManager& link) {
    // Outside a session the controller refuses the commit: said before it is sent.
    if (!link.changesAllowed("nothing was committed")) {
        return false;
    }
    std::string digest;
    if (!link.commit("command-line", digest)) {
        // Advice to run the commit again is given only when the exchange ended as NotDone; after
        // other failures this function adds no line of its own.
        if (link.lastExchangeEnd() == ComManager::ExchangeEnd::NotDone) {
            Logger::instance().log(0,
                                   "The variables were not committed: the controller uses them "
                                   "until it restarts; run -c again");
        }
        return false;
    }
    if (!link.fixAngles(2)) {
        // With an unknown outcome the line reports only the finding. The advice to store the
        // angles with -fa is kept for the case where the outcome is known.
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
    int32_t flag = 0;
    // A failed read must end here: going on with the initial 0 in flag would treat the controller
    // as having no password and skip the check below.
    if (!context.link.getVariable(kPasswordFlagVariable, flag)) {
        Logger::instance().log(0,
                               "Cannot read whether the controller has a password; nothing was "
                               "changed. Check the link, then run it again");
        return false;
    }
    if (flag == 1 && !state.sessionPasswordVerified) {
        Logger::instance().log(0,
                               "The controller has a password: changing it needs the current one "
                               "(-password, or the request's \"password\"), which the "
                               "controller verifies, also while a session is open; nothing was "
                               "changed");
        // The read above succeeded and no password request is sent, so the refusal is known only
        // here and has to be recorded for the reply.
        state.reason = FailureReason::SessionRefused;
        return false;
    }
    // Stands for the current password when the flag is not 1. With flag 0, a password given in the
    // options is ignored and the empty string is passed instead.
    const std::string none;
    return context.link.setPassword(state.textArg(), flag == 1 ? state.options.password : none);
}

// After a variable's own line ("Variable 18 is 8000"), what its value means, where the
// configuration uses it ("restart time-out: 8000 ms (8 s)").
void sayWhatItHolds(int index, int32_t value) {
    // Only the low byte of the index picks the description, so 274 is described as variable 18. An
    // index without a description adds no line.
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

}  // namespace

// Settles the check by the first source that can answer: the mock password, then an empty
// argument, then a verification already made in this run, and only then the controller. The first
// three return without using the link.
void checkPasswordAction(ActionContext& context) {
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
    // This is the narrower of the two verification flags. If the session was opened with one
    // password and the check names another, sessionPasswordVerified alone must not answer, and the
    // controller is asked.
    if (state.checkedPasswordVerified) {
        Logger::instance().log(1, "The password was verified when the session was opened");
        state.actionResult = true;
        return;
    }
    PasswordStatus status = PasswordStatus::Undefined;
    // Set before the call so that a failed exchange and both refusing statuses leave the action
    // failed; only Accepted turns it to true.
    state.actionResult = false;
    // No verdict was obtained, so neither errorCode nor reason is set: calling the password wrong
    // would be unfounded, and with reason left at None the reply takes it from the link.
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

// -mock never reaches these handlers (the action table says what it does for each).

void writeControllerVariableAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    context.state.actionResult = context.link.setVariable(o.numArg1, o.numArg2);
    // The meaning logged is that of the value sent, as nothing is read back here.
    if (context.state.actionResult) {
        sayWhatItHolds(o.numArg1, o.numArg2);
    }
}

void readControllerVariableAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    int32_t value = 0;
    context.state.actionResult = context.link.getVariable(o.numArg1, value);
    if (context.state.actionResult) {
        sayWhatItHolds(o.numArg1, value);
    }
}

void commitVariablesAction(ActionContext& context) {
    context.state.actionResult = commitAndFixAngles(context.link);
}

void eraseLogsAction(ActionContext& context) {
    context.state.actionResult = context.link.formatLogs();
}

void injectSensorFaultAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    context.state.actionResult = context.link.injectSensorFault(o.numArg1, o.numArg2);
}

void injectControllerFaultAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    context.state.actionResult = context.link.injectControllerFault(o.numArg1, o.numArg2);
}

void writeSerialNumberAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    context.state.actionResult = context.link.setSerialNumber(o.numArg1, o.textArg);
}

void readSerialNumberAction(ActionContext& context) {
    context.state.actionResult = readSerialNumber(context.link, context.state.options.numArg1);
}

// The value is needed only as the call's output and is dropped here; the same holds for the sensor
// variable and revision reads below.
void readBootVariableAction(ActionContext& context) {
    int32_t value = 0;
    context.state.actionResult = context.link.getBootVariable(context.state.options.numArg1, value);
}

void changePasswordAction(ActionContext& context) {
    context.state.actionResult = changePassword(context);
}

void writeSensorVariableAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    context.state.actionResult = context.link.setSensorVariable(o.numArg1, o.numArg2, o.numArg3);
}

void readSensorVariableAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    int32_t value = 0;
    context.state.actionResult = context.link.getSensorVariable(o.numArg1, o.numArg2, value);
}

void readRevisionAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    int32_t value = 0;
    context.state.actionResult = context.link.getRevision(o.numArg1, o.numArg2, value);
}

void readParametersRevisionAction(ActionContext& context) {
    int32_t value = 0;
    context.state.actionResult = context.link.getParametersRevision(value);
}

void blinkSensorAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    // With mockSensors set, the short circuit reports success and no blink request reaches the
    // link.
    context.state.actionResult = o.mockSensors || context.link.blinkLed(o.numArg1);
}

// Success means the status was read, not that no alarm is present: a word with bits set still
// gives true.
void readAlarmStatusAction(ActionContext& context) {
    uint32_t word = 0;
    context.state.actionResult = context.link.getAlarmStatus(context.state.options.numArg1, word);
}

// Passes 1 to fixAngles, whereas the fix that follows a commit passes 2; the two calls are not
// interchangeable.
void storeAnglesAction(ActionContext& context) {
    context.state.actionResult = context.link.fixAngles(1);
}

// settleChange is reached only when setSensorDefaults returns false, and its answer then becomes
// the result. The read-back handed to it is an empty ReadBack. Its texts use the low byte of the
// node, so 258 is named as node ID 2, while the request itself gets the full number.
void sensorFactoryResetAction(ActionContext& context) {
    const int32_t node = context.state.options.numArg1;
    int32_t value = 0;
    // No read tells whether a sensor took its defaults.
    context.state.actionResult =
        context.link.setSensorDefaults(node, value) ||
        context.link.settleChange(Change::SensorFactoryReset,
                                  "the factory reset of node ID " + std::to_string(node & 0xFF),
                                  std::to_string(node & 0xFF), [] { return ReadBack{}; });
}

void restoreDefaultsAction(ActionContext& context) {
    context.state.actionResult = restoreDefaults(context.link);
}

// The extra line appears only after a successful read and shows the low byte of the index: an
// argument of 300 is reported as muting value 44, though getMuting receives 300.
void readMutingAction(ActionContext& context) {
    const CommandLineOptions& o = context.state.options;
    int32_t value = 0;
    context.state.actionResult = context.link.getMuting(o.numArg1, value);
    if (context.state.actionResult) {
        // The read's own line says "Variable": this is the muting table's value.
        Logger::instance().log(1,
                               "Muting value %d is %d (read with GetMuting; not the controller "
                               "variable %d)",
                               o.numArg1 & 0xFF, value, o.numArg1 & 0xFF);
    }
}

}  // namespace srx
