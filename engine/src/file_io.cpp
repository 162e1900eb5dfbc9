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
    std::string message(int value) const override {
        return std::string(value == SOURCE_CHANGED ? SOURCE_CHANGED_REASON : SPECIAL_FILE_REASON);
    }

    static constexpr int SPECIAL_FILE = 1;
    static constexpr int SOURCE_CHANGED = 2;
};

const EngineCategory& engine_category() {
    static const EngineCategory category;
    return category;
}

}  // namespace

std::error_code special_file_error() { return {EngineCategory::SPECIAL_FILE, engine_category()}; }

std::error_code source_changed_error() { return {EngineCategory::SOURCE_CHANGED, engine_category()}; }

}  // namespace tessarel_core::detail
