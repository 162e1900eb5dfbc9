#include "visible_text.hpp"

#include <tessarel_core.hpp>

#include <cstddef>
#include <cstdint>

namespace {

void escape_byte(std::string& out, unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += '\\';
    out += 'x';
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that starts text at `at`, and its
// code point; 0 when the byte there starts none (stray continuation byte,
// overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t sequence_at(std::string_view text, std::size_t at, std::uint32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF) return 0;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    return length;
}

bool is_control(std::uint32_t code_point) {
    return code_point < 0x20 || code_point == 0x7F || code_point == 0x85 || code_point == 0x2028 ||
           code_point == 0x2029;
}

// The format characters (Unicode general category Cf, as of Unicode 15),
// as ranges of code points, in order. The marks that reorder or hide text
// (U+061C, U+200B–U+200F, U+202A–U+202E, U+2060–U+2064, U+2066–U+2069,
// U+FEFF) are among them.
struct CodeRange {
    std::uint32_t first, last;
};
constexpr CodeRange FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format(std::uint32_t code_point) {
    for (const CodeRange& range : FORMAT_CHARACTERS) {
        if (code_point < range.first) return false;
        if (code_point <= range.last) return true;
    }
    return false;
}

}  // namespace

std::string visible_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        std::uint32_t code_point = 0;
        const std::size_t length = sequence_at(utf8, at, code_point);
        if (length == 0) {
            escape_byte(out, static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        if (is_control(code_point) || is_format(code_point)) {
            for (std::size_t i = 0; i < length; ++i) escape_byte(out, static_cast<unsigned char>(utf8[at + i]));
        } else {
            out.append(utf8.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string visible_path(const std::filesystem::path& path) { return visible_text(tessarel_core::disp(path)); }
