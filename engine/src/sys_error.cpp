#include "sys_error.hpp"

#include "paths_detail.hpp"
#include "tessarel_core.hpp"
#include "wtf8.hpp"

#include <string>

namespace tessarel_core::detail {

namespace {

// filesystem_error writes its paths into its text as UTF-8, which a Windows
// name holding an unpaired surrogate has none of: building it would fail with
// another error that names no path. Such a path is carried in its displayed
// form, U+FFFD for the surrogate, which is all that error lines show of it.
std::filesystem::path reportable(const std::filesystem::path& path) {
    if constexpr (!IS_WINDOWS) return path;
    const std::string text = path_text(path);
    std::string shown = display_text(text);
    return shown == text ? path : text_path(shown);
}

}  // namespace

void throw_fs_error(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, reportable(path), std::error_code(code, std::system_category()));
}

void throw_fs_error(const char* what, const std::filesystem::path& path, std::error_code code) {
    throw std::filesystem::filesystem_error(what, reportable(path), code);
}

void throw_fs_error(const char* what, const std::filesystem::path& first, const std::filesystem::path& second,
                    std::error_code code) {
    throw std::filesystem::filesystem_error(what, reportable(first), reportable(second), code);
}
std::string failure_reason(const std::exception& failure) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        std::string message = system->code().message();
        if (!message.empty()) return message;
    }
    return failure.what();
}

std::string failure_reason(std::error_code code) {
    std::string message = code.message();
    if (!message.empty()) return message;
    return std::string(code.category().name()) + " " + std::to_string(code.value());
}

}  // namespace tessarel_core::detail
