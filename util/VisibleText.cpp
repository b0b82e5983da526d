/*
 * Finds, or spells out as escapes, the characters of a text that could steer a terminal instead of
 * being shown. The test and the rewriting walk the bytes alike: ASCII is judged on the byte
 * itself, anything else goes through one strict UTF-8 decoder and then one list of code points.
 * They differ on a tab, which holdsControl reports and visibleText keeps.
 */
#include "util/VisibleText.h"

#include <cstdio>

namespace srx {

namespace {

void escapeByte(std::string& out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

}  // namespace

// ASCII controls are not covered: callers test those on the byte, before decoding.
bool drivesTerminal(uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
           codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

bool holdsControl(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = utf8Sequence(text, i, codePoint);
        if (length == 0 || drivesTerminal(codePoint)) {
            return true;
        }
        i += length;
    }
    return false;
}

// Four digits are enough for what drivesTerminal accepts, which ends at 0x2069.
std::string unicodeEscape(uint32_t codePoint) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(codePoint & 0xFFFF));
    return escaped;
}

// Needs at < text.size(). After a return of 0, codePoint may hold a partial value and means
// nothing. The bytes E2 80 AE give 0x2, then 0x80, then 0x202E, with length 3.
size_t utf8Sequence(const std::string& text, size_t at, uint32_t& codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below its min of 0x800,
    // and F4 90 80 80 to 0x110000.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::string visibleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A tab moves along the line and no further: the program's own lines hold some.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            escapeByte(out, c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = utf8Sequence(text, i, codePoint);
        // Only the lead byte is escaped, so a broken sequence does not swallow what follows it: E2
        // 41 becomes \xe2 and then A.
        if (length == 0) {
            escapeByte(out, c);
            ++i;
            continue;
        }
        if (drivesTerminal(codePoint)) {
            out += unicodeEscape(codePoint);
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

}  // namespace srx
