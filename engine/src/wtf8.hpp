// Windows names held losslessly in the engine's 8-bit texts. A Windows name
// is any sequence of UTF-16 units, unpaired surrogates included, which UTF-8
// cannot spell; WTF-8 can: it is UTF-8 in which an unpaired surrogate takes
// the 3-byte form a code point of its value would have. Valid UTF-16 gives
// plain UTF-8, and the way back restores the exact units, so such a file can
// be found, read and recreated under its own name.
//
// Only displayed texts replace the surrogates, by U+FFFD (display_text).
// Pure text, any platform, no allocation beyond the output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessarel_core::detail {

// Appends the WTF-8 form of UTF-16 `text` to `out`.
template <class Unit>
void append_wtf8(std::basic_string_view<Unit> text, std::string& out) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units");
    const auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
        if (unit < 0x80) {
            put(unit);
        } else if (unit < 0x800) {
            put(0xC0 | (unit >> 6));
            put(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                   static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
                   static_cast<std::uint16_t>(text[i + 1]) <= 0xDFFF) {
            const std::uint32_t low = static_cast<std::uint16_t>(text[++i]);
            const std::uint32_t point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            put(0xF0 | (point >> 18));
            put(0x80 | ((point >> 12) & 0x3F));
            put(0x80 | ((point >> 6) & 0x3F));
            put(0x80 | (point & 0x3F));
        } else {
            // Every other unit, an unpaired surrogate as well.
            put(0xE0 | (unit >> 12));
            put(0x80 | ((unit >> 6) & 0x3F));
            put(0x80 | (unit & 0x3F));
        }
    }
}

// The code point of the sequence at text[at], or of a surrogate spelt in
// three bytes, and its length; length 0 when the bytes there spell nothing
// (then one byte, or the valid start of a cut sequence, stands for U+FFFD).
struct Wtf8Step {
    std::uint32_t point = 0;
    std::size_t length = 0;
    std::size_t invalid = 1;  // bytes that U+FFFD replaces when length is 0
};
Wtf8Step wtf8_step(std::string_view text, std::size_t at) noexcept;

// Appends the UTF-16 units that WTF-8 `text` spells to `out`; bytes that
// spell nothing become U+FFFD.
template <class Unit>
void append_utf16(std::string_view text, std::basic_string<Unit>& out) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units");
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out.push_back(static_cast<Unit>(byte));
            ++at;
            continue;
        }
        const Wtf8Step step = wtf8_step(text, at);
        if (step.length == 0) {
            out.push_back(static_cast<Unit>(0xFFFD));
            at += step.invalid;
        } else if (step.point >= 0x10000) {
            out.push_back(static_cast<Unit>(0xD800 + ((step.point - 0x10000) >> 10)));
            out.push_back(static_cast<Unit>(0xDC00 + ((step.point - 0x10000) & 0x3FF)));
            at += step.length;
        } else {
            out.push_back(static_cast<Unit>(step.point));
            at += step.length;
        }
    }
}

// `text` with every surrogate spelt in three bytes replaced by U+FFFD, the
// form in which such a name is shown: valid UTF-8 for every other name.
std::string display_text(std::string_view text);

}  // namespace tessarel_core::detail
