#pragma once

#include <cstddef>
#include <cstdint>

#include "link/Frame.h"

namespace srx {

// Fixed pauses, deadlines and attempt counts of one command (milliseconds).
struct CommandTiming {
    CommandCode code;
    uint32_t preSendMs;
    uint32_t postSendMs;
    uint32_t replyDeadlineMs;
    uint8_t attemptsPerPass;
    uint8_t passes;
    uint32_t drainDeadlineMs;  // read after each pass of a two-pass command; 0 for one pass
};

constexpr uint32_t kWriteTimeoutMs = 500;
constexpr uint32_t kPassPauseMs = 20;  // after the drain read of a two-pass command

// The timing of code, or null for a command that has no row.
const CommandTiming* findCommandTiming(CommandCode code);

// The whole table, for checks of its invariants.
const CommandTiming* commandTimingTable(size_t& rows);

}  // namespace srx
