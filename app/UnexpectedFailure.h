#pragma once

#include <cstddef>
#include <exception>
#include <ostream>
#include <string>

#include "app/ActionTable.h"
#include "app/RunState.h"

namespace srx {

class ComManager;

// What an action leaves when it ends on an exception instead of a result (memory exhausted, most
// likely): the action fails, its reply is the plain failure, and one level-0 line says where the
// device was left and what to do, as the action's row says what it is (a change, a file it
// writes, which is left as it was, a device it may leave in its bootloader).
void sayActionEndedUnexpectedly(RunState& state, ComManager& link, const std::exception& error,
                                const ActionRow& row);

// The last word of a run that ended on an exception outside any action (its reply may not have
// been written): one line on standard error, written without taking memory.
void sayRunEndedUnexpectedly(bool outOfMemory);

// What a run says when it ends on an exception outside any action (memory exhausted while it
// connects, opens its session, keeps its state or builds its reply), gathered while there is
// memory so that saying it takes none: in JSON mode the request's failure reply, and whether
// anything that changes the controller had gone out.
class LastWord {
  public:
    void setJsonMode(bool jsonMode) { jsonMode_ = jsonMode; }
    // The reply line (without its line feed), once the request is known; until then, and for a
    // line too long to keep, the plain failure {"success":false}.
    void prepareReply(const std::string& line);
    void noteChangeSent() { changeSent_ = true; }
    // The run's own reply is out: no other may follow it.
    void noteReplied() { replied_ = true; }
    // Writes the line (on err) and, in JSON mode, the reply not yet written (on out); a null
    // stream is the process's own descriptor. Returns the run's exit status.
    int say(bool outOfMemory, std::ostream* out, std::ostream* err);
    bool said() const { return said_; }

  private:
    bool said_ = false;
    bool jsonMode_ = false;
    bool changeSent_ = false;
    bool replied_ = false;
    // An id of 64 characters, each escaped, and an error code fit.
    char reply_[1024] = "{\"success\":false}";
    size_t replyLength_ = sizeof "{\"success\":false}" - 1;
};

}  // namespace srx
