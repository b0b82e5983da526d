#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "link/Bridge.h"
#include "link/CommandTiming.h"
#include "link/FailureReason.h"
#include "link/Frame.h"
#include "link/PasswordStatus.h"
#include "link/SensorStatus.h"
#include "link/Thread.h"

namespace srx {

// Told the bytes of a firmware image written so far and the total; a std::function, so that the
// one who registers it can say whose request the progress belongs to.
using ProgressCallback = std::function<void(int done, int total)>;

// Where a long dialogue stands, for a person watching: its stage, how far it is (total 0: not
// known) and the time the pauses the protocol mandates for what is left will take (0: not known).
struct DialogueStatus {
    const char* stage = "";
    int done = 0;
    int total = 0;
    const char* unit = "";  // "blocks", "pages", "sensors"
    uint64_t remainingMs = 0;
    // How many units the stage after this one will have, once this one has found out (the
    // sensors a configuration read reads, known from the number of sensors); -1: not yet.
    int following = -1;
};
using StatusObserver = std::function<void(const DialogueStatus&)>;

struct ConfigurationLogRecord;

// One sensor's reading of a validation readout.
struct ValidationReading {
    uint32_t id = 0;        // 1..6
    uint32_t distance = 0;  // in the controller's unit
    bool alarm = false;     // the sensor detects movement
};

// What reading the controller found after a change whose answer did not come.
enum class LostReplyFinding {
    CarriedOut,     // the controller holds the change asked for
    NotCarriedOut,  // it holds something else: the change was not done
    Unknown,        // the reads failed too, or cannot tell: it may have been done
};

// A read-back's verdict and what the reads showed ("variable 18 holds 5", "reading it back
// failed too"; empty where no read can tell).
struct ReadBack {
    LostReplyFinding finding = LostReplyFinding::Unknown;
    std::string found;
};

// What a read-back says when the read that was to tell failed as well.
constexpr const char kReadFailed[] = "reading it back failed too";

// The changes whose answer may not come. Each is one row of the table in
// link/LostChanges.cpp: what is read back to find it out, whether it may be sent again unseen,
// and how a person or a host checks it when no read tells.
enum class Change {
    Commit,
    VariableWrite,
    SensorVariableWrite,
    NodeIdAssignment,
    NodeIdReset,
    SerialNumber,
    Password,
    FactoryReset,
    SensorFactoryReset,
    LogFormat,
    AngleFix,
    TestFault,
};

struct ChangeRule {
    Change change;
    // What tells whether it was done, and how the reading is judged (carried out / not /
    // unknown); README "When an answer is lost" shows the same table.
    const char* readBack;
    // Sent again while unanswered (its repetition is harmless), or only once the reads show it
    // was not done (a commit adds a record each time).
    bool resentUnseen;
    // How an unknown outcome is settled: what to do ("check with"), the switch (the caller may add
    // its arguments) and the JSON request (null: none does it).
    const char* verb;
    const char* commandLineCheck;
    const char* jsonCheck;
    const char* then;  // what to do after the check (may be null)
};

const ChangeRule& changeRule(Change change);
// "check with -g 18 (JSON \"controller_cfg_get\")": how an unknown outcome is settled.
std::string checkAdvice(Change change, const std::string& arguments = "");

// How one command judges and reports its replies; the retry loop itself is ComManager::exchange.
struct ReplyRules {
    // Logged at the start of every attempt, before the pre-send pause (may be empty).
    std::function<void()> onAttempt;
    // The command's echo fields; the sequence is always checked (may be empty: sequence only).
    std::function<bool(const FrameRecord& reply)> echoMatches;
    // Logs the success lines and stores the outputs of an accepted reply.
    std::function<void(const FrameRecord& reply)> onAccepted;
    // Logged when an Ack reply fails the sequence or echo check...
    const char* failureLine = nullptr;
    // ...unless the command reports that failure with the reply's content (may be empty).
    std::function<void(const FrameRecord& reply)> onRejected;
    // An answer that fails the checks ends the command at once instead of being retried.
    bool endsAtRejection = false;
    // An answer that fails the echo check is the controller saying it did not do it (a commit's
    // result), not an answer that cannot be trusted.
    bool rejectionMeansNotDone = false;
    // For a request whose repetition is not harmless (a commit adds a record each time): asked
    // after every attempt that brought no answer to it, before anything is sent again, to find
    // out from what the controller now holds whether it was carried out. Judged as its change's
    // row says (settleLostReply).
    std::function<ReadBack()> findOutcome;
    Change change = Change::Commit;
    std::string what;  // "the commit"
};

// The program's only gateway to the controller: owns the bridge connection, moves 56-byte frames,
// and offers one operation per controller command. Operations return true when an accepted
// answer arrived and write their outputs only then.
class ComManager : public Veltrix::Thread {
  public:
    explicit ComManager(Bridge& bridge);
    ~ComManager() override;

    void run() override {}

    bool connect();
    // Why the last connect failed. Ambiguous and NotAttached will not change by trying again.
    enum class ConnectFailure {
        None,
        NoBridge,
        NoPermission,
        Busy,
        Ambiguous,
        NotAttached,
        Changed,  // the device at the chosen port was not the one chosen (the bridge said so)
        Other
    };
    ConnectFailure connectFailure() const { return connectFailure_; }
    bool isConnected() const { return connected_; }
    // Whether connect() logs its attempt: a run waiting for a busy bridge tries every 50 ms and
    // says so once instead.
    void sayConnecting(bool on) { sayConnecting_ = on; }
    // How the last exchange ended. NotDone: the controller said it did not do it (a refusal, or
    // an answer that says so). Unanswered: no answer to the request itself came, so it may have
    // been carried out. NotSent: nothing went out (not connected, stopped, the link lost).
    enum class ExchangeEnd { Accepted, NotDone, Unanswered, NotSent };
    ExchangeEnd lastExchangeEnd() const { return lastEnd_; }
    // A change that got no valid answer and whose outcome no read could establish; it may have
    // been carried out. Stays set for the rest of the run, which must not report a guess.
    bool outcomeUnknown() const { return outcomeUnknown_; }
    // The one policy for a change whose answer did not come. After its exchange: true when an
    // answer was accepted, false when the controller said no or nothing went out; when no valid
    // answer came (none, garbled, another request's, a wrong echo), reads the controller with
    // readBack and settles what the run reports (settleLostReply). what names the change ("the
    // write of variable 18"), checkArguments what its check switch takes ("18").
    bool settleChange(Change change, const std::string& what, const std::string& checkArguments,
                      const std::function<ReadBack()>& readBack);
    // Says at level 0 what the reads found and settles the outcome the run reports: carried out
    // (true), not carried out (the change's own failure stays the run's), or unknown (the run
    // reports outcome-unknown and the row's check).
    bool settleLostReply(Change change, const std::string& what, const ReadBack& found,
                         const std::string& checkArguments);
    // Why the last command that gave up failed, in words for the user ("the controller did not
    // answer command 1 (GetVariable) in 3 attempts"); empty while every command succeeded.
    const std::string& lastFailure() const { return lastFailure_; }
    // Why the last operation that failed did, as a host tells it apart: set by the request/reply
    // procedure (no reply, refused outside a session, stopped by the user), by an operation that
    // knows better (noteFailure: the controller said no, a file it could not write); a change of
    // unknown outcome, then the bridge lost, override both. None while nothing failed.
    FailureReason failureReason() const {
        return outcomeUnknown_  ? FailureReason::OutcomeUnknown
               : bridge_.lost() ? FailureReason::BridgeLost
                                : failureReason_;
    }
    void noteFailure(FailureReason reason) { failureReason_ = reason; }
    bool readReply(uint32_t timeoutMs, FrameRecord& reply);
    bool sendFrame(const FrameRecord& request);
    bool setProgressCallback(ProgressCallback callback);
    const ProgressCallback& progressCallback() const { return progressCallback_; }

    // Asked before every new request of a long dialogue, and while a reply is awaited (so that a
    // signal is said as it comes): true when the user asked it to stop. Once it has said so,
    // every further request is refused unsent; the exchange under way goes on to its end. With
    // endsWaits (a read that changes nothing), a stop also ends the reply's wait and the
    // request's further attempts, so that it comes without waiting out a silent controller.
    void setStopCheck(std::function<bool()> check, bool endsWaits = false) {
        stopCheck_ = std::move(check);
        stopEndsWaits_ = stopCheck_ && endsWaits;
    }
    bool stoppedByUser() const { return stoppedByUser_; }
    // Whether a request that changes the controller has gone out (or may have: a write that
    // failed may have been sent in part) since this link was made.
    bool changeSent() const { return changeSent_; }
    // The bridge is gone for good (unplugged, or a replay that no longer follows its recording);
    // it has said so, and every further request is refused unsent.
    bool linkLost() const { return bridge_.lost(); }
    // Told where a firmware update or a log download stands (nobody by default); the last
    // status reported stays readable (where a stopped update stopped).
    void setStatusObserver(StatusObserver observer) { statusObserver_ = std::move(observer); }
    // While set, the time left of every status reported is this estimate's (an action that
    // knows every step still to come, its own after the dialogue's); null: the status's own.
    void setTimeLeft(std::function<uint64_t(const DialogueStatus&)> estimate) {
        timeLeft_ = std::move(estimate);
    }
    void reportStatus(const DialogueStatus& status) {
        lastStatus_ = status;
        if (timeLeft_) {
            lastStatus_.remainingMs = timeLeft_(status);
        }
        if (statusObserver_) {
            statusObserver_(lastStatus_);
        }
    }
    const DialogueStatus& lastStatus() const { return lastStatus_; }

    // A request record with a fresh sequence number (the low 16 bits of the clock).
    FrameRecord newRequest(CommandCode code) const;

    // The request/reply procedure of every command: pauses, send, read, accept or retry, with the
    // command's row of the timing table. False after the last attempt of the last pass.
    bool exchange(const FrameRecord& request, const ReplyRules& rules);
    // The same with the timing of one step of a dialogue (the firmware update) instead of the
    // command's row.
    bool exchange(const FrameRecord& request, const CommandTiming& timing, const ReplyRules& rules);
    // One send and the read that follows, with the timing's pauses and deadline; true when a
    // valid frame came back, whatever its code. For dialogues that judge replies their own way.
    bool transact(const FrameRecord& request, const CommandTiming& timing, FrameRecord& reply);

    // Variables, commit and revisions.
    bool getVariable(int index, int32_t& value);
    bool setVariable(int index, int32_t value);
    bool getSensorVariable(int node, int index, int32_t& value);
    bool setSensorVariable(int node, int index, int32_t value);
    bool getMuting(int index, int32_t& value);
    // A commit whose answer is lost is not sent again before the configuration log shows that it
    // was not carried out (one commit, one record).
    bool commit(const std::string& name, std::string& digestText);
    // False also when the controller answered with an error (saidError): that answer is
    // settled by what the settings hold (restoreDefaults), as a lost one is.
    bool setDefaults(bool* saidError = nullptr);
    bool setSensorDefaults(int node, int32_t& value);
    bool getRevision(int node, int kind, int32_t& value);
    bool getParametersRevision(int32_t& value);
    bool getSystemStatus(uint32_t& controllerStatus, std::vector<SensorStatus>& sensors);
    bool getBootVariable(int index, int32_t& value);

    // Node identity and device commands.
    bool setNodeId(int node);
    bool resetNodeIds();
    bool setSerialNumber(int node, const char serial[5]);
    bool getSerialNumber(int node, uint32_t& value, std::string& text);
    bool getAlarmStatus(int node, uint32_t& alarmWord);
    bool blinkLed(int node);
    bool injectControllerFault(int index, int32_t value);
    bool injectSensorFault(int index, int32_t value);
    bool fixAngle();
    // The angle fix as a change: fixes FixAngle requests (two after a commit, one for -fa), 200 ms
    // apart. True when the last was answered; when it went unanswered, said as unknown (no read
    // tells), with what the earlier ones showed.
    bool fixAngles(int fixes);
    // After fixAngles failed: what is known of the sensors' angles, for the caller's level-0 line.
    // An earlier fix that was answered means they stored them; only the one that confirms it
    // failed.
    const std::string& angleFixFinding() const { return angleFixFinding_; }

    // Session and passwords.
    bool getSessionState(uint8_t& state);
    // The controller's verdict over a fresh challenge. Where no session was open before, the
    // session state after it decides (the verdict byte has no echo); a refusal counts only when
    // a second, fresh challenge is refused too (a garbled challenge makes any response wrong).
    bool verifyPassword(const std::string& password, PasswordStatus& status);
    // current: the password in force before (empty: none was set). A lost answer is settled by
    // the password the controller accepts: the new one, done; the old one (none before: variable
    // 33 still 0), not done; variable 33 now 1 with none before, done; neither, unknown.
    bool setPassword(const std::string& password, const std::string& current);
    bool formatLogs();
    // Before a change the controller takes only in a session: false, with the level-0 line that
    // says how to open one and the reason session-refused, when it has a password (variable 33
    // reads 1) and no session is open; nothing more is sent then. Also false, with the reason
    // no-reply, when the session state cannot be read of a controller that has a password or
    // did not say whether it has one. True when changes may go.
    bool changesAllowed(const char* what);
    // The last changesAllowed let changes go with no session open and the password flag unread:
    // a read that then finds the flag 1 knows the changes would be refused.
    bool flagUnreadWithoutSession() const { return flagUnreadWithoutSession_; }
    // changeConfirms: the action's first request is a change the controller takes only in a
    // session (a new password). Where none was open before, an accepted verdict is then not
    // confirmed by the session state: that change's own answer confirms it, and its refusal has
    // the session state asked and the password verified again.
    SessionOutcome openSession(const std::string& password, bool changeConfirms = false);

    // Logs. The diagnostic log goes into the file at path, which it replaces once the download
    // has started (a log answered at once with its end is an empty file); the configuration log
    // into records (emptied first; what arrived stays there). True only for the whole log: every
    // page arrived, the controller reported the end, and the file was written.
    bool downloadEventLog(const char* path);
    bool downloadConfigurationLog(std::vector<ConfigurationLogRecord>& records, int startAttempts);

    // Validation readout. The summary goes to out (the program's standard output); the
    // distances to the log; the readings are appended only when a reply was accepted.
    bool readAlarmSummary(int attempts, std::ostream& out);
    bool readDistances(int attempts);
    bool readValidation(std::vector<ValidationReading>& readings);

    // The sensor range that covers a barrier of the given length and depth with at most
    // sensors sensors in a row; 0 when none fits. Sends nothing.
    uint32_t computeBarrierGeometry(uint32_t sensors, uint32_t length, uint32_t depth);

    // Firmware. A mask of 0 updates the controller, any other the sensors whose bits are set.
    // True only when the device confirmed the restart and every block was confirmed.
    bool updateFirmware(uint32_t nodeMask, const std::string& path);
    bool updateControllerFirmware(int attempts, const std::string& path);
    bool updateSensorFirmware(int attempts, uint32_t nodeMask, const std::string& path);

    // Whether this run found that no sensor holds the node ID (1 to 6): the controller refused
    // what was addressed to it, or the IDs were reset. A sensor's revision and serial number are
    // then not asked for (they would be refused); anything sent that may give a sensor an ID or
    // restart one (an assignment, a bootloader request) forgets it all.
    bool nodeKnownFree(int node) const;
    // Whether the last exchange ended with the controller's refusal that says no sensor holds the
    // node ID it was addressed to (reply code 1, every attempt that was answered), or was not sent
    // to an ID known free. Another code is a refusal for a reason the program does not know: no
    // sign of who holds the ID.
    bool refusedForNoSensor() const;

  private:
    // Whether a sensor answers at a node ID, the controller refuses what is addressed to it (no
    // sensor holds it), or nothing answered.
    enum class NodeState { Answers, Free, Silent };
    NodeState nodeState(int node);
    void noteNodeFree(int node);
    // A read addressed to a sensor: refused unsent, as the controller would, at a node ID known
    // free; a refusal that says no sensor holds the ID is remembered.
    bool exchangeWithNode(uint8_t node, const FrameRecord& request, const ReplyRules& rules);
    bool skippedAsFree(int node);
    bool stopRequested();
    // Keeps why a change failed, for settleLostReply; a read's failure leaves it.
    void noteChangeFailure(const FrameRecord& request);
    bool injectFault(uint8_t indexByte, int32_t value);
    // NotStarted: no acknowledged start (nothing consumed). Incomplete: started, but pages were
    // lost or the end never came (what arrived was consumed).
    enum class LogOutcome { NotStarted, Complete, Incomplete };
    // consume takes one page and gives the number of records it held.
    LogOutcome downloadLog(CommandCode start, CommandCode next, int startAttempts,
                           const std::function<int(const Payload&)>& consume);
    // Refused: the request's own reply came with another code than Ack (a controller that takes
    // changes only in a session answers so).
    // Stale: an Ack that answers another request (its sequence is not this one's).
    enum class Attempt { Accepted, Rejected, Stale, Refused, Unanswered };
    Attempt attempt(const FrameRecord& request, const CommandTiming& timing,
                    const ReplyRules& rules);
    uint8_t refusedCode_ = 0;    // the code of the last refusal of the last exchange
    bool otherRefusal_ = false;  // the last exchange was refused with more than one code
    // One challenge and its response: the verdict byte as it came.
    bool verifyOverChallenge(const std::string& password, PasswordStatus& status);
    // verifyOverChallenge, confirmed by the session state where none was open before (or, with
    // changeConfirms, an acceptance left to the change that follows), and a refusal by further
    // fresh challenges, up to challenges in all.
    bool confirmedVerdict(const std::string& password, bool sessionWasOpen, PasswordStatus& status,
                          bool changeConfirms = false, int challenges = 2);
    // A new password refused while the session rested on a verdict only it could confirm:
    // WrongPassword or UndefinedPassword as the failure reason when the verification, done again
    // and confirmed, says so; sent again when it accepts the password.
    bool afterRefusalInUnconfirmedSession(const std::string& password, const std::string& current);
    bool sessionExchange(const FrameRecord& request,
                         const std::function<void(const FrameRecord&)>& onAccepted);
    bool writeFrame(const FrameRecord& request);

    Bridge& bridge_;
    bool connected_ = false;
    ProgressCallback progressCallback_ = nullptr;
    std::function<bool()> stopCheck_;
    bool stopEndsWaits_ = false;
    StatusObserver statusObserver_;
    std::function<uint64_t(const DialogueStatus&)> timeLeft_;
    bool stoppedByUser_ = false;
    DialogueStatus lastStatus_;
    std::string lastFailure_;
    // Why the last change failed, and as a host tells it: the reads that find out its outcome
    // fail in their own ways (no sensor at an ID is a refusal), which is not why the change did.
    std::string changeFailure_;
    FailureReason changeReason_ = FailureReason::None;
    ExchangeEnd lastEnd_ = ExchangeEnd::NotSent;
    bool outcomeUnknown_ = false;
    // A session opened on an accepted verdict that the next change is to confirm.
    bool sessionToConfirm_ = false;
    std::string angleFixFinding_;
    bool changeSent_ = false;
    bool flagUnreadWithoutSession_ = false;
    uint8_t freeNodes_ = 0;      // bit node - 1: no sensor holds that ID
    uint8_t freeNodesSaid_ = 0;  // bit node - 1: the skip of a free ID was said
    FailureReason failureReason_ = FailureReason::None;
    ConnectFailure connectFailure_ = ConnectFailure::None;
    bool sayConnecting_ = true;
    // Kept for the thread wrapper's users; no operation locks or waits on them.
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
};

}  // namespace srx
