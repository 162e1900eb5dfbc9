// Roots held for a run: opened once, checked against what the analysis saw,
// and asked, when a file fails, whether they still answer.
#include "tessarel_core.hpp"

#include "beneath.hpp"
#include "sys_error.hpp"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessarel_core {

namespace detail {

namespace {

// Error category for root failures; message() gives ROOT_CHANGED_REASON for CHANGED and
// ROOT_GONE_REASON for any other value.
class RootCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "tessarel-root"; }
    std::string message(int value) const override {
        return std::string(value == CHANGED ? ROOT_CHANGED_REASON : ROOT_GONE_REASON);
    }

    static constexpr int CHANGED = 1;
    static constexpr int GONE = 2;
};

// One static instance, so codes made on different calls share a category and compare equal, as
// is_disk_gone_error needs.
const RootCategory& root_category() {
    static const RootCategory category;
    return category;
}

}  // namespace

std::error_code root_changed_error() { return {RootCategory::CHANGED, root_category()}; }

std::error_code root_gone_error() { return {RootCategory::GONE, root_category()}; }

}  // namespace detail

// Throws when the held folder's identity cannot be read, or when `expected` is given and differs
// (root_changed_error); path_ is set only once both checks pass.
HeldRoot HeldRoot::open(const fs::path& path, const std::optional<FileIdentity>& expected) {
    HeldRoot root;
    root.folder_ = std::make_shared<const detail::BeneathDir>(detail::BeneathDir::open(path, fs::path()));
    if (const std::error_code error = root.folder_->identity(root.identity_))
        detail::throw_fs_error("cannot open folder", path, error);
    if (expected && *expected != root.identity_)
        detail::throw_fs_error("cannot open folder", path, detail::root_changed_error());
    root.path_ = path;
    return root;
}

// An empty relative path means `path` is not below the anchor and is refused; "." is the anchor
// itself, so no folders are made. Otherwise missing folders are created and returned, then opened
// through the anchor's handle.
std::pair<HeldRoot, std::vector<fs::path>> HeldRoot::below(const HeldRoot& anchor, const fs::path& path) {
    const fs::path relative = detail::relative_below(path, anchor.path());
    if (relative.empty())
        detail::throw_fs_error("hors de la destination", path, std::make_error_code(std::errc::invalid_argument));
    std::vector<fs::path> made;
    if (relative != ".") made = create_destination_dirs(anchor, path);
    HeldRoot root;
    root.folder_ = std::make_shared<const detail::BeneathDir>(detail::BeneathDir::open(anchor, relative));
    if (const std::error_code error = root.folder_->identity(root.identity_))
        detail::throw_fs_error("cannot open folder", path, error);
    root.path_ = path;
    return {std::move(root), std::move(made)};
}

// Compares the held handle's identity with what the path leads to now; a path that no longer
// resolves or leads elsewhere gives root_gone_error.
std::error_code HeldRoot::check() const noexcept {
    if (!folder_) return std::make_error_code(std::errc::bad_file_descriptor);
    FileIdentity held;
    if (const std::error_code error = folder_->identity(held)) return error;
    // The path asked afresh: a lazy unmount leaves the handle working and
    // the path leading to the bare mount point below.
    const std::optional<FileIdentity> now = file_identity(path_);
    if (!now || *now != held) return detail::root_gone_error();
    return {};
}

bool is_disk_gone_error(const std::error_code& error) noexcept {
    if (error == detail::root_gone_error()) return true;
    if (error == std::errc::io_error || error == std::errc::no_such_device || error == std::errc::not_connected ||
        error == std::errc::no_such_device_or_address)
        return true;
    // Past the portable checks, only system codes are matched, so root_changed_error counts as not
    // gone.
    if (error.category() != std::system_category()) return false;
#ifdef _WIN32
    switch (error.value()) {
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_NETNAME_DELETED:
        case ERROR_BAD_NETPATH:
        case ERROR_NETWORK_UNREACHABLE:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_IO_DEVICE:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
#else
    // Stale remote handle or a shut-down transport.
    return error.value() == ESTALE || error.value() == ESHUTDOWN;
#endif
}

}  // namespace tessarel_core
