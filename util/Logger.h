#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>

namespace srx {

// Told before the log file is restarted because it grew past its size limit.
class LogRotationCallback {
  public:
    virtual ~LogRotationCallback() = default;
    virtual void onRotate(const std::string& path) = 0;
};

// Process-wide diagnostic log: "[Time <tick>] - <message>\n\r" to the console and, when a path is
// set, to a file. Level 0 is for failures the user must see, level 1 for progress.
class Logger {
  public:
    static Logger& instance();

    int log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void setThreshold(int threshold) { threshold_ = threshold; }
    int threshold() const { return threshold_; }
    void setConsoleEcho(bool on) { consoleEcho_ = on; }
    bool consoleEcho() const { return consoleEcho_; }
    // The console stream; the program's standard output unless a test replaces it.
    void setConsole(std::ostream* console);
    std::ostream& console() { return *console_; }
    // Where level-0 lines go while the console echo is off (JSON mode: standard error, so that
    // standard output carries only JSON); null: nowhere.
    void setFailureConsole(std::ostream* console) { failureConsole_ = console; }

    // File sink; off while the path is empty. Closes a file opened for an earlier path.
    void setFilePath(const std::string& path);
    void setRotationCallback(LogRotationCallback* callback) { rotationCallback_ = callback; }
    void setSizeLimit(uint64_t limit) { sizeLimit_ = limit; }
    void setOverwriteOnOpen(bool overwrite) { overwriteOnOpen_ = overwrite; }

    // Back to the state of a fresh logger (console echo off, threshold 1, no file).
    void reset();

    // A status line on a terminal console: drawn in place (no line end), redrawn below every line
    // logged meanwhile, erased by clearStatusLine. The console must be a terminal.
    void setStatusLine(const std::string& text);
    void clearStatusLine();

    // How many level-0 lines were logged (shown or not): lets the run tell whether a failure has
    // already been explained to the user.
    uint64_t failureLines() const { return failureLines_; }

  private:
    Logger();
    void writeFile(const std::string& line);

    std::mutex mutex_;
    std::ostream* console_;
    // Read by log() before its lock, from any thread (a session's reader logs while a request's
    // run sets the log up): atomic.
    std::atomic<std::ostream*> failureConsole_{nullptr};
    std::atomic<bool> consoleEcho_{false};
    std::string filePath_;
    std::atomic<bool> fileOn_{false};  // filePath_ is set; read before the lock
    std::FILE* file_ = nullptr;
    std::atomic<int> threshold_{1};
    LogRotationCallback* rotationCallback_ = nullptr;
    uint64_t sizeLimit_ = 0xFFFFFFFFull;
    bool overwriteOnOpen_ = true;
    std::atomic<uint64_t> failureLines_{0};
    std::string statusLine_;
};

// Stands in for a secret in log lines and output: the value never appears, nor its length.
inline const char* maskSecret(const std::string& secret) {
    return secret.empty() ? "" : "********";
}

}  // namespace srx
