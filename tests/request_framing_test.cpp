// How the program cuts its input into requests: -json-mode's one, ended by the line feed after
// a complete value, and what it says of what followed; a session's, one a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "messages/RequestFraming.h"

namespace srx {
namespace {

TEST(RequestFraming, OneRequestEndsAfterItsValue) {
    struct Case {
        const char* name;
        std::string input;
        bool fits;
        std::string request;
        bool more;  // what followed is more than white space
    };
    const std::string body = "{\"cmd\":\"status_get\"}";
    const std::string longest = "{\"cmd\":\"status_get\"" + std::string(8191 - 21, ' ') + "}";
    const Case cases[] = {
        {"over two lines", "{\"cmd\":\n\"status_get\"}\n", true, "{\"cmd\":\n\"status_get\"}",
         false},
        {"a second request after it", body + "\n" + body + "\n", true, body, true},
        {"white space after it", body + "\n \n\t", true, body, false},
        {"a zero byte ends it", body + std::string("\0x", 2), true, body, true},
        {"the end of input ends it", body, true, body, false},
        {"a blank line before it", "\n" + body + "\n", true, "\n" + body, false},
        {"8191 bytes and its line feed", longest + "\n", true, longest, false},
        {"8192 bytes", std::string(8192, ' '), false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        std::string text;
        EXPECT_EQ(readRequestText(in, -1, 8192, text), c.fits);
        if (c.fits) {
            EXPECT_EQ(text, c.request);
            EXPECT_EQ(moreInputWaiting(in, -1), c.more);
        }
    }
}

TEST(RequestFraming, AValueCutShortIsUnfinished) {
    EXPECT_TRUE(unfinishedJson(""));
    EXPECT_TRUE(unfinishedJson("  "));
    EXPECT_TRUE(unfinishedJson("{\"cmd\":"));
    EXPECT_FALSE(unfinishedJson("{\"cmd\":\"x\"}"));
    EXPECT_FALSE(unfinishedJson("{\"cmd\" x"));          // wrong, not short
    EXPECT_FALSE(unfinishedJson(std::string(70, '[')));  // too deep to be a request
}

// A session's requests, one a line.
TEST(RequestLineFramer, CutsLinesAndRefusesOversizeOnes) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> events;  // "!" for a refused line
    };
    const std::string longest(8191, 'x');
    const Case cases[] = {
        {"lines", "a\nb\n", {"a", "b"}},
        {"zero byte ends one", std::string("a\0b\n", 4), {"a", "b"}},
        {"blank lines are none", "\n  \n\t\na\n", {"a"}},
        {"the last without its line feed", "a\nb", {"a", "b"}},
        {"8191 bytes", longest + "\n", {longest}},
        {"8192 bytes, skipped to its end", longest + "yy\nnext\n", {"!", "next"}},
        {"oversize to the end of input", longest + "yy", {"!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLineFramer framer(8191);
        std::vector<std::string> events;
        const RequestLineFramer::Found found = [&](RequestLineFramer::Event e, std::string& t) {
            events.push_back(e == RequestLineFramer::Event::Oversize ? "!" : t);
        };
        // Fed in pieces, as a pipe delivers it.
        for (size_t i = 0; i < c.input.size(); i += 1000) {
            framer.feed(c.input.data() + i, std::min<size_t>(1000, c.input.size() - i), found);
        }
        framer.finish(found);
        EXPECT_EQ(events, c.events);
    }
}

}  // namespace
}  // namespace srx
