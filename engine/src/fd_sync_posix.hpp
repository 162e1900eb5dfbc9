// The descriptor helpers that the POSIX file layer and its forcing to disk
// share: a File's handle as a descriptor, and fsync with its failure.
#pragma once

#include "sys_error.hpp"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace tessarel_core::detail {

namespace fs = std::filesystem;

inline int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

inline constexpr const char* SYNC_WHAT = "écriture sur le disque";

// fsync, retried when interrupted; returns 0 or the error number.
inline int fsync_fd(int fd) noexcept {
    while (::fsync(fd) != 0) {
        const int code = errno;
        if (code != EINTR) return code;
    }
    return 0;
}

inline std::exception_ptr sync_failure(const fs::path& path, int code) {
    return std::make_exception_ptr(
        fs::filesystem_error(SYNC_WHAT, path, std::error_code(code, std::system_category())));
}

}  // namespace tessarel_core::detail
