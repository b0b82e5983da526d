#include "app/CommandLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ActionCode.h"
#include "link/PasswordStatus.h"
#include "util/ArgumentMasking.h"
#include "util/Logger.h"
#include "util/Secret.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

constexpr size_t kSerialLength = 5;  // two 7-bit characters and three digits

// What one argument of an action switch is; numbers fill numArg1, numArg2, numArg3 in order.
enum class Arg {
    VariableIndex,   // a controller, sensor, muting or bootloader variable: 0..255
    Value,           // 32 bits, given signed or unsigned
    SensorNode,      // 1..6
    SerialNode,      // 0 (controller), 10 (customer code), 1..6
    RevisionNode,    // 0..6
    AlarmNode,       // 0..6
    RevisionKind,    // 1 firmware, 2 hardware
    FaultIndex,      // 0..127: bit 7 tells a sensor fault from a controller fault
    FirmwareMask,    // 0 (the controller) or sensor bits 0..5
    BarrierSensors,  // a barrier's sensors: at least two
    BarrierLength,   // a barrier's length: two sensors 1000 apart must fit, give or take 200
    BarrierDepth,    // a barrier's depth, within the largest area a configuration describes
    WalkSeconds,     // how long a walk test waits: 1..300 s
    Text,            // textArg: a path
    Password,        // textArg: a password to verify, at most 32 bytes
    NewPassword,     // textArg: a password to set, 1 to 32 bytes
    Serial,          // textArg: exactly two 7-bit characters and three digits
};

// The switches with fixed file names or with the compact status output.
enum class Extra { None, DiagnosticLogName, ConfigurationLogName, Compact };

// An action switch's arguments, at most three. Held in place, so that the table below is a
// constant: built before the program runs, it takes no memory (none may run short before main,
// while the process may still be dumped).
class ArgList {
  public:
    constexpr ArgList(std::initializer_list<Arg> args) {
        for (const Arg arg : args) {
            items_[count_++] = arg;
        }
    }
    constexpr size_t size() const { return count_; }
    constexpr Arg operator[](size_t i) const { return items_[i]; }

  private:
    Arg items_[3] = {};
    size_t count_ = 0;
};

// One action switch: how it parses, and how the usage shows it. The usage is printed from this
// table, so that it lists exactly what is accepted.
struct ActionSwitch {
    const char* name;
    ActionCode action;
    ArgList args;
    Extra extra;
    const char* argNames;  // as the usage shows them
    const char* what;      // one line
};

// clang-format off
constexpr ActionSwitch kSwitches[] = {
    {"-s", ActionCode::WriteControllerVariable, {Arg::VariableIndex, Arg::Value}, Extra::None,
     "index value", "write controller variable index (0-255)"},
    {"-g", ActionCode::ReadControllerVariable, {Arg::VariableIndex}, Extra::None,
     "index", "read controller variable index"},
    {"-ss", ActionCode::WriteSensorVariable, {Arg::SensorNode, Arg::VariableIndex, Arg::Value},
     Extra::None, "node index value", "write a variable of sensor node (1-6)"},
    {"-gs", ActionCode::ReadSensorVariable, {Arg::SensorNode, Arg::VariableIndex}, Extra::None,
     "node index", "read a variable of sensor node (1-6)"},
    {"-gmuting", ActionCode::ReadMuting, {Arg::VariableIndex}, Extra::None,
     "index", "read muting variable index"},
    {"-c", ActionCode::CommitVariables, {}, Extra::None,
     "", "commit the variables, then have the sensors store their angles"},
    {"-sd", ActionCode::FactoryReset, {}, Extra::None,
     "", "restore the default parameters and read the configuration back"},
    {"-sdnc", ActionCode::RestoreDefaults, {}, Extra::None,
     "", "restore the default parameters without reading back"},
    {"-sds", ActionCode::SensorFactoryReset, {Arg::SensorNode}, Extra::None,
     "node", "restore the default parameters of sensor node (1-6)"},
    {"-d", ActionCode::DownloadDiagnosticLog, {}, Extra::DiagnosticLogName,
     "", "download the diagnostic log into eventLog.txt"},
    {"-dc", ActionCode::DownloadConfigurationLog, {}, Extra::ConfigurationLogName,
     "", "download the configuration log into eventLogConfig.txt"},
    {"-f", ActionCode::EraseLogs, {}, Extra::None,
     "", "format (erase) all logs of the controller"},
    {"-x", ActionCode::ComputeBarrierGeometry,
     {Arg::BarrierSensors, Arg::BarrierLength, Arg::BarrierDepth}, Extra::None,
     "sensors length depth", "compute a barrier's sensor range, offline"},
    {"-n", ActionCode::AssignNodeId, {Arg::SensorNode}, Extra::None,
     "node", "assign node ID node (1-6), then read the configuration back"},
    {"-rn", ActionCode::ClearNodeIds, {}, Extra::None,
     "", "reset the node IDs, then read the configuration back"},
    {"-spwd", ActionCode::ChangePassword, {Arg::NewPassword}, Extra::None,
     "password", "set the controller password (1-32 bytes)"},
    {"-vpwd", ActionCode::CheckPassword, {Arg::Password}, Extra::None,
     "password", "check a password (at most 32 bytes)"},
    {"-st", ActionCode::InjectSensorFault, {Arg::FaultIndex, Arg::Value}, Extra::None,
     "faultIdx value", "inject a test fault on the sensors (faultIdx 0-127)"},
    {"-ct", ActionCode::InjectControllerFault, {Arg::FaultIndex, Arg::Value}, Extra::None,
     "faultIdx value", "inject a test fault on the controller (faultIdx 0-127)"},
    {"-sn", ActionCode::WriteSerialNumber, {Arg::SerialNode, Arg::Serial}, Extra::None,
     "node serial", "write serial number AB123 of node (0, 10 or 1-6)"},
    {"-gsn", ActionCode::ReadSerialNumber, {Arg::SerialNode}, Extra::None,
     "node", "read the serial number of node (0 controller, 10 customer code, 1-6)"},
    {"-bs", ActionCode::UpdateFirmware, {Arg::FirmwareMask, Arg::Text}, Extra::None,
     "mask image", "update the firmware: mask 0 the controller, 1-63 the sensors of its bits"},
    {"-bg", ActionCode::ReadBootVariable, {Arg::VariableIndex, Arg::Text}, Extra::None,
     "index unused", "read bootloader variable index (the second argument is not used)"},
    {"-grev", ActionCode::ReadRevision, {Arg::RevisionNode, Arg::RevisionKind}, Extra::None,
     "node kind", "read the firmware (kind 1) or hardware (2) revision of node (0-6)"},
    {"-gprev", ActionCode::ReadParametersRevision, {}, Extra::None,
     "", "read the controller's parameters revision"},
    {"-gstatus", ActionCode::ReadStatus, {}, Extra::None,
     "", "log the status of the controller and every sensor"},
    {"-gkstatus", ActionCode::ReadStatusCompact, {}, Extra::Compact,
     "", "print one OK/ERROR line for the controller and each sensor"},
    {"-astatus", ActionCode::ReadAlarmStatus, {Arg::AlarmNode}, Extra::None,
     "node", "read the alarm status of node (0-6)"},
    {"-akstatus", ActionCode::ReadAlarmStatusCompact, {}, Extra::Compact,
     "", "print whether each sensor detects movement, and its distance"},
    {"-walktest", ActionCode::WalkTest, {Arg::SensorNode, Arg::WalkSeconds}, Extra::None,
     "node seconds", "wait until sensor node (1-6) detects a walk, at most seconds (1-300)"},
    {"-blink", ActionCode::BlinkSensor, {Arg::SensorNode}, Extra::None,
     "node", "blink the LED of sensor node (1-6)"},
    {"-fa", ActionCode::StoreAngles, {}, Extra::None,
     "", "have every connected sensor store its orientation angles"},
    {"-validation", ActionCode::Validation, {}, Extra::None,
     "", "read the sensors' distances until Ctrl-C"},
    {"-identify", ActionCode::Identify, {}, Extra::None,
     "", "say who the controller and its sensors are (with -commits: the newest commit)"},
    {"-cfg-save", ActionCode::SaveConfiguration, {Arg::Text}, Extra::None,
     "file", "save the configuration the controller holds into file (JSON)"},
    {"-cfg-load", ActionCode::LoadConfiguration, {Arg::Text}, Extra::None,
     "file", "apply, commit and verify the configuration saved in file"},
    {"-cfg-diff", ActionCode::DiffConfiguration, {Arg::Text}, Extra::None,
     "file", "list where the controller differs from file (exit 4 when it does)"},
    {"-cfg-report", ActionCode::ReportConfiguration, {Arg::Text}, Extra::None,
     "file.html", "write a commissioning report with a drawing (with -from: offline)"},
};
// clang-format on

// The switches that only change how the run goes; any of them may come with an action.
struct FlagSwitch {
    const char* name;
    const char* argName;  // null: takes none
    const char* what;
};

// clang-format off
constexpr FlagSwitch kFlags[] = {
    {"-json-mode", nullptr, "read one JSON request on standard input, answer in JSON lines"},
    {"-json-session", nullptr, "read JSON requests, one a line, and answer each in turn"},
    {"-mock", nullptr, "work without a controller (fixed sample data, nothing sent)"},
    {"-mock-sensors", nullptr, "use the controller, simulate its sensors"},
    {"-password", "password", "open a controller session with this password (at most 32 bytes)"},
    {"-bridge", "serial|path", "use this CP2130 bridge (also SRX_BRIDGE)"},
    {"-bridges", nullptr, "list the attached bridges (no action)"},
    {"-wait", "ms", "wait up to this long (0 to 60000 ms) for a bridge another program holds"},
    {"-verbose", nullptr, "keep every per-request line on a terminal"},
    {"-version", nullptr, "print the program's version (no action)"},
    {"-commits", nullptr, "-identify: also the newest commit of the configuration log"},
    {"-cfg-name", "name", "-cfg-load: the PC name the commit carries (default: this computer's)"},
    {"-other-controller", nullptr, "-cfg-load: put a file saved from another controller on this one"},
    {"-all", nullptr, "-cfg-diff: also compare the reported-only keys"},
    {"-from", "file", "-cfg-report: draw this saved configuration, without a controller"},
    {"-site", "name", "-cfg-report: the site the report is for"},
    {"-installer", "name", "-cfg-report: who commissioned it"},
};
// clang-format on

// -wait's value: whole decimal milliseconds from 0 to kMaxWaitMs, nothing else (no sign, no
// fraction, no unit).
bool waitFrom(const char* text, uint32_t& ms) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > 5) {
        return false;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (value > kMaxWaitMs) {
        return false;
    }
    ms = value;
    return true;
}

// "--password" is no switch of this program, but what follows it is meant as a password all the
// same: masked and never shown, as after "-password".
const char* withOneDash(const char* arg) {
    return arg[0] == '-' && arg[1] == '-' ? arg + 1 : arg;
}

bool takesSecret(const char* name) {
    name = withOneDash(name);
    return std::strcmp(name, "-password") == 0 || std::strcmp(name, "-spwd") == 0 ||
           std::strcmp(name, "-vpwd") == 0;
}

// The switch whose password an argument such as "-password=Secr3t" (or "--password=Secr3t")
// glues to it; null for any other argument. Such an argument is refused, but what follows the
// '=' is a password all the same: never shown, and masked as the others are.
const char* secretGluedTo(const char* arg) {
    arg = withOneDash(arg);
    for (const char* name : {"-password", "-spwd", "-vpwd"}) {
        const size_t length = std::strlen(name);
        if (std::strncmp(arg, name, length) == 0 && arg[length] == '=') {
            return name;
        }
    }
    return nullptr;
}

// An argument as a refusal may show it: a password glued to its switch as "-password=...".
std::string shownArgument(const char* arg) {
    const char* name = secretGluedTo(arg);
    return name != nullptr ? std::string(name) + "=..." : visibleText(arg);
}

// Whether text is one of the program's switches: never taken as a name, a file or a bridge, so
// that a forgotten value does not take the next switch (and the password after it) for itself.
bool isSwitchName(const char* text) {
    // A password glued to its switch is refused as a switch too: taken for a PC name it would be
    // committed into the controller's configuration log in the clear.
    if (secretGluedTo(text) != nullptr) {
        return true;
    }
    for (const ActionSwitch& sw : kSwitches) {
        if (std::strcmp(text, sw.name) == 0) {
            return true;
        }
    }
    for (const FlagSwitch& flag : kFlags) {
        if (std::strcmp(text, flag.name) == 0) {
            return true;
        }
    }
    return false;
}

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
        case Arg::BarrierSensors:
            return {"number of sensors", 2, INT32_MAX,
                    "a whole number from 2 to 2147483647 (a barrier has two sensors or more)"};
        case Arg::BarrierLength:
            return {"length", 1800, 65535,
                    "a whole number from 1800 to 65535 (two sensors at least 1000 apart, give or "
                    "take 200)"};
        case Arg::BarrierDepth:
            return {"depth", 0, 65535, "a whole number from 0 to 65535"};
        case Arg::WalkSeconds:
            return {"time", 1, 300, "a whole number of seconds from 1 to 300"};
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

// Why a site's or an installer's name cannot go on the report, or null: it is printed and
// signed under, so it must read as a name.
const char* reportNameRefusal(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0) {
        return "none given";
    }
    if (length >= kTextArgSize) {
        return "it is longer than 127 bytes";
    }
    const std::string text(name, length);
    // The page is UTF-8: the JSON library's serialiser is its judge.
    try {
        (void)nlohmann::json(text).dump();
    } catch (const nlohmann::json::exception&) {
        return "it is not UTF-8 text";
    }
    // A C1 or bidirectional control, or a line separator, would make the page show other text
    // than was given ("\u202e" reverses what follows) under the signatures.
    if (holdsControl(text)) {
        return "it holds a control character";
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
    out << "Refused: the " << what << " of " << name << " is \"" << shownArgument(given)
        << "\"; accepted is " << accepted << "." << std::endl;
    return false;
}

// Copies text with its terminating zero; false when it does not fit (nothing is cut).
bool copyText(char (&target)[kTextArgSize], const char* text) {
    const size_t length = std::strlen(text);
    if (length >= kTextArgSize) {
        return false;
    }
    std::memcpy(target, text, length + 1);
    return true;
}

// The usage, then the one line that says what was refused, as for a wrong number.
bool refuseWith(std::ostream& out, const std::string& why) {
    printUsage(out);
    out << "Refused: " << why << "." << std::endl;
    return false;
}

// A switch where a value belongs: the value was forgotten.
bool refuseSwitchAsValue(std::ostream& out, const char* name, const char* what, const char* given) {
    return refuseWith(out, std::string(name) + " takes " + what + ", but the switch " +
                               shownArgument(given) + " follows it");
}

// args[i] is argv[first + i].
bool applySwitch(const ActionSwitch& sw, const char* const* args, int first,
                 CommandLineOptions& options, std::ostream& out) {
    options.action = static_cast<int>(sw.action);
    int32_t* numbers[] = {&options.numArg1, &options.numArg2, &options.numArg3};
    size_t nextNumber = 0;
    for (size_t i = 0; i < sw.args.size(); ++i) {
        const Arg arg = sw.args[i];
        const char* given = args[i];
        // A password is any text, a switch's name included; a file named like a switch is a
        // forgotten value.
        if (arg == Arg::Text && isSwitchName(given)) {
            return refuseSwitchAsValue(out, sw.name, "a file", given);
        }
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
            options.secretArguments.push_back(first + static_cast<int>(i));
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
    const auto line = [&out](const std::string& call, const char* what) {
        out << "  " << call << std::string(call.size() < 26 ? 26 - call.size() : 1, ' ') << what
            << '\n';
    };
    out << "Please use the commands:\n"
        << "srx-cmd-line ACTION [ARGUMENTS] [FLAGS]   one action per run\n"
        << "Actions:\n";
    for (const ActionSwitch& sw : kSwitches) {
        line(std::string(sw.name) + (*sw.argNames != '\0' ? " " : "") + sw.argNames, sw.what);
    }
    out << "Flags:\n";
    for (const FlagSwitch& flag : kFlags) {
        line(std::string(flag.name) + (flag.argName != nullptr ? " " : "") +
                 (flag.argName != nullptr ? flag.argName : ""),
             flag.what);
    }
    out.flush();
}

std::vector<std::pair<std::string, int>> actionSwitches() {
    std::vector<std::pair<std::string, int>> switches;
    for (const ActionSwitch& sw : kSwitches) {
        switches.emplace_back(sw.name, static_cast<int>(sw.action));
    }
    return switches;
}

bool parseCommandLine(int argc, const char* const* argv, CommandLineOptions& options,
                      std::ostream& out) {
    const std::string password = options.password;
    options = CommandLineOptions();
    options.password = password;
    if (argc < 2 || argv == nullptr) {
        return refuse(out);  // nothing asked: the usage is the answer
    }
    const char* actionName = nullptr;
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
        const bool hasNext = i + 1 < argc && argv[i + 1] != nullptr;
        if (matched != nullptr) {
            const int arguments = static_cast<int>(matched->args.size());
            if (actionName != nullptr) {
                return refuseWith(out, std::string(actionName) + " and " + arg +
                                           " are two actions; one run does one");
            }
            int given = 0;
            while (given < arguments && i + 1 + given < argc && argv[i + 1 + given] != nullptr) {
                ++given;
            }
            if (given < arguments) {
                return refuseWith(out, std::string(arg) + " takes " + std::to_string(arguments) +
                                           " argument" + (arguments == 1 ? "" : "s") + " (" +
                                           matched->argNames + "); " + std::to_string(given) +
                                           " given");
            }
            if (!applySwitch(*matched, argv + i + 1, i + 1, options, out)) {
                return false;
            }
            actionName = matched->name;
            i += arguments;
        } else if (std::strcmp(arg, "-json-mode") == 0) {
            options.jsonMode = true;
        } else if (std::strcmp(arg, "-json-session") == 0) {
            options.jsonMode = true;
            options.jsonSession = true;
        } else if (std::strcmp(arg, "-mock") == 0) {
            options.mockMode = true;
        } else if (std::strcmp(arg, "-mock-sensors") == 0) {
            options.mockSensors = true;
        } else if (std::strcmp(arg, "-bridge") == 0) {
            if (!hasNext || argv[i + 1][0] == '\0') {
                return refuseWith(
                    out, "-bridge takes a bridge's serial number or port path; none given");
            }
            if (isSwitchName(argv[i + 1])) {
                return refuseSwitchAsValue(out, arg, "a bridge's serial number or port path",
                                           argv[i + 1]);
            }
            options.bridge = argv[++i];
        } else if (std::strcmp(arg, "-bridges") == 0) {
            options.listBridges = true;
        } else if (std::strcmp(arg, "-wait") == 0) {
            if (!hasNext || !waitFrom(argv[i + 1], options.waitMs)) {
                return refuseWith(out, "-wait takes a time in milliseconds from 0 to " +
                                           std::to_string(kMaxWaitMs) + "; " +
                                           (hasNext ? "\"" + shownArgument(argv[i + 1]) + "\" given"
                                                    : std::string("none given")));
            }
            ++i;
        } else if (std::strcmp(arg, "-verbose") == 0) {
            options.verbose = true;
        } else if (std::strcmp(arg, "-version") == 0) {
            options.showVersion = true;
        } else if (std::strcmp(arg, "-commits") == 0) {
            options.withCommits = true;
        } else if (std::strcmp(arg, "-all") == 0) {
            options.allKeys = true;
        } else if (std::strcmp(arg, "-other-controller") == 0) {
            options.otherController = true;
        } else if (std::strcmp(arg, "-cfg-name") == 0) {
            if (!hasNext || argv[i + 1][0] == '\0') {
                return refuseWith(out, "-cfg-name takes a PC name; none given");
            }
            if (isSwitchName(argv[i + 1])) {
                return refuseSwitchAsValue(out, arg, "a PC name", argv[i + 1]);
            }
            // It goes into the controller's configuration log, whose lines a control character
            // would forge (and a bidirectional one show reordered); one that is not UTF-8 would
            // come back from it otherwise than given.
            try {
                (void)nlohmann::json(std::string(argv[i + 1])).dump();
            } catch (const nlohmann::json::exception&) {
                return refuseWith(out, "the PC name after -cfg-name is not UTF-8 text");
            }
            if (holdsControl(argv[i + 1])) {
                return refuseWith(out,
                                  "the PC name after -cfg-name holds a control character; "
                                  "accepted is a name without one");
            }
            options.configName = argv[++i];
        } else if (std::strcmp(arg, "-from") == 0) {
            if (!hasNext || argv[i + 1][0] == '\0') {
                return refuseWith(out, "-from takes a saved configuration's file; none given");
            }
            if (isSwitchName(argv[i + 1])) {
                return refuseSwitchAsValue(out, arg, "a saved configuration's file", argv[i + 1]);
            }
            if (std::strlen(argv[i + 1]) >= kTextArgSize) {
                return refuseWith(out, "the file after -from is longer than " +
                                           std::to_string(kTextArgSize - 1) + " characters");
            }
            options.fromFile = argv[++i];
        } else if (std::strcmp(arg, "-site") == 0 || std::strcmp(arg, "-installer") == 0) {
            const bool site = std::strcmp(arg, "-site") == 0;
            const char* why = hasNext ? reportNameRefusal(argv[i + 1]) : "none given";
            if (why != nullptr) {
                return refuseWith(out, std::string(arg) + " takes " +
                                           (site ? "the site's name" : "the installer's name") +
                                           "; " + why);
            }
            if (isSwitchName(argv[i + 1])) {
                return refuseSwitchAsValue(
                    out, arg, site ? "the site's name" : "the installer's name", argv[i + 1]);
            }
            (site ? options.siteName : options.installerName) = argv[++i];
        } else if (std::strcmp(arg, "-password") == 0) {
            if (!hasNext) {
                return refuseWith(out, "-password takes a password; none given");
            }
            const char* why = passwordRefusal(argv[i + 1], false);
            if (why != nullptr) {
                return refusePassword(out, "-password", "password", why);
            }
            options.password = argv[++i];
            options.secretArguments.push_back(i);
        } else {
            // Named as given, but never a password that lost its switch (only switch-like text),
            // nor one glued to its switch.
            const char* glued = secretGluedTo(arg);
            if (glued != nullptr) {
                return refuseWith(out, "\"" + std::string(glued) +
                                           "=...\" is no switch of this program: give it as " +
                                           glued + " PASSWORD");
            }
            return refuseWith(out, arg[0] == '-'
                                       ? "\"" + visibleText(arg) + "\" is no switch of this program"
                                       : std::string("an argument without its switch "
                                                     "was given"));
        }
    }
    // A flag of one action given to another would be ignored, and the technician would believe
    // it had been used.
    const struct {
        bool given;
        const char* flag;
        int action;
        const char* actionName;
    } belongs[] = {
        {options.withCommits, "-commits", static_cast<int>(ActionCode::Identify), "-identify"},
        {!options.configName.empty(), "-cfg-name", static_cast<int>(ActionCode::LoadConfiguration),
         "-cfg-load"},
        {options.otherController, "-other-controller",
         static_cast<int>(ActionCode::LoadConfiguration), "-cfg-load"},
        {options.allKeys, "-all", static_cast<int>(ActionCode::DiffConfiguration), "-cfg-diff"},
        {!options.fromFile.empty(), "-from", static_cast<int>(ActionCode::ReportConfiguration),
         "-cfg-report"},
        {!options.siteName.empty(), "-site", static_cast<int>(ActionCode::ReportConfiguration),
         "-cfg-report"},
        {!options.installerName.empty(), "-installer",
         static_cast<int>(ActionCode::ReportConfiguration), "-cfg-report"},
    };
    for (const auto& b : belongs) {
        if (b.given && (options.jsonMode || options.action != b.action)) {
            return refuseWith(out, std::string(b.flag) + " goes with " + b.actionName +
                                       " on the command line only");
        }
    }
    // A listing or the version is a run of its own: it opens no session and sends no frame.
    if ((options.listBridges || options.showVersion) && options.action != 0) {
        return refuseWith(out, std::string(options.listBridges ? "-bridges" : "-version") +
                                   " is a run of its own and takes no action");
    }
    return true;
}

namespace {

// Which arguments are passwords: those the parser takes as passwords, found by parsing the same
// arguments, so that what is masked never differs from what is used. A command line the parser
// refuses is never run; every argument after a switch that takes a password is masked then, and
// every one that glues a password to such a switch ("-password=...").
std::vector<bool> secretPositions(int argc, const char* const* argv) {
    std::vector<bool> secret(static_cast<size_t>(argc > 0 ? argc : 0), false);
    CommandLineOptions options;
    std::ostringstream discarded;
    if (parseCommandLine(argc, argv, options, discarded)) {
        for (int i : options.secretArguments) {
            if (i > 0 && i < argc) {
                secret[static_cast<size_t>(i)] = true;
            }
        }
        wipeSecret(options.password);
        wipeSecret(options.textArg, sizeof options.textArg);
        return secret;
    }
    wipeSecret(options.password);
    wipeSecret(options.textArg, sizeof options.textArg);
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (secretGluedTo(argv[i]) != nullptr) {
            secret[static_cast<size_t>(i)] = true;
        }
        if (takesSecret(argv[i]) && i + 1 < argc && argv[i + 1] != nullptr) {
            secret[static_cast<size_t>(i + 1)] = true;
        }
    }
    return secret;
}

}  // namespace

std::vector<std::string> maskedArguments(int argc, const char* const* argv) {
    const std::vector<bool> secret = secretPositions(argc, argv);
    std::vector<std::string> args;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        args.push_back(secret[static_cast<size_t>(i)] ? maskSecret(argv[i]) : argv[i]);
    }
    return args;
}

bool parseCommandLineHidingSecrets(int argc, const char* const* argv, char** processArguments,
                                   CommandLineOptions& options, std::ostream& out) {
    std::ostringstream said;
    const bool accepted = parseCommandLine(argc, argv, options, said);
    // A refused command line may hold a password too ("-password=..."): masked all the same.
    if (processArguments != nullptr) {
        hideSecretArguments(argc, processArguments);
    }
    out << said.str();
    if (!accepted) {
        out.flush();
    }
    return accepted;
}

bool argumentsMayCarrySecrets(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (takesSecret(argv[i]) || secretGluedTo(argv[i]) != nullptr ||
            std::strcmp(argv[i], "-json-mode") == 0 || std::strcmp(argv[i], "-json-session") == 0) {
            return true;
        }
    }
    return false;
}

void hideSecretArguments(int argc, char** argv) {
    maskArguments(argc, argv, secretPositions(argc, argv));
}

}  // namespace srx
