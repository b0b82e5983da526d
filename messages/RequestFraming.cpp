#include "messages/RequestFraming.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "util/JsonText.h"
#include "util/Secret.h"
#include "util/SignalHold.h"

namespace srx {

namespace {

bool blank(const std::string& text) {
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Whether text could still become a JSON value: it is empty or blank, or it is cut short.
bool unfinishedJson(const std::string& text) {
    // Too deep to be a request, whatever follows: refused as it stands.
    if (!jsonDepthWithin(text)) {
        return false;
    }
    try {
        const nlohmann::json value = nlohmann::json::parse(text);
        return value.is_discarded();
    } catch (const nlohmann::json::parse_error& error) {
        // The parser stopped at the end of the text, not at a wrong character.
        return error.byte > text.size();
    } catch (const nlohmann::json::exception&) {
        // A number too large for any type: complete, and wrong; the request is refused later.
        return false;
    }
}

// One request: up to the line feed that follows a complete JSON value, a zero byte, or the end
// of input, whichever comes first, so that a host that keeps its pipe open gets its reply.
// False when more than bufferSize - 1 bytes came without an end. With the stream's
// descriptor, a signal that comes while the request is awaited ends the run as usual; one that
// comes once it is there is taken in later, with the reply.
bool readRequestText(std::istream& in, int descriptor, size_t bufferSize, std::string& text) {
    text.clear();
    // Never moved while it grows, so that no copy of a password is left in freed memory.
    text.reserve(bufferSize);
    char c = 0;
    for (;;) {
        // Nothing buffered and nothing known to be there: wait where a signal may end the run.
        if (descriptor >= 0 && in.rdbuf() != nullptr && in.rdbuf()->in_avail() == 0) {
            waitReadable(descriptor);
        }
        if (!in.get(c)) {
            break;
        }
        if (c == '\0') {
            return true;
        }
        // The line feed that ends a request ends it as a zero byte does: it is not part of the
        // 8191 bytes the request may have.
        if (c == '\n' && !text.empty() && !unfinishedJson(text)) {
            return true;
        }
        text.push_back(c);
        if (text.size() >= bufferSize) {
            return false;
        }
    }
    return true;
}

// Whether anything but white space came after the request, without waiting for more: what the
// stream holds, then what its pipe holds now.
bool moreInputWaiting(std::istream& in, int descriptor) {
    std::streambuf* buffer = in.rdbuf();
    while (buffer != nullptr && buffer->in_avail() > 0) {
        const int c = buffer->sbumpc();
        if (!std::isspace(c) && c != '\0') {
            return true;
        }
    }
    if (descriptor < 0) {
        return false;
    }
    pollfd ready{descriptor, POLLIN, 0};
    char c = 0;
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0 &&
           read(descriptor, &c, 1) == 1) {
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '\0') {
            return true;
        }
    }
    return false;
}

RequestLineFramer::RequestLineFramer(size_t maxBytes) : maxBytes_(maxBytes) {
    // Never moved while it grows, so that no copy of a password is left in freed memory.
    line_.reserve(maxBytes_ + 1);
}

RequestLineFramer::~RequestLineFramer() {
    wipeSecret(line_);
}

void RequestLineFramer::feed(const char* data, size_t length, const Found& found) {
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\0') {
            if (skipping_) {
                skipping_ = false;
            } else {
                endLine(found);
            }
            continue;
        }
        if (skipping_) {
            continue;
        }
        line_.push_back(c);
        if (line_.size() > maxBytes_) {
            // Refused now, not at its end, which may never come.
            wipeSecret(line_);
            line_.clear();
            skipping_ = true;
            std::string none;
            found(Event::Oversize, none);
        }
    }
}

void RequestLineFramer::finish(const Found& found) {
    if (!skipping_) {
        endLine(found);
    }
    skipping_ = false;
}

void RequestLineFramer::endLine(const Found& found) {
    if (!blank(line_)) {
        found(Event::Line, line_);
    }
    wipeSecret(line_);
    line_.clear();
    if (line_.capacity() < maxBytes_ + 1) {
        line_.reserve(maxBytes_ + 1);
    }
}

}  // namespace srx
