#include "name_case.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace tessarel_core::detail {

namespace {

// A locale whose character classes know every letter, whatever the
// program's own locale: C.UTF-8, which every current C library carries.
// Null when the system has none.
locale_t unicode_locale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// The next code point of UTF-8 text from `at`, advancing it; a byte that
// starts no well-formed sequence is returned alone, with the flag down.
char32_t next_code_point(std::string_view text, std::size_t& at, bool& valid) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    valid = length != 0 && at + length <= text.size();
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; valid && i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) valid = false;
        code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
        ++at;
        return lead;
    }
    at += length;
    return code;
}

void append_utf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Upper case, then lower: letters whose two cases do not map back to each
// other (ı and I, ſ and S, the Kelvin sign and K) end up together.
char32_t folded_code_point(char32_t code) {
    if (code < 0x80) return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code;
    const locale_t locale = unicode_locale();
    if (locale == static_cast<locale_t>(nullptr)) {
        // Without the system's tables, the Latin-1 letters (À to Þ but ×).
        return code >= 0xC0 && code <= 0xDE && code != 0xD7 ? code + 0x20 : code;
    }
    const auto wide = static_cast<wint_t>(code);
    return static_cast<char32_t>(::towlower_l(::towupper_l(wide, locale), locale));
}

}  // namespace

std::string_view case_folded(std::string_view name, std::string&) { return name; }

std::string_view fold_case(std::string_view name, std::string& scratch) {
    std::size_t at = 0;
    // Most names are ASCII and many have no capital at all: nothing to copy.
    while (at < name.size()) {
        const auto c = static_cast<unsigned char>(name[at]);
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) break;
        ++at;
    }
    if (at == name.size()) return name;
    scratch.assign(name.substr(0, at));
    while (at < name.size()) {
        const std::size_t start = at;
        bool valid = true;
        const char32_t code = next_code_point(name, at, valid);
        if (!valid) {
            scratch.append(name.substr(start, at - start));
        } else {
            append_utf8(folded_code_point(code), scratch);
        }
    }
    return scratch;
}

std::string lower_cased(std::string_view text) {
    std::string result(text);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto c = static_cast<unsigned char>(result[i]);
        if (c >= 'A' && c <= 'Z') {
            result[i] = static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < result.size()) {
            const auto next = static_cast<unsigned char>(result[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97) result[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return result;
}

}  // namespace tessarel_core::detail
