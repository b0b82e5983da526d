#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "app/ActionCode.h"

namespace srx {

namespace {

constexpr size_t kSerialLength = 5;

// How an action switch fills the options from its arguments.
enum class Fill {
    None,
    Num1,                  // numArg1
    Num1Num2,              // numArg1, numArg2
    Num1Num2Num3,          // numArg1, numArg2, numArg3
    Num1LowByteText,       // numArg1 low 8 bits, textArg = second argument
    Serial,                // numArg1, textArg = five characters of the second argument
    Text,                  // textArg = the argument
    DiagnosticLogName,     // textArg = "eventLog.txt"
    ConfigurationLogName,  // textArg = "eventLogConfig.txt"
    Compact,               // compactStatus
};

struct ActionSwitch {
    const char* name;
    int arguments;
    ActionCode action;
    Fill fill;
};

constexpr ActionSwitch kSwitches[] = {
    {"-s", 2, ActionCode::WriteControllerVariable, Fill::Num1Num2},
    {"-g", 1, ActionCode::ReadControllerVariable, Fill::Num1},
    {"-c", 0, ActionCode::CommitVariables, Fill::None},
    {"-n", 1, ActionCode::AssignNodeId, Fill::Num1},
    {"-rn", 0, ActionCode::ClearNodeIds, Fill::None},
    {"-d", 0, ActionCode::DownloadDiagnosticLog, Fill::DiagnosticLogName},
    {"-dc", 0, ActionCode::DownloadConfigurationLog, Fill::ConfigurationLogName},
    {"-f", 0, ActionCode::EraseLogs, Fill::None},
    {"-sd", 0, ActionCode::FactoryReset, Fill::None},
    {"-x", 3, ActionCode::ComputeBarrierGeometry, Fill::Num1Num2Num3},
    {"-st", 2, ActionCode::InjectSensorFault, Fill::Num1Num2},
    {"-ct", 2, ActionCode::InjectControllerFault, Fill::Num1Num2},
    {"-sn", 2, ActionCode::WriteSerialNumber, Fill::Serial},
    {"-gsn", 1, ActionCode::ReadSerialNumber, Fill::Num1},
    {"-bs", 2, ActionCode::UpdateFirmware, Fill::Num1LowByteText},
    {"-bg", 2, ActionCode::ReadBootVariable, Fill::Num1LowByteText},
    {"-spwd", 1, ActionCode::ChangePassword, Fill::Text},
    {"-vpwd", 1, ActionCode::CheckPassword, Fill::Text},
    {"-ss", 3, ActionCode::WriteSensorVariable, Fill::Num1Num2Num3},
    {"-gs", 2, ActionCode::ReadSensorVariable, Fill::Num1Num2},
    {"-grev", 2, ActionCode::ReadRevision, Fill::Num1Num2},
    {"-gstatus", 0, ActionCode::ReadStatus, Fill::None},
    {"-gprev", 0, ActionCode::ReadParametersRevision, Fill::None},
    {"-blink", 1, ActionCode::BlinkSensor, Fill::Num1},
    {"-astatus", 1, ActionCode::ReadAlarmStatus, Fill::Num1},
    {"-fa", 0, ActionCode::StoreAngles, Fill::None},
    {"-sds", 1, ActionCode::SensorFactoryReset, Fill::Num1},
    {"-validation", 0, ActionCode::Validation, Fill::None},
    {"-gkstatus", 0, ActionCode::ReadStatusCompact, Fill::Compact},
    {"-akstatus", 0, ActionCode::ReadAlarmStatusCompact, Fill::Compact},
    {"-sdnc", 0, ActionCode::RestoreDefaults, Fill::None},
    {"-gmuting", 1, ActionCode::ReadMuting, Fill::Num1},
};

const char* const kUsage[] = {
    "Please use the commands:",
    "srx-cmd-line -s|-g varIdx [varValue]",
    "srx-cmd-line -sd (set default parameters and commit)",
    "srx-cmd-line -sds nodeId (set default parameters on sensor)",
    "srx-cmd-line -c (commit the changes)",
    "srx-cmd-line -d (download diagnostic log)",
    "srx-cmd-line -dc (download configuration log)",
    "srx-cmd-line -f (format all logs)",
    "srx-cmd-line -x numSensor barrierLength barrierDepth",
    "srx-cmd-line -n nodeId (set node ID)",
    "srx-cmd-line -rn (reset node ID)",
    "srx-cmd-line -spwd password",
    "srx-cmd-line -vpwd password",
    "srx-cmd-line -st faulIdx faultValue (inject a fault on the sensor)",
    "srx-cmd-line -ct faulIdx faultValue (inject a fault on the controller)",
    "srx-cmd-line -sn nodeId varValue (set serial number with 5 characters)",
    "srx-cmd-line -gsn nodeId (get 5 characters of serial number)",
    "srx-cmd-line -bg nodeMask bootloaderFilePath (get firmware from the controller)",
    "srx-cmd-line -bs nodeMask bootloaderFilePath (update firmware on controller)",
    "srx-cmd-line -gsc (get system configuration)",
    "srx-cmd-line -ss|-gs nodeId varIdx [varValue] (set/get sensor parameter)",
    "srx-cmd-line -grev nodeId 1|2 (get sensor FW (1) or HW (2) revision)",
    "srx-cmd-line -gstatus (get the system status)",
    "srx-cmd-line -astatus nodeId (get the system alarm status)",
    "srx-cmd-line -fa (store in every connected sensor its own orientation angles)",
    "srx-cmd-line -gprev (get controller list parameters revision)",
    "srx-cmd-line -validate (start validation procedure)",
    "Flags:",
    "-json-mode (work in json mode with json input and output messages)",
    "-mock (work without a controller attached)",
    "-mock-sensors (work witht a controller attached but simulate sensors)",
    "-password (password to be used)",
};

// Copies text with its terminating zero; false when it does not fit (nothing is cut).
bool copyText(char (&target)[kTextArgSize], const char* text) {
    const size_t length = std::strlen(text);
    if (length >= kTextArgSize) {
        return false;
    }
    std::memcpy(target, text, length + 1);
    return true;
}

bool applySwitch(const ActionSwitch& sw, const char* const* args, CommandLineOptions& options) {
    options.action = static_cast<int>(sw.action);
    switch (sw.fill) {
        case Fill::None:
            return true;
        case Fill::Num1:
            options.numArg1 = atoiValue(args[0]);
            return true;
        case Fill::Num1Num2:
            options.numArg1 = atoiValue(args[0]);
            options.numArg2 = atoiValue(args[1]);
            return true;
        case Fill::Num1Num2Num3:
            options.numArg1 = atoiValue(args[0]);
            options.numArg2 = atoiValue(args[1]);
            options.numArg3 = atoiValue(args[2]);
            return true;
        case Fill::Num1LowByteText:
            options.numArg1 = atoiValue(args[0]) & 0xFF;
            return copyText(options.textArg, args[1]);
        case Fill::Serial: {
            options.numArg1 = atoiValue(args[0]);
            const size_t length = std::strlen(args[1]);
            // Exactly five characters travel; a shorter serial would pack bytes past its end.
            if (length < kSerialLength || length >= kTextArgSize) {
                return false;
            }
            std::memcpy(options.textArg, args[1], kSerialLength);
            return true;
        }
        case Fill::Text:
            return copyText(options.textArg, args[0]);
        case Fill::DiagnosticLogName:
            return copyText(options.textArg, "eventLog.txt");
        case Fill::ConfigurationLogName:
            return copyText(options.textArg, "eventLogConfig.txt");
        case Fill::Compact:
            options.compactStatus = true;
            return true;
    }
    return false;
}

bool refuse(std::ostream& out) {
    printUsage(out);
    return false;
}

}  // namespace

int32_t atoiValue(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

void printUsage(std::ostream& out) {
    for (const char* line : kUsage) {
        out << line << '\n';
    }
    out.flush();
}

bool parseCommandLine(int argc, const char* const* argv, CommandLineOptions& options,
                      std::ostream& out) {
    const std::string password = options.password;
    options = CommandLineOptions();
    options.password = password;
    if (argc < 2 || argv == nullptr) {
        return refuse(out);
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) {
            return refuse(out);
        }
        const ActionSwitch* matched = nullptr;
        for (const ActionSwitch& sw : kSwitches) {
            if (std::strcmp(arg, sw.name) == 0) {
                matched = &sw;
                break;
            }
        }
        if (matched != nullptr) {
            if (options.action != 0 || i + matched->arguments >= argc ||
                !applySwitch(*matched, argv + i + 1, options)) {
                return refuse(out);
            }
            i += matched->arguments;
        } else if (std::strcmp(arg, "-json-mode") == 0) {
            options.jsonMode = true;
        } else if (std::strcmp(arg, "-mock") == 0) {
            options.mockMode = true;
        } else if (std::strcmp(arg, "-mock-sensors") == 0) {
            options.mockSensors = true;
        } else if (std::strcmp(arg, "-password") == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                return refuse(out);
            }
            options.password = argv[++i];
        } else {
            return refuse(out);
        }
    }
    return true;
}

void hideSecretArguments(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string name = argv[i];
        if (name == "-password" || name == "-spwd" || name == "-vpwd") {
            for (char* c = argv[i + 1]; *c != '\0'; ++c) {
                *c = 'x';
            }
            ++i;
        }
    }
}

}  // namespace srx
