#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

namespace srx {

// -json-mode's one request. Whether text could still become a JSON value: it is empty or blank,
// or it is cut short.
bool unfinishedJson(const std::string& text);
// The request: up to the line feed that follows a complete JSON value, a zero byte, or the end of
// input, whichever comes first. False when bufferSize - 1 bytes came without an end. With the
// stream's descriptor (else -1), a signal that comes while the request is awaited ends the run.
bool readRequestText(std::istream& in, int descriptor, size_t bufferSize, std::string& text);
// Whether anything but white space came after it, without waiting: in the stream, then in the
// descriptor's pipe.
bool moreInputWaiting(std::istream& in, int descriptor);

// A session's input cut into requests: one a line, ended by a line feed or a zero byte. A line
// of more than maxBytes (its end not counted) is refused at once and its bytes up to its end are
// skipped; a blank line is no request.
class RequestLineFramer {
  public:
    enum class Event { Line, Oversize };
    // The line's text may be moved from; whatever is left of it is wiped (it may hold passwords).
    using Found = std::function<void(Event, std::string&)>;

    explicit RequestLineFramer(size_t maxBytes);
    ~RequestLineFramer();
    RequestLineFramer(const RequestLineFramer&) = delete;
    RequestLineFramer& operator=(const RequestLineFramer&) = delete;

    void feed(const char* data, size_t length, const Found& found);
    // The end of input: a last line without its line feed is one too.
    void finish(const Found& found);

  private:
    void endLine(const Found& found);
    size_t maxBytes_;
    std::string line_;
    bool skipping_ = false;
};

}  // namespace srx
