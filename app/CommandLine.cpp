#include "app/CommandLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/ActionCode.h"
#include "link/PasswordStatus.h"
#include "util/Logger.h"
#include "util/Secret.h"

namespace srx {

namespace {

constexpr size_t kSerialLength = 5;  // two 7-bit characters and three digits

// What one argument of an action switch is; numbers fill numArg1, numArg2, numArg3 in order.
enum class Arg {
    VariableIndex,  // a controller, sensor, muting or bootloader variable: 0..255
    Value,          // 32 bits, given signed or unsigned
    SensorNode,     // 1..6
    SerialNode,     // 0 (controller), 10 (customer code), 1..6
    RevisionNode,   // 0..6
    AlarmNode,      // 0..6
    RevisionKind,   // 1 firmware, 2 hardware
    FaultIndex,     // 0..127: bit 7 tells a sensor fault from a controller fault
    FirmwareMask,   // 0 (the controller) or sensor bits 0..5
    Count,          // a non-negative number (the barrier's sensors, length, depth)
    Text,           // textArg: a path
    Password,       // textArg: a password to verify, at most 32 bytes
    NewPassword,    // textArg: a password to set, 1 to 32 bytes
    Serial,         // textArg: exactly two 7-bit characters and three digits
};

// The switches with fixed file names or with the compact status output.
enum class Extra { None, DiagnosticLogName, ConfigurationLogName, Compact };

struct ActionSwitch {
    const char* name;
    ActionCode action;
    std::vector<Arg> args;
    Extra extra;
};

const ActionSwitch kSwitches[] = {
    {"-s", ActionCode::WriteControllerVariable, {Arg::VariableIndex, Arg::Value}, Extra::None},
    {"-g", ActionCode::ReadControllerVariable, {Arg::VariableIndex}, Extra::None},
    {"-c", ActionCode::CommitVariables, {}, Extra::None},
    {"-n", ActionCode::AssignNodeId, {Arg::SensorNode}, Extra::None},
    {"-rn", ActionCode::ClearNodeIds, {}, Extra::None},
    {"-d", ActionCode::DownloadDiagnosticLog, {}, Extra::DiagnosticLogName},
    {"-dc", ActionCode::DownloadConfigurationLog, {}, Extra::ConfigurationLogName},
    {"-f", ActionCode::EraseLogs, {}, Extra::None},
    {"-sd", ActionCode::FactoryReset, {}, Extra::None},
    {"-x", ActionCode::ComputeBarrierGeometry, {Arg::Count, Arg::Count, Arg::Count}, Extra::None},
    {"-st", ActionCode::InjectSensorFault, {Arg::FaultIndex, Arg::Value}, Extra::None},
    {"-ct", ActionCode::InjectControllerFault, {Arg::FaultIndex, Arg::Value}, Extra::None},
    {"-sn", ActionCode::WriteSerialNumber, {Arg::SerialNode, Arg::Serial}, Extra::None},
    {"-gsn", ActionCode::ReadSerialNumber, {Arg::SerialNode}, Extra::None},
    {"-bs", ActionCode::UpdateFirmware, {Arg::FirmwareMask, Arg::Text}, Extra::None},
    {"-bg", ActionCode::ReadBootVariable, {Arg::VariableIndex, Arg::Text}, Extra::None},
    {"-spwd", ActionCode::ChangePassword, {Arg::NewPassword}, Extra::None},
    {"-vpwd", ActionCode::CheckPassword, {Arg::Password}, Extra::None},
    {"-ss",
     ActionCode::WriteSensorVariable,
     {Arg::SensorNode, Arg::VariableIndex, Arg::Value},
     Extra::None},
    {"-gs", ActionCode::ReadSensorVariable, {Arg::SensorNode, Arg::VariableIndex}, Extra::None},
    {"-grev", ActionCode::ReadRevision, {Arg::RevisionNode, Arg::RevisionKind}, Extra::None},
    {"-gstatus", ActionCode::ReadStatus, {}, Extra::None},
    {"-gprev", ActionCode::ReadParametersRevision, {}, Extra::None},
    {"-blink", ActionCode::BlinkSensor, {Arg::SensorNode}, Extra::None},
    {"-astatus", ActionCode::ReadAlarmStatus, {Arg::AlarmNode}, Extra::None},
    {"-fa", ActionCode::StoreAngles, {}, Extra::None},
    {"-sds", ActionCode::SensorFactoryReset, {Arg::SensorNode}, Extra::None},
    {"-validation", ActionCode::Validation, {}, Extra::None},
    {"-gkstatus", ActionCode::ReadStatusCompact, {}, Extra::Compact},
    {"-akstatus", ActionCode::ReadAlarmStatusCompact, {}, Extra::Compact},
    {"-sdnc", ActionCode::RestoreDefaults, {}, Extra::None},
    {"-gmuting", ActionCode::ReadMuting, {Arg::VariableIndex}, Extra::None},
};

// What a numeric argument accepts, and how the refusal names it.
struct NumberRule {
    const char* what;
    int64_t min;
    int64_t max;
    const char* accepted;
};

NumberRule numberRule(Arg arg) {
    switch (arg) {
        case Arg::VariableIndex:
            return {"variable index", 0, 255, "a whole number from 0 to 255"};
        case Arg::Value:
            return {"value", INT32_MIN, UINT32_MAX,
                    "a whole number from -2147483648 to 4294967295"};
        case Arg::SensorNode:
            return {"sensor node ID", 1, 6, "a whole number from 1 to 6"};
        case Arg::SerialNode:
            return {"node ID", 0, 10, "0 (controller), 10 (customer code) or 1 to 6 (sensor)"};
        case Arg::RevisionNode:
        case Arg::AlarmNode:
            return {"node ID", 0, 6, "0 (controller) or 1 to 6 (sensor)"};
        case Arg::RevisionKind:
            return {"revision kind", 1, 2, "1 (firmware) or 2 (hardware)"};
        case Arg::FaultIndex:
            return {"fault index", 0, 127, "a whole number from 0 to 127"};
        case Arg::FirmwareMask:
            return {"node mask", 0, 63, "0 (controller) or a mask of sensor bits 0 to 5 (1 to 63)"};
        case Arg::Count:
            return {"number", 0, INT32_MAX, "a whole number from 0 to 2147483647"};
        case Arg::Text:
        case Arg::Password:
        case Arg::NewPassword:
        case Arg::Serial:
            break;
    }
    return {"argument", 0, 0, ""};
}

// A whole decimal number: an optional sign and digits, nothing else.
bool parseWholeNumber(const char* text, int64_t& value) {
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (*p == '\0') {
        return false;
    }
    int64_t magnitude = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > (int64_t{1} << 40)) {
            return false;  // far beyond every field
        }
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

bool isSerialNumber(const char* text) {
    if (std::strlen(text) != kSerialLength) {
        return false;
    }
    for (size_t i = 0; i < kSerialLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i < 2 ? (c == 0 || c > 0x7F) : (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

// Why a password cannot be used, or null. One limit for all: what the controller can verify, so
// that a password set can always be given again; the password itself is never repeated.
const char* passwordRefusal(const char* password, bool isNew) {
    const size_t length = std::strlen(password);
    if (isNew && length == 0) {
        return "is empty; a password needs at least one character";
    }
    if (length > kMaxPasswordBytes) {
        return "is longer than 32 bytes, the most the controller can verify";
    }
    return nullptr;
}

bool refusePassword(std::ostream& out, const char* name, const char* what, const char* why) {
    printUsage(out);
    out << "Refused: the " << what << " of " << name << " " << why << "." << std::endl;
    return false;
}

// Writes why an argument was refused, after the usage text, so that it is the last thing seen.
bool refuseArgument(std::ostream& out, const char* name, const char* what, const char* given,
                    const char* accepted) {
    printUsage(out);
    out << "Refused: the " << what << " of " << name << " is \"" << given << "\"; accepted is "
        << accepted << "." << std::endl;
    return false;
}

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

bool applySwitch(const ActionSwitch& sw, const char* const* args, CommandLineOptions& options,
                 std::ostream& out) {
    options.action = static_cast<int>(sw.action);
    int32_t* numbers[] = {&options.numArg1, &options.numArg2, &options.numArg3};
    size_t nextNumber = 0;
    for (size_t i = 0; i < sw.args.size(); ++i) {
        const Arg arg = sw.args[i];
        const char* given = args[i];
        if (arg == Arg::Text) {
            if (!copyText(options.textArg, given)) {
                printUsage(out);
                out << "Refused: the text after " << sw.name << " is longer than "
                    << kTextArgSize - 1 << " characters." << std::endl;
                return false;
            }
            continue;
        }
        if (arg == Arg::Password || arg == Arg::NewPassword) {
            const char* why = passwordRefusal(given, arg == Arg::NewPassword);
            if (why != nullptr) {
                return refusePassword(out, sw.name,
                                      arg == Arg::NewPassword ? "new password" : "password", why);
            }
            copyText(options.textArg, given);
            continue;
        }
        if (arg == Arg::Serial) {
            if (!isSerialNumber(given)) {
                return refuseArgument(out, sw.name, "serial number", given,
                                      "two 7-bit characters followed by three digits (AB123)");
            }
            std::memcpy(options.textArg, given, kSerialLength);
            options.textArg[kSerialLength] = '\0';
            continue;
        }
        const NumberRule rule = numberRule(arg);
        int64_t value = 0;
        // Node IDs 7 to 9 name nothing for serial numbers.
        if (!parseWholeNumber(given, value) || value < rule.min || value > rule.max ||
            (arg == Arg::SerialNode && value > 6 && value < 10)) {
            return refuseArgument(out, sw.name, rule.what, given, rule.accepted);
        }
        // Values above 2^31 keep their 32 bits in the signed field.
        *numbers[nextNumber++] = static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    switch (sw.extra) {
        case Extra::None:
            return true;
        case Extra::DiagnosticLogName:
            return copyText(options.textArg, "eventLog.txt");
        case Extra::ConfigurationLogName:
            return copyText(options.textArg, "eventLogConfig.txt");
        case Extra::Compact:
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
            const int arguments = static_cast<int>(matched->args.size());
            if (options.action != 0 || i + arguments >= argc) {
                return refuse(out);
            }
            for (int k = 1; k <= arguments; ++k) {
                if (argv[i + k] == nullptr) {
                    return refuse(out);
                }
            }
            if (!applySwitch(*matched, argv + i + 1, options, out)) {
                return false;
            }
            i += arguments;
        } else if (std::strcmp(arg, "-json-mode") == 0) {
            options.jsonMode = true;
        } else if (std::strcmp(arg, "-mock") == 0) {
            options.mockMode = true;
        } else if (std::strcmp(arg, "-mock-sensors") == 0) {
            options.mockSensors = true;
        } else if (std::strcmp(arg, "-bridge") == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr || argv[i + 1][0] == '\0') {
                return refuse(out);
            }
            options.bridge = argv[++i];
        } else if (std::strcmp(arg, "-bridges") == 0) {
            options.listBridges = true;
        } else if (std::strcmp(arg, "-verbose") == 0) {
            options.verbose = true;
        } else if (std::strcmp(arg, "-version") == 0) {
            options.showVersion = true;
        } else if (std::strcmp(arg, "-password") == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                return refuse(out);
            }
            const char* why = passwordRefusal(argv[i + 1], false);
            if (why != nullptr) {
                return refusePassword(out, "-password", "password", why);
            }
            options.password = argv[++i];
        } else {
            return refuse(out);
        }
    }
    // A listing or the version is a run of its own: it opens no session and sends no frame.
    if ((options.listBridges || options.showVersion) && options.action != 0) {
        return refuse(out);
    }
    return true;
}

namespace {

bool takesSecret(const char* name) {
    return std::strcmp(name, "-password") == 0 || std::strcmp(name, "-spwd") == 0 ||
           std::strcmp(name, "-vpwd") == 0;
}

}  // namespace

std::vector<std::string> maskedArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        args.push_back(argv[i]);
        if (takesSecret(argv[i]) && i + 1 < argc && argv[i + 1] != nullptr) {
            args.push_back(maskSecret(argv[++i]));
        }
    }
    return args;
}

bool argumentsMayCarrySecrets(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (takesSecret(argv[i]) || std::strcmp(argv[i], "-json-mode") == 0) {
            return true;
        }
    }
    return false;
}

void hideSecretArguments(int argc, char** argv) {
    std::vector<bool> secret(static_cast<size_t>(argc), false);
    bool any = false;
    for (int i = 1; i + 1 < argc && argv[i + 1] != nullptr; ++i) {
        if (takesSecret(argv[i]) && argv[i + 1][0] != '\0') {
            secret[static_cast<size_t>(i + 1)] = true;
            any = true;
            ++i;
        }
    }
    if (!any) {
        return;
    }
    // The arguments lie one after the other in one area, which the process list shows: it is
    // written anew with every secret as the same fixed text, the rest of it zero, so that
    // neither a password nor its length shows. Arguments elsewhere are masked where they are.
    bool contiguous = argv[0] != nullptr;
    for (int i = 0; contiguous && i + 1 < argc; ++i) {
        contiguous = argv[i + 1] != nullptr && argv[i + 1] == argv[i] + std::strlen(argv[i]) + 1;
    }
    if (!contiguous) {
        for (int i = 1; i < argc; ++i) {
            if (secret[static_cast<size_t>(i)]) {
                const size_t length = std::strlen(argv[i]);
                wipeSecret(argv[i], length);
                std::memset(argv[i], '*', std::min<size_t>(length, 8));
            }
        }
        return;
    }
    char* const start = argv[0];
    char* const end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    const size_t area = static_cast<size_t>(end - start);
    // A password shorter than the mask cannot take it; then every secret is one '*'.
    for (const char* mask : {"********", "*"}) {
        std::string text;
        for (int i = 0; i < argc; ++i) {
            text += secret[static_cast<size_t>(i)] ? mask : argv[i];
            text.push_back('\0');
        }
        if (text.size() > area) {
            continue;
        }
        wipeSecret(start, area);
        std::memcpy(start, text.data(), text.size());
        char* at = start;
        for (int i = 0; i < argc; ++i) {
            argv[i] = at;
            at += std::strlen(at) + 1;
        }
        return;
    }
}

}  // namespace srx
