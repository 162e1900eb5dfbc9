/*
 * Turns outside UTF-8 text into a form where hidden characters show: valid characters pass
 * through, while each byte of an invalid sequence, a control character or a format character
 * becomes a four-character \xHH escape. visible_text walks the input one sequence at a time with
 * sequence_at, then decides per sequence with is_control and is_format. The Qt and path overloads
 * convert to and from UTF-8 around that core, and plain_tooltip wraps text as escaped HTML.
 */
#include "visible_text.hpp"

#include <tessarel_core.hpp>

#include "text_conversions.hpp"

#include <QChar>

#include <cstddef>
#include <cstdint>

namespace {

void escape_byte(std::string& out, unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += '\\';
    out += 'x';
    out += HEX[byte >> 4];
    // High nibble then low nibble, in uppercase: the byte 0x1B gives "\x1B".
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
    // The caller keeps at below the size, so this subtraction cannot wrap. A sequence cut short by
    // the end of the text is rejected here.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below the 0x800 minimum for three-byte forms, so it is
    // rejected and its bytes are escaped one at a time.
    if (code_point < minimum || code_point > 0x10FFFF) return 0;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
    return length;
}

bool is_control(std::uint32_t code_point) {
    return code_point < 0x20 || code_point == 0x7F || code_point == 0x85 || code_point == 0x2028 ||
           code_point == 0x2029;
}

// A format character (category Cf). The marks that reorder or hide text are
// named as well, so that they stay escaped whatever Unicode version Qt's own
// tables know.
bool is_format(std::uint32_t code_point) {
    if (code_point == 0x061C || (code_point >= 0x200B && code_point <= 0x200F) ||
        (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2060 && code_point <= 0x2064) ||
        (code_point >= 0x2066 && code_point <= 0x2069) || code_point == 0xFEFF) {
        return true;
    }
    return QChar::category(static_cast<char32_t>(code_point)) == QChar::Other_Format;
}

}  // namespace

std::string visible_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        std::uint32_t code_point = 0;
        const std::size_t length = sequence_at(utf8, at, code_point);
        if (length == 0) {
            // An invalid byte is escaped on its own and the scan resumes at the next byte, so one
            // bad byte never swallows the valid characters after it.
            escape_byte(out, static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        if (is_control(code_point) || is_format(code_point)) {
            // A valid character that must not show is escaped byte by byte: a tab becomes "\x09",
            // and a three-byte format mark becomes three escapes.
            for (std::size_t i = 0; i < length; ++i) escape_byte(out, static_cast<unsigned char>(utf8[at + i]));
        } else {
            out.append(utf8.substr(at, length));
        }
        at += length;
    }
    return out;
}

QString visible_text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return to_qstring(visible_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

std::string visible_path(const std::filesystem::path& path) { return visible_text(tessarel_core::disp(path)); }

QString visible_qtext(std::string_view utf8) { return to_qstring(visible_text(utf8)); }

QString plain_tooltip(const QString& text) {
    // An empty text stays empty rather than becoming an empty paragraph.
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
