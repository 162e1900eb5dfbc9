#include "wtf8.hpp"

namespace tessarel_core::detail {

namespace {

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// A surrogate spelt in three bytes: ED A0..BF xx.
bool is_surrogate_at(std::string_view text, std::size_t at) noexcept {
    return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
           static_cast<unsigned char>(text[at + 1]) >= 0xA0 &&
           is_continuation(static_cast<unsigned char>(text[at + 2]));
}

}  // namespace

Wtf8Step wtf8_step(std::string_view text, std::size_t at) noexcept {
    Wtf8Step step;
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    // The range the second byte must lie in: it rules out overlong forms and
    // code points beyond U+10FFFF. Surrogates (ED A0..BF) are allowed.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        step.point = lead;
        step.length = 1;
        return step;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return step;  // a continuation byte or a byte no sequence begins with
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) {
            step.invalid = i;
            return step;
        }
        const auto byte = static_cast<unsigned char>(text[at + i]);
        const bool fits = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
        if (!fits) {
            step.invalid = i;
            return step;
        }
        point = (point << 6) | (byte & 0x3F);
    }
    step.point = point;
    step.length = length;
    return step;
}

std::string display_text(std::string_view text) {
    if (text.find('\xED') == std::string_view::npos) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_surrogate_at(text, at)) {
            result += "\xEF\xBF\xBD";
            at += 3;
        } else {
            result.push_back(text[at++]);
        }
    }
    return result;
}

}  // namespace tessarel_core::detail
