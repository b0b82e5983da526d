/*
 * Checks the table that gives each request its pauses, reply deadline, attempts and passes. The
 * first test walks the rows, holds each one to its limits and looks its code up again, which ties
 * the search function to the table. The second goes the other way, from a list of command codes to
 * a row. No link is opened, so a failure here points at the table or its lookup.
 */
#include <gtest/gtest.h>

#include <set>

#include "link/CommandTiming.h"

namespace srx {
namespace {

TEST(CommandTimingTable, RowsAreUniqueAndUsable) {
    size_t rows = 0;
    const CommandTiming* table = commandTimingTable(rows);
    // Stops the test here, because with no rows the loop below would pass without checking
    // anything.
    ASSERT_GT(rows, 0u);
    std::set<int> codes;
    for (size_t i = 0; i < rows; ++i) {
        const CommandTiming& row = table[i];
        const int code = static_cast<int>(row.code);
        SCOPED_TRACE("command " + std::to_string(code));
        // insert reports false for a code already in the set, so the second row of a pair is the
        // one that fails.
        EXPECT_TRUE(codes.insert(code).second) << "duplicate row";
        EXPECT_GE(code, 1);
        EXPECT_LE(code, 33);
        EXPECT_NE(code, 8);  // reply codes, never requests
        EXPECT_NE(code, 9);
        EXPECT_GT(row.preSendMs, 0u);
        EXPECT_GT(row.postSendMs, 0u);
        EXPECT_GT(row.replyDeadlineMs, 0u);
        EXPECT_GE(row.attemptsPerPass, 1);
        EXPECT_TRUE(row.passes == 1 || row.passes == 2);
        // Both sides are booleans, so the rule holds in both directions: a two-pass row without a
        // drain deadline fails, and so does a one-pass row that has one.
        EXPECT_EQ(row.drainDeadlineMs > 0, row.passes == 2) << "drain read only between passes";
        // Compares addresses, so another row or a copy with equal values would not do.
        EXPECT_EQ(findCommandTiming(row.code), &row);
    }
}

// The list is kept by hand: a new operation's command is covered here once its code is added.
TEST(CommandTimingTable, EveryCommandOfTheServiceOperationsHasARow) {
    for (CommandCode code : {CommandCode::GetVariable,
                             CommandCode::SetVariable,
                             CommandCode::Commit,
                             CommandCode::SetNodeId,
                             CommandCode::ResetNodeIds,
                             CommandCode::FormatLogs,
                             CommandCode::SetDefaults,
                             CommandCode::InjectFault,
                             CommandCode::SetSerialNumber,
                             CommandCode::GetSerialNumber,
                             CommandCode::BootGet,
                             CommandCode::VerifyPassword,
                             CommandCode::SetPassword,
                             CommandCode::GetRandom,
                             CommandCode::GetSessionState,
                             CommandCode::SetSensorVariable,
                             CommandCode::GetSensorVariable,
                             CommandCode::GetRevision,
                             CommandCode::GetSystemStatus,
                             CommandCode::GetParametersRevision,
                             CommandCode::BlinkLed,
                             CommandCode::GetAlarmStatus,
                             CommandCode::FixAngle,
                             CommandCode::SetSensorDefaults,
                             CommandCode::GetMuting,
                             CommandCode::DiagnosticLogStart,
                             CommandCode::DiagnosticLogNext,
                             CommandCode::ConfigurationLogStart,
                             CommandCode::ConfigurationLogNext}) {
        EXPECT_NE(findCommandTiming(code), nullptr) << "command " << static_cast<int>(code);
    }
}

}  // namespace
}  // namespace srx
