// The platform-independent part of the file-I/O layer.
#include "file_io.hpp"

#include "sys_error.hpp"

#include <string>

namespace tessarel_core::detail {

namespace {

// Errors of the engine's own that the system has no code for.
class EngineCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "tessarel"; }
    std::string message(int) const override { return std::string(SPECIAL_FILE_REASON); }
};

}  // namespace

std::error_code special_file_error() {
    static const EngineCategory category;
    return {1, category};
}

#ifdef _WIN32
// copy_range_from never moves bytes on Windows, so nothing is read back.
std::size_t File::read_back(std::int64_t, void*, std::size_t) {
    throw fs::filesystem_error("lecture", path_, std::make_error_code(std::errc::function_not_supported));
}

// The batched forcing to disk of the POSIX layer, done here with what every
// layer has until the Windows layer gets its own: no file-system-wide pass,
// and FlushFileBuffers file after file.
bool sync_file_system(const fs::path&) noexcept { return false; }

std::vector<std::exception_ptr> sync_files(std::span<File* const> files) {
    std::vector<std::exception_ptr> failures(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            files[i]->sync();
        } catch (const fs::filesystem_error&) {
            failures[i] = std::current_exception();
        }
    }
    return failures;
}

std::vector<std::error_code> sync_directories(std::span<const fs::path> folders) {
    std::vector<std::error_code> errors(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        try {
            sync_directory(folders[i]);
        } catch (const fs::filesystem_error& failure) {
            errors[i] = failure.code();
        }
    }
    return errors;
}
#endif

}  // namespace tessarel_core::detail
