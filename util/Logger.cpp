#include "util/Logger.h"

#include <cstdarg>
#include <cstring>
#include <iostream>
#include <vector>

#include "util/Clock.h"
#include "util/VisibleText.h"

namespace srx {

namespace {

std::string formatMessage(const char* format, va_list args) {
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// Back to the start of the terminal line, which is then erased (ANSI "erase in line").
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

Logger::Logger() : console_(&std::cout) {}

Logger& Logger::instance() {
    static Logger* logger = new Logger();  // never destroyed: usable until the process ends
    return *logger;
}

void Logger::setConsole(std::ostream* console) {
    std::lock_guard<std::mutex> lock(mutex_);
    console_ = console != nullptr ? console : &std::cout;
}

void Logger::setFilePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    filePath_ = path;
    fileOn_ = !path.empty();
}

void Logger::reset() {
    setFilePath(std::string());
    std::lock_guard<std::mutex> lock(mutex_);
    console_ = &std::cout;
    consoleEcho_ = false;
    failureConsole_ = nullptr;
    statusLine_.clear();
    threshold_ = 1;
    rotationCallback_ = nullptr;
    sizeLimit_ = 0xFFFFFFFFull;
    overwriteOnOpen_ = true;
}

int Logger::log(int level, const char* format, ...) {
    if (level == 0) {
        ++failureLines_;
    }
    // Nothing formatted when the line goes nowhere (JSON mode): a firmware update logs several
    // lines per 6 ms block.
    std::ostream* const failureConsole = failureConsole_;
    const bool toFailureConsole = level == 0 && !consoleEcho_ && failureConsole != nullptr;
    if (level > threshold_ || (!consoleEcho_ && !fileOn_ && !toFailureConsole)) {
        return 0;
    }
    // The tick is read before the lock so that waiting for the lock does not age the stamp.
    const std::string prefix =
        "[Time " + std::to_string(static_cast<int64_t>(Clock::instance().milliseconds())) + "] - ";

    va_list args;
    va_start(args, format);
    std::string message = formatMessage(format, args);
    va_end(args);
    // The program's own lines hold no control character but the line feed one format ends with;
    // what a line carries from outside (a PC name, a member name, a recording's header) must not
    // drive the terminal, nor forge a line of its own.
    const bool endsLine = !message.empty() && message.back() == '\n';
    if (endsLine) {
        message.pop_back();
    }
    const std::string line = prefix + visibleText(message) + (endsLine ? "\n" : "") + "\n\r";

    std::lock_guard<std::mutex> lock(mutex_);
    if (consoleEcho_) {
        // A line written while a status line stands takes its place, and the status line is
        // drawn again below it.
        const std::string shown = statusLine_.empty() ? line : kClearLine + line + statusLine_;
        console_->write(shown.data(), static_cast<std::streamsize>(shown.size()));
        console_->flush();
    }
    if (toFailureConsole) {
        failureConsole->write(line.data(), static_cast<std::streamsize>(line.size()));
        failureConsole->flush();
    }
    if (!filePath_.empty()) {
        writeFile(line);
    }
    return static_cast<int>(line.size());
}

void Logger::setStatusLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusLine_ = text;
    const std::string shown = kClearLine + text;
    console_->write(shown.data(), static_cast<std::streamsize>(shown.size()));
    console_->flush();
}

void Logger::clearStatusLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (statusLine_.empty()) {
        return;
    }
    statusLine_.clear();
    console_->write(kClearLine, static_cast<std::streamsize>(std::strlen(kClearLine)));
    console_->flush();
}

void Logger::writeFile(const std::string& line) {
    if (file_ == nullptr) {
        file_ = std::fopen(filePath_.c_str(), overwriteOnOpen_ ? "w+" : "a+");
        if (file_ == nullptr) {
            return;  // retried on the next line
        }
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    const long position = std::ftell(file_);
    if (position >= 0 && static_cast<uint64_t>(position) > sizeLimit_) {
        std::fclose(file_);
        if (rotationCallback_ != nullptr) {
            rotationCallback_->onRotate(filePath_);
        }
        file_ = std::fopen(filePath_.c_str(), "w+");
    }
}

}  // namespace srx
