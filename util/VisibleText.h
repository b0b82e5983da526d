#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace srx {

// Text the program did not write itself (from the controller, a file, a request, a recording) as
// a terminal, a log or a file of lines may show it: every control character (C0 but the tab,
// DEL, C1, the bidirectional controls and the line separators) is written as an escape (\x1b,
// \x7f, \u009b, \u202e) and every byte that is not part of UTF-8 as \xNN, so that it can neither
// drive a terminal, break or forge a line nor reorder what is shown; everything else stays as
// it is.
std::string visibleText(const std::string& text);

// The code points beyond ASCII that a terminal or a viewer may take as a command, a line break
// or an order to show text in another order, though they are valid UTF-8: the C1 controls, the
// line and paragraph separators (U+2028, U+2029) and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069: "abc\u202e1gpj.exe" shows as "abcexe.jpg1").
// Shown as \u escapes (\u009b), in text and in JSON alike. The one rule of what is made visible.
bool drivesTerminal(uint32_t codePoint);

// Whether text holds a character that visibleText would not show as it is, or a tab: a C0
// control, DEL, a code point drivesTerminal names, or a byte that is not part of UTF-8. Input
// that is printed and signed under (a site's name, a PC name to store) is refused with one.
bool holdsControl(const std::string& text);

// The \u escape of a code point of the Basic Multilingual Plane ("\u009b").
std::string unicodeEscape(uint32_t codePoint);

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF) with its code point, or 0 when the byte there starts none.
size_t utf8Sequence(const std::string& text, size_t at, uint32_t& codePoint);

}  // namespace srx
