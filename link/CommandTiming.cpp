/*
 * Holds the fixed pauses, reply deadline and retry counts for controller commands in one constant
 * table and hands out read-only pointers into it. ComManager::exchange looks up a request's row by
 * its code, and that row then drives the sleeps, the reply wait and the retry loop. A silent
 * GetSensorVariable, for example, is sent 3 x 2 = 6 times, with a drain read of up to 500 ms after
 * each pass.
 */
#include "link/CommandTiming.h"

namespace srx {

namespace {

using C = CommandCode;

// The controller firmware expects exactly these waits; they are not tunable.
constexpr CommandTiming kTable[] = {
    // clang-format off
    // command               pre  post  deadline attempts passes  drain
    {C::GetVariable,             10,   10,  500,     3,       1,       0},
    {C::SetVariable,             10,   50,  500,     3,       1,       0},
    {C::Commit,                  10, 1000,  500,     3,       1,       0},
    {C::SetNodeId,               10,  100,  100,     3,       1,       0},
    {C::ResetNodeIds,            10,   10,  500,     3,       1,       0},
    {C::FormatLogs,              10,   10,  500,     3,       1,       0},
    {C::SetDefaults,             10,   10,  500,     3,       1,       0},
    {C::InjectFault,             10,   10,  500,     3,       1,       0},
    {C::SetSerialNumber,         10,  100,  100,     3,       1,       0},
    {C::GetSerialNumber,         10,  100,  100,     3,       1,       0},
    {C::BootGet,                 10,   10,  500,     3,       1,       0},
    {C::VerifyPassword,          10,   10,  500,     3,       1,       0},
    {C::SetPassword,             10,   10,  500,     3,       1,       0},
    {C::GetRandom,               10,   10,  500,     3,       1,       0},
    {C::GetSessionState,         10,   10,  500,     3,       1,       0},
    {C::SetSensorVariable,       10,  100,  500,     3,       1,       0},
    {C::GetSensorVariable,       20,  100,  100,     3,       2,     500},
    {C::GetRevision,             20,  100,  100,     3,       2,     100},
    {C::GetSystemStatus,         20,  100,  100,     3,       2,     100},
    {C::GetParametersRevision,   20,  100,  500,     3,       1,       0},
    {C::BlinkLed,                20,  100,  100,     3,       1,       0},
    {C::GetAlarmStatus,          10,   10,  500,     3,       1,       0},
    {C::FixAngle,                20,  100,  100,     3,       1,       0},
    {C::SetSensorDefaults,       20,  100,  100,     3,       1,       0},
    {C::GetMuting,               10,   10,  500,     3,       1,       0},
    {C::ValidationReadout,       10,  100,  100,     3,       1,       0},
    // Log downloads: the start is tried three times; each data request once, the download
    // itself bounds how many go out.
    {C::DiagnosticLogStart,      10,   10,  500,     3,       1,       0},
    {C::DiagnosticLogNext,       10,   10,  500,     1,       1,       0},
    {C::ConfigurationLogStart,   10,   10,  500,     3,       1,       0},
    {C::ConfigurationLogNext,    10,   10,  500,     1,       1,       0},
    // clang-format on
};

}  // namespace

// Scans the rows in order, so if a code were listed twice the first row would win. The pointer
// refers to static storage: it stays valid for the whole run and the caller must not free it.
const CommandTiming* findCommandTiming(CommandCode code) {
    for (const CommandTiming& row : kTable) {
        if (row.code == code) {
            return &row;
        }
    }
    // A command without a row has no default timing; exchange takes the null as a reason to log
    // the code and return false with nothing sent.
    return nullptr;
}

const CommandTiming* commandTimingTable(size_t& rows) {
    // Counted from the array itself, so an added row is included without further change. The
    // caller needs this number because the returned pointer no longer carries the array's length.
    rows = sizeof(kTable) / sizeof(kTable[0]);
    return kTable;
}

}  // namespace srx
