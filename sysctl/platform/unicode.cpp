/*
 * Encodes code points as UTF-8, and UTF-16 by joining its surrogate pairs first.
 */
#include "platform/unicode.h"

void appendUtf8(std::string& text, std::uint32_t point) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | point >> 6);
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC.
        text += static_cast<char>(0xE0 | point >> 12);
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | point >> 18);
        text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

void appendUtf16(std::string& text, const std::uint16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t point = units[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            // The second half is used up; read again, it would add a U+FFFD.
            ++i;
        }
        // Joined pairs are at least 0x10000, so only unpaired halves are caught here.
        if (point >= 0xD800 && point < 0xE000) point = 0xFFFD;
        appendUtf8(text, point);
    }
}
