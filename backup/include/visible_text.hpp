// The visible form of outside text: file and folder names, volume labels and
// models, system error messages and update-manifest values, before they are
// written into the log, the report, a message box or a label. Such text must
// never add a line, break one, or hide its own bytes. Pure functions; any
// thread.
//
// Rule: every byte that is not part of a valid UTF-8 sequence, every byte of a
// control character (U+0000 to U+001F, U+007F, U+0085, U+2028, U+2029), and
// every byte of a format character (Unicode category Cf: the direction marks,
// overrides and isolates, the zero-width characters, U+FEFF and the like),
// is written as a backslash, "x" and two upper-case hexadecimal digits: a
// newline is "\x0A", a carriage return "\x0D", the byte 0xFF "\xFF", U+2028
// "\xE2\x80\xA8", U+202E "\xE2\x80\xAE". A format character would
// otherwise hide itself or reorder what follows it: "\u202Efdp.x" shows as
// "x.pdf", and "a\u200B.pdf" as "a.pdf", while neither is the name of that
// file. Everything else is kept as it is, backslashes included: a
// backslash is no control character, it separates folders on Windows, and a
// name that itself holds "\x0A" still takes one line. The escaped form is for
// showing only: file operations always use the path's exact bytes.
#pragma once


#include <filesystem>
#include <string>
#include <string_view>

// The visible form of a UTF-8 (or not quite UTF-8) text.
std::string visible_text(std::string_view utf8);
// The readable form of a path (tessarel_core::disp), made visible.
std::string visible_path(const std::filesystem::path& path);
