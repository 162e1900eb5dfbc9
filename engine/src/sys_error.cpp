#include "sys_error.hpp"

#include <string>

namespace tessarel_core::detail {

void throw_fs_error(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::system_category()));
}

void throw_fs_error(const char* what, const std::filesystem::path& path, std::error_code code) {
    throw std::filesystem::filesystem_error(what, path, code);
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
