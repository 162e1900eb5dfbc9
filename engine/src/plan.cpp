// The full paths of the plan's items, made from their relative paths when a
// file is copied or shown.
#include "tessarel_core.hpp"

#include "paths_detail.hpp"

namespace tessarel_core {

fs::path join_relative(const fs::path& root, std::string_view relative) { return detail::join_name(root, relative); }

fs::path relative_path(std::string_view relative) { return detail::text_path(relative); }

fs::path AnalysisResult::source_of(const CopyItem& item) const { return join_relative(source_root, item.relative); }

fs::path AnalysisResult::destination_of(const CopyItem& item) const {
    return join_relative(destination_root, item.relative);
}

fs::path AnalysisResult::destination_of(const DeleteItem& item) const {
    return join_relative(destination_root, item.relative);
}

CopyTask AnalysisResult::task_of(const CopyItem& item) const {
    return {source_of(item), destination_of(item), item.size};
}

}  // namespace tessarel_core
