#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace srx {

// Text the program did not write itself (from the controller, a file, a request, a recording) as
// a terminal, a log or a file of lines may show it: every control character (C0 but the tab,
// DEL, C1) is written as an escape (\x1b, \x7f, \u009b) and every byte that is not part of UTF-8
// as \xNN, so that it can neither drive a terminal nor break or forge a line; everything else
// stays as it is.
std::string visibleText(const std::string& text);

// The code points beyond ASCII that a terminal or a viewer may take as a command or a line break
// though they are valid UTF-8: the C1 controls and the line and paragraph separators. Shown as
// \u escapes (\u009b), in text and in JSON alike.
bool drivesTerminal(uint32_t codePoint);

// The \u escape of a code point of the Basic Multilingual Plane ("\u009b").
std::string unicodeEscape(uint32_t codePoint);

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF) with its code point, or 0 when the byte there starts none.
size_t utf8Sequence(const std::string& text, size_t at, uint32_t& codePoint);

}  // namespace srx
