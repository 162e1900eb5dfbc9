// The POSIX side of the path forms: a path's text is its own bytes.
#include "paths_detail.hpp"

namespace tessarel_core::detail {

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path text_path(std::string_view text) { return std::filesystem::path(text); }

}  // namespace tessarel_core::detail
