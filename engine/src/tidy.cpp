// The mirror tidy-up and the forcing of a folder to disk.
#include "tessarel_core.hpp"

#include "file_io.hpp"

namespace tessarel_core {

void remove_empty_dirs(const fs::path& dst_root, const RelPathSet& keep_relative_dirs) {
    // Bottom-up, so that a chain of folders holding only empty folders goes in
    // one call; the root is only ever a parent, never a candidate.
    detail::walk_bottom_up(
        dst_root, [&](const fs::path& folder, const fs::path& relative, const std::vector<fs::path>& subfolders) {
            for (const fs::path& name : subfolders) {
                if (keep_relative_dirs.contains(relative.empty() ? name : relative / name)) continue;
                // Not empty, refused or already gone: the folder simply stays.
                (void)detail::remove_empty_directory(folder / name);
            }
        });
}

void sync_folder(const fs::path& folder) { detail::sync_directory(folder); }

}  // namespace tessarel_core
