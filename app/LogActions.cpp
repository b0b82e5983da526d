// Actions 6 and 7: the diagnostic log into a file, the configuration log into a file or a reply.
#include <memory>
#include <vector>

#include "app/SystemActions.h"
#include "app/TerminalProgress.h"
#include "commands/LogRecords.h"
#include "link/ComManager.h"
#include "messages/GetConfigurationsLogReplyMessage.h"
#include "util/Logger.h"
#include "util/ReplacingFile.h"

namespace srx {

namespace {

constexpr int kConfigurationLogStartAttempts = 3;

}  // namespace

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
    // The file is judged before anything is sent; JSON mode replies with the records instead.
    std::unique_ptr<ReplacingFile> file;
    if (!state.options.jsonMode) {
        file.reset(new ReplacingFile(state.textArg()));
        if (!file->isOpen()) {
            sayCannotWrite(state.textArg(), file->error());
            state.reason = FailureReason::FileUnusable;
            state.actionResult = false;
            return;
        }
    }
    if (state.options.mockMode) {
        records = mockConfigurationLog();
        state.actionResult = true;
    } else {
        TerminalProgress progress(context.link, context.statusLine);
        state.actionResult =
            context.link.downloadConfigurationLog(records, kConfigurationLogStartAttempts);
        if (context.link.stoppedByUser()) {
            Logger::instance().log(0, "Log download stopped by the user%s%s%s", file ? ": " : "",
                                   file ? state.textArg().c_str() : "",
                                   file ? " was left as it was" : "");
            return;
        }
        // Nothing arrived and the log is not known to be empty: no reply, no file.
        if (!state.actionResult && records.empty()) {
            return;
        }
    }
    if (state.options.jsonMode) {
        // The records that arrived go back even when pages were lost; "success" says which.
        state.reply.reset(new GetConfigurationsLogReplyMessage(records));
    } else if (!writeConfigurationLog(records, state.actionResult, *file, state.textArg())) {
        if (state.actionResult) {
            state.reason = FailureReason::FileUnusable;
        }
        state.actionResult = false;
    }
}

}  // namespace srx
