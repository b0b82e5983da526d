#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

#include "util/JsonText.h"

namespace srx {

// The one reply of a run: JSON in JSON mode, a short text otherwise. Subclasses add "params".
class OutputMessage {
  public:
    OutputMessage() = default;
    virtual ~OutputMessage() = default;

    // Compact JSON with members in byte order; false (text unchanged) if a hook fails.
    virtual bool writeJson(std::string& text);
    virtual bool writeText(std::string& text);
    // Adds top-level members to the reply object.
    virtual bool addMembers(nlohmann::json& reply);
    // Fills "params" (null on entry); an empty result leaves "params" out.
    virtual bool fillParams(nlohmann::json& params);

    void setErrorCode(const std::string& code) { errorCode = code; }

    bool success = false;
    bool click = false;
    bool hasClick = false;
    std::string errorCode;
    // What a host that speaks protocol 1.1 gets besides: its request's "id" (null: none), and
    // on failure the "reason" word (empty: none), which explains says it asked for.
    nlohmann::json requestId;
    std::string reason;
    bool explains = false;
};

// Writes the message's text (JSON or plain) and a line break to out, flushes, and logs it.
void writeReply(OutputMessage& message, bool jsonMode, std::ostream& out);

}  // namespace srx
