#include "messages/RequestFraming.h"

#include <cctype>

#include "util/Secret.h"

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
