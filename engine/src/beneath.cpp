// What the confined folder operations share on every platform: the relative
// path of a planned item, and the public destination operations built on
// BeneathDir.
#include "beneath.hpp"

#include "paths_detail.hpp"
#include "sys_error.hpp"
#include "tessarel_core.hpp"
#include "walk.hpp"

#include <cerrno>

namespace tessarel_core {

namespace detail {

namespace {

bool is_separator(fs::path::value_type c) noexcept {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == '/';
#endif
}

}  // namespace

fs::path relative_below(const fs::path& path, const fs::path& root) {
    // On the texts: the plan's paths are the root's text joined with relative
    // paths, and the extended-length form of Windows ("\\?\") is no form
    // that the lexical operations of fs::path take apart reliably.
    const fs::path::string_type& text = path.native();
    fs::path::string_type base = root.native();
    while (base.size() > 1 && is_separator(base.back()) && !is_separator(base[base.size() - 2])) base.pop_back();
    // The root as the platform compares it: a destination retyped in another
    // letter case on Windows is the same destination.
    if (base.empty() || text.size() < base.size() || !same_root_text(text.data(), base.data(), base.size())) return {};
    std::size_t at = base.size();
    if (at < text.size() && !is_separator(base.back())) {
        if (!is_separator(text[at])) return {};
    }
    while (at < text.size() && is_separator(text[at])) ++at;
    if (at == text.size()) return ".";
    const fs::path relative(text.substr(at));
    for (const fs::path& part : relative) {
        if (part == "..") return {};
    }
    return relative;
}

namespace {

// The relative path of `path`, refused with EINVAL when it lies outside
// `root` or is the root itself.
fs::path relative_or_throw(const fs::path& path, const fs::path& root) {
    fs::path relative = relative_below(path, root);
    if (relative.empty() || relative == ".")
        throw_fs_error("hors de la destination", path, std::make_error_code(std::errc::invalid_argument));
    return relative;
}

}  // namespace

}  // namespace detail

void remove_destination_file(const fs::path& dst_root, const fs::path& path) {
    detail::relative_or_throw(path, dst_root);
    HeldRoot root;
    try {
        root = HeldRoot::open(dst_root);
    } catch (const fs::filesystem_error& failure) {
        detail::throw_fs_error("suppression", path, failure.code());
    }
    remove_destination_file(root, path);
}

void remove_destination_file(const HeldRoot& dst_root, const fs::path& path) {
    const fs::path relative = detail::relative_or_throw(path, dst_root.path());
    detail::BeneathDir folder;
    try {
        folder = detail::BeneathDir::open(dst_root, relative.parent_path());
    } catch (const fs::filesystem_error& failure) {
        // Named by the file, as every failure of its deletion.
        detail::throw_fs_error("suppression", path, failure.code());
    }
    if (const std::error_code error = folder.remove_file(detail::path_text(relative.filename())))
        detail::throw_fs_error("suppression", path, error);
}

std::vector<fs::path> create_destination_dirs(const fs::path& dst_root, const fs::path& path) {
    if (detail::relative_below(path, dst_root).empty())
        detail::throw_fs_error("hors de la destination", path, std::make_error_code(std::errc::invalid_argument));
    return create_destination_dirs(HeldRoot::open(dst_root), path);
}

std::vector<fs::path> create_destination_dirs(const HeldRoot& dst_root, const fs::path& path) {
    std::vector<fs::path> created;
    const fs::path relative = detail::relative_below(path, dst_root.path());
    if (relative.empty())
        detail::throw_fs_error("hors de la destination", path, std::make_error_code(std::errc::invalid_argument));
    detail::BeneathDir folder = detail::BeneathDir::open(dst_root, fs::path());
    fs::path at = dst_root.path();
    for (const fs::path& part : relative) {
        if (part == "." || part.empty()) continue;
        const std::string name = detail::path_text(part);
        at /= part;
        detail::BeneathDir child;
        std::error_code error = folder.open_child(name, child);
        if (error && detail::is_absent(error)) {
            error = folder.make_dir(name);
            if (!error) {
                created.push_back(at);
            } else if (error != std::errc::file_exists) {
                detail::throw_fs_error("création du dossier", at, error);
            }
            // Made now, or by someone else meanwhile: open what is there.
            error = folder.open_child(name, child);
        }
        if (error) detail::throw_fs_error("création du dossier", at, error);
        folder = std::move(child);
    }
    return created;
}

std::vector<fs::path> move_destination_entry(const HeldRoot& dst_root, const fs::path& path, const fs::path& kept) {
    const fs::path relative = detail::relative_or_throw(path, dst_root.path());
    const fs::path kept_relative = detail::relative_or_throw(kept, dst_root.path());
    detail::BeneathDir from;
    try {
        from = detail::BeneathDir::open(dst_root, relative.parent_path());
    } catch (const fs::filesystem_error& failure) {
        detail::throw_fs_error("conservation", path, failure.code());
    }
    // Nothing there, nothing to keep: no folder of versions is made for it.
    // A folder found where a file was planned is nobody's decision to move:
    // it stays, as a deletion leaves it.
    const std::string name = detail::path_text(relative.filename());
    bool folder = false;
    if (const std::error_code error = from.find_entry(name, folder)) detail::throw_fs_error("conservation", path, error);
    if (folder) detail::throw_fs_error("conservation", path, std::make_error_code(std::errc::is_a_directory));
    std::vector<fs::path> made;
    detail::BeneathDir into;
    try {
        made = create_destination_dirs(dst_root, kept.parent_path());
        into = detail::BeneathDir::open(dst_root, kept_relative.parent_path());
    } catch (const fs::filesystem_error& failure) {
        detail::throw_fs_error("conservation", path, failure.code());
    }
    if (const std::error_code error = from.move_entry(name, into, detail::path_text(kept_relative.filename())))
        detail::throw_fs_error("conservation", path, error);
    return made;
}

namespace {

// Removes everything in `folder`, then the folder `name` of `parent` itself,
// children first, never following a link (a link is removed itself).
void remove_tree_in(const detail::BeneathDir& parent, const std::string& name, const detail::BeneathDir& folder) {
    for (const std::string& entry : folder.non_folders()) {
        if (const std::error_code error = folder.remove_file(entry))
            detail::throw_fs_error("suppression", detail::join_name(folder.path(), entry), error);
    }
    for (const std::string& entry : folder.subfolders()) {
        detail::BeneathDir child;
        if (const std::error_code error = folder.open_child(entry, child))
            detail::throw_fs_error("suppression", detail::join_name(folder.path(), entry), error);
        remove_tree_in(folder, entry, child);
    }
    if (const std::error_code error = parent.remove_empty_dir(name))
        detail::throw_fs_error("suppression", folder.path(), error);
}

}  // namespace

std::vector<std::string> destination_subfolders(const HeldRoot& dst_root, const fs::path& path) {
    const fs::path relative = detail::relative_below(path, dst_root.path());
    if (relative.empty())
        detail::throw_fs_error("hors de la destination", path, std::make_error_code(std::errc::invalid_argument));
    return detail::BeneathDir::open(dst_root, relative).subfolders();
}

void remove_destination_tree(const HeldRoot& dst_root, const fs::path& path) {
    const fs::path relative = detail::relative_or_throw(path, dst_root.path());
    detail::BeneathDir parent;
    detail::BeneathDir folder;
    try {
        parent = detail::BeneathDir::open(dst_root, relative.parent_path());
    } catch (const fs::filesystem_error& failure) {
        detail::throw_fs_error("suppression", path, failure.code());
    }
    const std::string name = detail::path_text(relative.filename());
    if (const std::error_code error = parent.open_child(name, folder)) detail::throw_fs_error("suppression", path, error);
    remove_tree_in(parent, name, folder);
}

namespace detail {

BeneathDir BeneathDir::open(const HeldRoot& root, const fs::path& relative) {
    if (!root.is_open())
        throw_fs_error("cannot open folder", root.path(), std::make_error_code(std::errc::bad_file_descriptor));
    return open(root.folder(), relative);
}

}  // namespace detail

}  // namespace tessarel_core
