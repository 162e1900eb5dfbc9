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

}  // namespace tessarel_core::detail
