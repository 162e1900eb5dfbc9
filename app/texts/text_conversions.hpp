// Conversions between Qt texts, UTF-8 texts and file-system paths.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

inline QString to_qstring(std::string_view utf8) {
    // The length is passed explicitly, so a view that is not null-terminated, or one that holds a
    // NUL byte, converts whole.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline QString to_qstring(const std::string& utf8) { return to_qstring(std::string_view(utf8)); }

inline QString to_qstring(const char* utf8) { return QString::fromUtf8(utf8); }

// Uses the native form: the wide string on Windows; on other systems the native bytes, read as
// UTF-8.
inline QString path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QString::fromStdString(path.native());
#endif
}

inline std::filesystem::path to_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    // On other systems the path holds the UTF-8 bytes of text.
    return std::filesystem::path(text.toStdString());
#endif
}

inline std::string to_utf8(const QString& text) { return text.toStdString(); }
