// The mirror tidy-up and the forcing of a folder to disk.
#include "tessarel_core.hpp"

#include "beneath.hpp"
#include "file_io.hpp"
#include "paths_detail.hpp"
#include "sys_error.hpp"
#include "tree_walk.hpp"

#include <string>
#include <vector>

namespace tessarel_core {

void remove_empty_dirs(const fs::path& dst_root, const RelPathSet& keep_relative_dirs) {
    HeldRoot root;
    try {
        root = HeldRoot::open(dst_root);
    } catch (const fs::filesystem_error&) {
        return;
    }
    remove_empty_dirs(root, keep_relative_dirs);
}

void remove_empty_dirs(const HeldRoot& dst_root, const RelPathSet& keep_relative_dirs) {
    // Bottom-up, so that a chain of folders holding only empty folders goes in
    // one call; the root is only ever a parent, never a candidate. Each folder
    // is reached from the root without following a link, and a folder's
    // subfolders are removed relative to the folder itself: a folder swapped
    // for a link meanwhile leads nowhere. An explicit stack, one frame per
    // depth, so that a deep tree needs no deep recursion.
    struct Frame {
        detail::BeneathDir folder;
        fs::path relative;
        std::vector<std::string> subfolders;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    {
        Frame top;
        try {
            top.folder = detail::BeneathDir::open(dst_root, fs::path());
            top.subfolders = top.folder.subfolders();
            // The versions kept are the program's own: not entered, not removed.
            std::erase(top.subfolders, std::string(VERSIONS_FOLDER_NAME));
        } catch (const fs::filesystem_error&) {
            return;
        }
        top.relative = ".";
        stack.push_back(std::move(top));
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.subfolders.size()) {
            const std::string name = frame.subfolders[frame.next++];
            Frame child;
            child.relative = frame.relative == "." ? detail::text_path(name) : detail::join_name(frame.relative, name);
            // A folder that cannot be opened or listed (or is now a link) is
            // skipped, with all below it. Below a folder that gave its
            // descriptor back, the child is reached from the root again.
            try {
                if (frame.folder.is_open()) {
                    if (frame.folder.open_child(name, child.folder)) continue;
                } else {
                    child.folder = detail::BeneathDir::open(dst_root, child.relative);
                }
                child.subfolders = child.folder.subfolders();
            } catch (const fs::filesystem_error&) {
                continue;
            }
            // Deep folders give their descriptor back until their turn comes,
            // so a very deep tree cannot run the process out of them.
            if (stack.size() >= detail::KEEP_OPEN_DEPTH) child.folder.close();
            stack.push_back(std::move(child));
            continue;
        }
        if (!frame.folder.is_open()) {
            try {
                frame.folder = detail::BeneathDir::open(dst_root, frame.relative);
            } catch (const fs::filesystem_error&) {
                stack.pop_back();
                continue;
            }
        }
        for (const std::string& name : frame.subfolders) {
            const fs::path relative =
                frame.relative == "." ? detail::text_path(name) : detail::join_name(frame.relative, name);
            if (keep_relative_dirs.contains(relative)) continue;
            // Not empty, refused or already gone: the folder simply stays.
            (void)frame.folder.remove_empty_dir(name);
        }
        stack.pop_back();
    }
}

void sync_folder(const fs::path& folder) { detail::sync_directory(folder); }

void sync_folder(const HeldRoot& dst_root, const fs::path& folder) {
    const fs::path relative = detail::relative_below(folder, dst_root.path());
    if (relative.empty())
        detail::throw_fs_error("hors de la destination", folder, std::make_error_code(std::errc::invalid_argument));
    const detail::BeneathDir held = detail::BeneathDir::open(dst_root, relative);
    const detail::BeneathDir* pointers[] = {&held};
    const std::vector<std::error_code> errors = detail::sync_directories_in(pointers);
    if (!errors.empty() && errors.front()) detail::throw_fs_error("synchronisation du dossier", folder, errors.front());
}

}  // namespace tessarel_core
