#include "app/JsonSession.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/ActionTable.h"
#include "app/CommandLine.h"
#include "app/RequestAction.h"
#include "app/RunFlow.h"
#include "link/Bridge.h"
#include "messages/CancelMessage.h"
#include "messages/InputMessage.h"
#include "messages/OutputMessage.h"
#include "messages/ParamsReplyMessage.h"
#include "messages/RequestFraming.h"
#include "util/Logger.h"
#include "util/Secret.h"
#include "util/SignalHold.h"

namespace srx {

namespace {

// How often an idle session looks at what a signal or a broken output asks of it, should no
// wake have reached it.
constexpr auto kIdleLook = std::chrono::milliseconds(100);
constexpr int kIdleLookMs = 100;

// Standard output and standard error of the session, one writer at a time: the reader thread's
// refusals and the running request's lines never meet in a buffer (standard error's stream
// flushes standard output's before each write, and neither is safe from two threads). Once a
// write to standard output fails (the host closed its end) nothing more is written there and the
// session ends.
class LineSink {
  public:
    LineSink(std::ostream& out, std::ostream* err) : out_(out), err_(err) {}
    bool write(const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (broken_) {
            return false;
        }
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        out_.flush();
        if (!out_) {
            broken_ = true;
        }
        return !broken_;
    }
    void writeError(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (err_ != nullptr) {
            err_->write(text.data(), static_cast<std::streamsize>(text.size()));
            err_->flush();
        }
    }
    bool broken() const { return broken_; }

  private:
    std::mutex mutex_;
    std::ostream& out_;
    std::ostream* err_;
    std::atomic<bool> broken_{false};
};

// What a request's run writes, passed on to the sink a whole line at a time.
class LineBuffer : public std::streambuf {
  public:
    explicit LineBuffer(LineSink& sink) : sink_(sink) {}
    ~LineBuffer() override {
        if (!line_.empty()) {
            line_.push_back('\n');
            sink_.write(line_);
        }
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        return put(traits_type::to_char_type(c)) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) {
            if (!put(s[i])) {
                return i;
            }
        }
        return n;
    }

  private:
    bool put(char c) {
        line_.push_back(c);
        if (c != '\n') {
            return true;
        }
        const bool written = sink_.write(line_);
        line_.clear();
        return written;
    }
    LineSink& sink_;
    std::string line_;
};

// Standard error as the session's threads write it (the log's failure lines): each piece written
// goes to the sink at once, whole (a log line, "...\n\r", is one), and nothing is kept here that
// two threads could share.
class ErrorBuffer : public std::streambuf {
  public:
    explicit ErrorBuffer(LineSink& sink) : sink_(sink) {}

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            sink_.writeError(std::string(1, traits_type::to_char_type(c)));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        sink_.writeError(std::string(s, static_cast<size_t>(n)));
        return n;
    }

  private:
    LineSink& sink_;
};

// The bridge as the session holds it: opened by the first request that connects and kept, so
// that another program finds it claimed between requests; opened again only once it was lost
// (or never opened).
class HeldBridge : public Bridge {
  public:
    explicit HeldBridge(Bridge& bridge) : bridge_(bridge) {}
    int getNumDevices(uint32_t& count) override { return bridge_.getNumDevices(count); }
    int openByIndex(uint32_t index) override {
        if (open_ && !bridge_.lost()) {
            return kBridgeOk;
        }
        open_ = false;
        const int opened = bridge_.openByIndex(index);
        open_ = opened == kBridgeOk;
        return opened;
    }
    // A bridge that cannot be set up is opened again by the next request.
    int setChipSelect(uint8_t channel, uint8_t mode) override {
        return keptIfOk(bridge_.setChipSelect(channel, mode));
    }
    int setSpiControlByte(uint8_t channel, uint8_t controlByte) override {
        return keptIfOk(bridge_.setSpiControlByte(channel, controlByte));
    }
    int transferWrite(const uint8_t* data, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                      uint32_t& written) override {
        return bridge_.transferWrite(data, length, releaseBus, timeoutMs, written);
    }
    int transferReadSync(uint8_t* buffer, uint32_t length, bool releaseBus, uint32_t timeoutMs,
                         uint32_t& read) override {
        return bridge_.transferReadSync(buffer, length, releaseBus, timeoutMs, read);
    }
    void selectBridge(const std::string& selector) override { bridge_.selectBridge(selector); }
    int listBridges(bool probe, std::vector<BridgeInfo>& bridges) override {
        return bridge_.listBridges(probe, bridges);
    }
    bool openedBridge(BridgeInfo& info) const override { return bridge_.openedBridge(info); }
    bool lost() const override { return bridge_.lost(); }
    void discardPending() override { bridge_.discardPending(); }

  private:
    int keptIfOk(int result) {
        open_ = open_ && result == kBridgeOk;
        return result;
    }
    Bridge& bridge_;
    bool open_ = false;
};

// What the session must know of a request before it runs, by its "cmd": whether it changes the
// controller (a cancel then lets it complete), and the error code its failure reply carries.
struct RequestKind {
    bool changes = false;
    std::string failureErrorCode;
    // It runs until it is stopped (the validation loop): ended too once the input has ended,
    // since nobody can cancel it then.
    bool endless = false;
    // The program answers it at once, with no link: nothing for a cancel to stop.
    bool answeredAtOnce = false;
};

RequestKind requestKind(const std::string& text) {
    RequestKind kind;
    // What is no request fails as one the program does not know.
    kind.failureErrorCode = "unknown-command";
    const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    const auto cmd = request.is_object() ? request.find("cmd") : request.end();
    if (!request.is_object() || cmd == request.end() || !cmd->is_string()) {
        return kind;
    }
    // The action the request's message selects, as the one-shot run selects it.
    ActionCode action = ActionCode::None;
    if (requestAction(cmd->get<std::string>(), action)) {
        const ActionRow& row = actionRow(action);
        kind.changes = row.changesController();
        kind.failureErrorCode = row.failureErrorCode;
        kind.endless = row.onSignal == OnSignal::EndLoop;
        kind.answeredAtOnce = row.needs == Needs::Program;
    }
    return kind;
}

struct Queued {
    std::string text;
    nlohmann::json id;
    std::string key;  // the id as JSON text: 5 and "5" are two ids
    RequestKind kind;
};

class Session {
  public:
    Session(int argc, const char* const* argv, RunEnvironment& env, LineSink& sink,
            std::ostream* err)
        : argc_(argc), argv_(argv), env_(env), sink_(sink), err_(err), held_(env.bridge) {}

    int run();

  private:
    void readInput();
    void handleLine(std::string& text);
    void handleCancel(std::string& text, const nlohmann::json& id);
    // Under mutex_: a signal or a broken output ends the session: the queue is withdrawn and a
    // running read asked to stop.
    void lookForEnd();
    void withdrawQueue();
    // Under mutex_: no more requests come.
    void endInput();
    void writeLine(OutputMessage& message);
    void writeFailure(const nlohmann::json& id, const std::string& errorCode, const char* reason);
    void runRequest(Queued& request);

    int argc_;
    const char* const* argv_;
    RunEnvironment& env_;
    LineSink& sink_;
    std::ostream* err_;  // standard error through the sink
    HeldBridge held_;
    std::unique_ptr<SignalHold> hold_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    std::set<std::string> ids_;  // of the requests queued or running
    bool inputEnded_ = false;
    bool ending_ = false;  // a signal came, or the output broke
    bool running_ = false;
    std::string runningKey_;
    bool runningChanges_ = false;
    bool runningEndless_ = false;
    StopRequest* runningStop_ = nullptr;
    int quitRead_ = -1;
    int quitWrite_ = -1;
};

void Session::writeLine(OutputMessage& message) {
    std::string line;
    if (message.writeJson(line)) {
        line.push_back('\n');
        sink_.write(line);
    }
}

void Session::writeFailure(const nlohmann::json& id, const std::string& errorCode,
                           const char* reason) {
    OutputMessage reply;
    reply.success = false;
    reply.setErrorCode(errorCode);
    reply.requestId = id;
    reply.explains = true;
    reply.reason = reason;
    writeLine(reply);
}

void Session::withdrawQueue() {
    while (!queue_.empty()) {
        Queued& request = queue_.front();
        writeFailure(request.id, request.kind.failureErrorCode, "cancelled");
        ids_.erase(request.key);
        wipeSecret(request.text);
        queue_.pop_front();
    }
}

void Session::lookForEnd() {
    if (!ending_ && (hold_->received() > 0 || sink_.broken())) {
        ending_ = true;
        if (hold_->received() > 0) {
            Logger::instance().log(0,
                                   "Stop requested: the requests waiting are withdrawn, a read "
                                   "under way stops, a change under way is completed first");
        }
    }
    if (!ending_) {
        return;
    }
    withdrawQueue();
    // A read nobody will see the end of is stopped too; a change is completed.
    if (running_ && !runningChanges_ && runningStop_ != nullptr) {
        runningStop_->ask();
    }
    changed_.notify_all();
}

void Session::endInput() {
    inputEnded_ = true;
    // A loop that runs until it is stopped has nobody left to stop it.
    if (running_ && runningEndless_ && runningStop_ != nullptr) {
        Logger::instance().log(0,
                               "The input ended: the validation under way ends after its readout");
        runningStop_->ask();
    }
    changed_.notify_all();
}

void Session::handleCancel(std::string& text, const nlohmann::json& id) {
    Logger& log = Logger::instance();
    CancelMessage cancel;
    bool parsed = false;
    try {
        parsed = cancel.parse(text.c_str());
    } catch (const std::exception&) {
        cancel.refusal = "not well-formed JSON";
        cancel.refusalReason = FailureReason::NotUnderstood;
    }
    wipeSecret(cancel.password);
    if (!parsed) {
        log.log(0, "Request refused: %s", cancel.refusal.c_str());
        writeFailure(id, "unknown-command", reasonWord(cancel.refusalReason));
        return;
    }
    const std::string target = cancel.request.dump();
    const char* outcome = "not-pending";
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->key == target) {
            // Its own reply first, then the cancel's.
            writeFailure(it->id, it->kind.failureErrorCode, "cancelled");
            ids_.erase(it->key);
            wipeSecret(it->text);
            queue_.erase(it);
            outcome = "withdrawn";
            break;
        }
    }
    const auto answer = [&](const char* said) {
        log.log(1, "Cancel of %s: %s", target.c_str(), said);
        ParamsReplyMessage reply(nlohmann::json{{"outcome", said}, {"request", cancel.request}});
        reply.success = true;
        reply.requestId = id;
        writeLine(reply);
    };
    if (running_ && runningKey_ == target && !runningChanges_ && runningStop_ != nullptr) {
        // Said before the stop is asked, so that the reply it brings comes after; a read past
        // where a stop changes it (its reply on its way) completes.
        if (runningStop_->askUnlessPast([&] { answer("stopping"); })) {
            return;
        }
        outcome = "completing";
    } else if (running_ && runningKey_ == target) {
        outcome = "completing";
    }
    answer(outcome);
}

void Session::handleLine(std::string& text) {
    Logger& log = Logger::instance();
    const RequestEnvelope envelope = readRequestEnvelope(text.c_str());
    if (envelope.id.is_null()) {
        // Which request it was cannot be told: not JSON, no id, or an id no request may carry.
        log.log(0, "Request refused: %s",
                nlohmann::json::parse(text, nullptr, false).is_discarded()
                    ? "not well-formed JSON"
                    : "a request in a session carries \"id\" (a text of at most 64 characters "
                      "or a whole number)");
        writeFailure(nullptr, "unknown-command", "not-understood");
        return;
    }
    if (namesCancel(text)) {
        // A cancel that takes an id still pending is refused as any other.
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (ids_.count(envelope.id.dump()) != 0) {
                log.log(0, "Request refused: its id %s is that of a request not yet answered",
                        envelope.id.dump().c_str());
                writeFailure(envelope.id, "unknown-command", "duplicate-id");
                return;
            }
        }
        handleCancel(text, envelope.id);
        return;
    }
    Queued request;
    request.id = envelope.id;
    request.key = envelope.id.dump();
    request.kind = requestKind(text);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ids_.count(request.key) != 0) {
        log.log(0, "Request refused: its id %s is that of a request not yet answered",
                request.key.c_str());
        writeFailure(request.id, "unknown-command", "duplicate-id");
        return;
    }
    if (ending_) {
        writeFailure(request.id, request.kind.failureErrorCode, "cancelled");
        return;
    }
    if (queue_.size() >= kSessionQueueLimit) {
        log.log(0, "Request refused: %zu requests are waiting already", kSessionQueueLimit);
        writeFailure(request.id, request.kind.failureErrorCode, "queue-full");
        return;
    }
    // Moved, never copied: the text may hold passwords.
    request.text = std::move(text);
    ids_.insert(request.key);
    queue_.push_back(std::move(request));
    changed_.notify_all();
}

void Session::readInput() {
    RequestLineFramer framer(kRequestBufferSize - 1);
    const RequestLineFramer::Found found = [this](RequestLineFramer::Event event,
                                                  std::string& text) {
        if (event == RequestLineFramer::Event::Oversize) {
            Logger::instance().log(0, "Request refused: longer than %zu bytes",
                                   kRequestBufferSize - 1);
            writeFailure(nullptr, "unknown-command", "not-understood");
            return;
        }
        handleLine(text);
        wipeSecret(text);
    };
    char buffer[4096];
    for (;;) {
        ssize_t got = 0;
        if (env_.inputDescriptor >= 0) {
            pollfd ready[3] = {{env_.inputDescriptor, POLLIN, 0},
                               {quitRead_, POLLIN, 0},
                               {hold_->wakeDescriptor(), POLLIN, 0}};
            const int n = poll(ready, hold_->wakeDescriptor() >= 0 ? 3 : 2, kIdleLookMs);
            if (n < 0 && errno != EINTR) {
                break;
            }
            if ((ready[1].revents & POLLIN) != 0) {
                break;  // the session ends
            }
            if ((ready[2].revents & POLLIN) != 0) {
                char drained[64];
                while (::read(hold_->wakeDescriptor(), drained, sizeof drained) > 0) {
                }
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                lookForEnd();
            }
            if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
                continue;
            }
            got = ::read(env_.inputDescriptor, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
        } else {
            // A stream without a descriptor (tests): what it holds now, else a byte when it
            // comes, so that a line is taken as soon as it is there.
            got = env_.in.readsome(buffer, sizeof buffer);
            if (got <= 0) {
                const std::istream::int_type c = env_.in.get();
                if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
                    break;
                }
                buffer[0] = std::istream::traits_type::to_char_type(c);
                got = 1;
            }
        }
        if (got <= 0) {
            break;
        }
        framer.feed(buffer, static_cast<size_t>(got), found);
        wipeSecret(buffer, sizeof buffer);
    }
    framer.finish(found);
    const std::lock_guard<std::mutex> lock(mutex_);
    endInput();
}

void Session::runRequest(Queued& request) {
    StopRequest stop;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        runningKey_ = request.key;
        // What cannot be stopped completes.
        runningChanges_ = request.kind.changes || request.kind.answeredAtOnce;
        runningEndless_ = request.kind.endless;
        runningStop_ = &stop;
        if (inputEnded_ && runningEndless_) {
            stop.ask();
        }
        // Output that broke, or a signal, since the request was taken.
        lookForEnd();
    }
    LineBuffer lines(sink_);
    std::ostream out(&lines);
    RunEnvironment requestEnv{env_.in, out, held_, nullptr};
    requestEnv.simulatorState = env_.simulatorState;
    requestEnv.bridgeSelector = env_.bridgeSelector;
    requestEnv.err = err_;
    requestEnv.openBridge = env_.openBridge;
    requestEnv.beforeReply = env_.beforeReply;
    requestEnv.requestText = &request.text;
    requestEnv.stop = &stop;
    runProgram(argc_, argv_, requestEnv);
    wipeSecret(request.text);
    // The log's console was this request's output.
    Logger::instance().setConsole(nullptr);
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    runningStop_ = nullptr;
    ids_.erase(request.key);
    lookForEnd();
}

int Session::run() {
    Logger& log = Logger::instance();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        log.log(0, "The session cannot start: %s", std::strerror(errno));
        return kExitActionFailed;
    }
    quitRead_ = ends[0];
    quitWrite_ = ends[1];
    // SIGINT and SIGTERM end the session in order for its whole life; a host that closed its end
    // of the output makes a write fail, never ends the program.
    hold_.reset(new SignalHold(HeldSignals::InterruptAndTerminate));
    const IgnoredSignal brokenPipe(SIGPIPE);
    // The reader takes no signal: they reach this thread, whose waits they end.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread reader([this] {
        try {
            readInput();
        } catch (const std::exception&) {
            // Memory exhausted while reading: taken as the end of input.
            const std::lock_guard<std::mutex> lock(mutex_);
            endInput();
        }
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    takeDeferredSignals();

    for (;;) {
        Queued request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                lookForEnd();
                if (ending_ || !queue_.empty() || inputEnded_) {
                    break;
                }
                changed_.wait_for(lock, kIdleLook);
            }
            if (ending_ || queue_.empty()) {
                break;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        runRequest(request);
    }
    const char quit = 1;
    if (::write(quitWrite_, &quit, 1) < 0) {
        // The reader ends at its next look all the same.
    }
    reader.join();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        withdrawQueue();
    }
    close(quitRead_);
    close(quitWrite_);
    log.log(1, "Session ended");
    return kExitOk;
}

}  // namespace

bool namesJsonSession(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], "-json-session") == 0) {
            return true;
        }
    }
    return false;
}

int runJsonSession(int argc, const char* const* argv, RunEnvironment& env) {
    // A closed standard input is an empty one: held open on /dev/null, so that no descriptor the
    // session makes (its pipes) takes its number and is read as the host's input.
    if (env.inputDescriptor >= 0 && fcntl(env.inputDescriptor, F_GETFD) == -1 && errno == EBADF) {
        const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (none >= 0 && none != env.inputDescriptor) {
            dup2(none, env.inputDescriptor);
            close(none);
        }
    }
    Logger& log = Logger::instance();
    log.setConsole(&env.out);
    log.setConsoleEcho(false);
    log.setThreshold(2);
    CommandLineOptions options;
    if (!parseCommandLineHidingSecrets(argc, argv, env.processArguments, options, env.out)) {
        return kExitRefused;
    }
    log.setFailureConsole(env.err);
    if (!env.note.empty()) {
        log.log(0, "%s", env.note.c_str());
    }
    // -mock sends nothing, so it neither replays nor records.
    if (!options.mockMode && (!env.recordPath.empty() || !env.replayPath.empty())) {
        // A recording is of one run, its header of one request.
        log.log(0,
                "Refused: SRX_RECORD and SRX_REPLAY record or replay one run of one request; "
                "unset them for -json-session");
        return kExitRefused;
    }
    if (options.showVersion || options.listBridges || options.action != 0) {
        log.log(0, "Refused: -json-session takes its requests on standard input, no action");
        return kExitRefused;
    }
    LineSink sink(env.out, env.err);
    ErrorBuffer errorBuffer(sink);
    std::ostream err(&errorBuffer);
    // Standard error's stream flushes standard output's before it writes, and standard input's
    // before it reads: from the reader thread, outside the sink's lock. The sink flushes each line.
    std::ostream* const errTie = env.err != nullptr ? env.err->tie(nullptr) : nullptr;
    std::ostream* const inTie = env.in.tie(nullptr);
    log.setFailureConsole(env.err != nullptr ? &err : nullptr);
    Session session(argc, argv, env, sink, env.err != nullptr ? &err : nullptr);
    const int status = session.run();
    log.setFailureConsole(env.err);
    env.in.tie(inTie);
    if (env.err != nullptr) {
        env.err->tie(errTie);
    }
    return status;
}

}  // namespace srx
