// Actions 6 and 7: the diagnostic log into a file, the configuration log into a file or a reply.
#include <vector>

#include "app/SystemActions.h"
#include "app/TerminalProgress.h"
#include "commands/LogRecords.h"
#include "link/ComManager.h"
#include "messages/GetConfigurationsLogReplyMessage.h"

namespace srx {

namespace {

constexpr int kConfigurationLogStartAttempts = 3;

// What mock mode shows for the configuration log: two fixed commits.
std::vector<ConfigurationLogRecord> mockConfigurationLog() {
    ConfigurationLogRecord first;
    first.timestamp = 1522836978;
    first.pcName = "PC-1";
    ConfigurationLogRecord second;
    second.timestamp = 1522832978;
    second.pcName = "PC-2";
    for (size_t i = 0; i < first.hash.size(); ++i) {
        first.hash[i] = static_cast<uint8_t>(i);
        second.hash[i] = static_cast<uint8_t>(4 * i);
    }
    return {first, second};
}

}  // namespace

void downloadDiagnosticLogAction(ActionContext& context) {
    RunState& state = context.state;
    if (state.options.mockMode) {
        state.actionResult = true;
        return;
    }
    TerminalProgress progress(context.link, context.statusLine);
    state.actionResult = context.link.downloadEventLog(state.options.textArg);
}

void downloadConfigurationLogAction(ActionContext& context) {
    RunState& state = context.state;
    std::vector<ConfigurationLogRecord> records;
    if (state.options.mockMode) {
        records = mockConfigurationLog();
        state.actionResult = true;
    } else {
        TerminalProgress progress(context.link, context.statusLine);
        state.actionResult =
            context.link.downloadConfigurationLog(records, kConfigurationLogStartAttempts);
        // Nothing arrived and the log is not known to be empty: no reply, no file.
        if (!state.actionResult && records.empty()) {
            return;
        }
    }
    if (state.options.jsonMode) {
        // The records that arrived go back even when pages were lost; "success" says which.
        state.reply.reset(new GetConfigurationsLogReplyMessage(records));
    } else if (!writeConfigurationLog(records, state.textArg())) {
        state.actionResult = false;
    }
}

}  // namespace srx
