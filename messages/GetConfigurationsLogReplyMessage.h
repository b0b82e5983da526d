/*
 * Carries a copy of the commit records to the reply's parameters, so the list given to the
 * constructor need not outlive the message.
 */
#pragma once

#include <vector>

#include "commands/LogRecords.h"
#include "messages/OutputMessage.h"

namespace srx {

// "configurations_log_get": one {"hash","pc-name","timestamp"} object per commit.
class GetConfigurationsLogReplyMessage : public OutputMessage {
  public:
    explicit GetConfigurationsLogReplyMessage(const std::vector<ConfigurationLogRecord>& list = {})
        : records(list) {}
    bool fillParams(nlohmann::json& params) override;

    std::vector<ConfigurationLogRecord> records;
};

}  // namespace srx
