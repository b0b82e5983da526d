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

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong form, no
// surrogate, nothing above U+10FFFF) with its code point, or 0 when the byte there starts none.
size_t utf8Sequence(const std::string& text, size_t at, uint32_t& codePoint);

}  // namespace srx
