// Folders opened below a root without ever following a link.
//
// The destination of a backup is the folder the person chose, link or not;
// below it, nothing may lead a run elsewhere. A folder of the destination
// swapped for a symbolic link (or a junction) between the analysis and the
// archiving would otherwise take a deletion, a folder creation or a copy
// outside the destination. A BeneathDir is a folder reached from the root
// one component at a time, each refused when it is a link, and held open:
// every operation on it (creating a subfolder, deleting a file, removing an
// empty subfolder, and, for the copy, creating and renaming files) acts on
// that very folder, whatever happens meanwhile to the names above it.
//
// POSIX: a BeneathDir is a descriptor; the walk is openat(O_NOFOLLOW |
// O_DIRECTORY) from a descriptor on the root, and the operations are
// mkdirat, unlinkat and, for a copy, openat and renameat on native_handle().
// Windows: each folder of the chain is opened with FILE_FLAG_OPEN_REPARSE_POINT
// and refused when the handle shows a symbolic link or a junction; the
// handles of the whole chain stay open without FILE_SHARE_DELETE, so no
// folder of the chain can be renamed, deleted or replaced while the
// BeneathDir lives, and operations by the folder’s full path (extended_path())
// land in the folder that was checked. A copy places its files there by
// that path, with the same guarantee.
//
// Failures are thrown as std::filesystem::filesystem_error naming the path
// concerned, or returned as the system's error code where a caller expects
// them routinely; a link in the way fails like a folder that is not one
// (POSIX: ELOOP or ENOTDIR; Windows: ERROR_CANT_ACCESS_FILE).
//
// One thread at a time per BeneathDir; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tessarel_core {
struct FileIdentity;
class HeldRoot;
}  // namespace tessarel_core

namespace tessarel_core::detail {

class BeneathDir {
public:
    BeneathDir() noexcept = default;
    BeneathDir(BeneathDir&& other) noexcept;
    BeneathDir& operator=(BeneathDir&& other) noexcept;
    BeneathDir(const BeneathDir&) = delete;
    BeneathDir& operator=(const BeneathDir&) = delete;
    ~BeneathDir();

    // Opens `root` (following a link there: it is the folder that was
    // chosen), then each component of `relative` in turn, refusing links.
    // `relative` is empty or "." for the root itself, and never holds ".."
    // (refused with EINVAL). Throws filesystem_error naming the first folder
    // that could not be opened.
    static BeneathDir open(const std::filesystem::path& root, const std::filesystem::path& relative);
    // The same from a folder already open (a root held for a run): `root`
    // is opened once more, as it is, whatever its path leads to now.
    static BeneathDir open(const BeneathDir& root, const std::filesystem::path& relative);
    // The same from a held root.
    static BeneathDir open(const HeldRoot& root, const std::filesystem::path& relative);

    // Opens the subfolder `name` of this folder, refusing a link; returns
    // the error, `out` is then closed.
    std::error_code open_child(const std::string& name, BeneathDir& out) const;

    // Creates the subfolder `name`; an existing entry of that name gives
    // "file exists", whatever it is.
    std::error_code make_dir(const std::string& name) const noexcept;
    // Deletes the entry `name` when it is not a folder: a file, or a link
    // itself (never what it leads to). A folder, even empty, is refused with
    // "is a directory" and stays.
    std::error_code remove_file(const std::string& name) const noexcept;
    // Whether an entry `name` (any kind, a link itself) is there: nothing
    // when it is, "no such file" when it is not, else the system's error;
    // `folder` tells whether it is a folder (a link to one is not).
    std::error_code find_entry(const std::string& name, bool& folder) const noexcept;
    // Moves the entry `name` (a file, a link itself or a folder, as it is)
    // to the entry `new_name` of the folder `to`, on the same volume, in one
    // rename; an existing entry at the new name is never replaced ("file
    // exists"), and a move to another volume is refused, never copied.
    std::error_code move_entry(const std::string& name, const BeneathDir& to, const std::string& new_name) const noexcept;
    // Removes the subfolder `name` when it is empty; a link is not a folder
    // here and stays.
    std::error_code remove_empty_dir(const std::string& name) const noexcept;
    // The names of the subfolders, links to folders left out, in listing
    // order. Throws filesystem_error naming this folder.
    std::vector<std::string> subfolders() const;

    // The names of every other entry (files, links of any kind, whatever
    // they lead to, and anything else), in listing order. Throws
    // filesystem_error naming this folder.
    std::vector<std::string> non_folders() const;

    // The identity of the folder open (see FileIdentity), or the system's
    // error when it no longer answers.
    std::error_code identity(FileIdentity& out) const noexcept;

    bool is_open() const noexcept;
    void close() noexcept;
    // The folder's full path, in the form it was opened with.
    const std::filesystem::path& path() const noexcept { return path_; }

#ifdef _WIN32
    // The folder's extended-length path, for operations by name while the
    // chain is held.
    const std::wstring& extended_path() const noexcept { return wide_; }
#else
    // The descriptor, for openat, renameat and the like; owned by this object.
    int native_handle() const noexcept { return fd_; }
#endif

private:
    // The subfolders (links to folders left out), or every other entry.
    std::vector<std::string> listing(bool folders) const;
    // Opens each component of `relative` in turn below this folder.
    BeneathDir descend(const std::filesystem::path& relative) &&;

    std::filesystem::path path_;
#ifdef _WIN32
    struct Pin;
    std::shared_ptr<const Pin> pin_;
    std::wstring wide_;
#else
    int fd_ = -1;
#endif
};

// The path of `path` relative to `root` when it lies below it (lexically,
// without resolving anything), else an empty path. "." for the root itself.
std::filesystem::path relative_below(const std::filesystem::path& path, const std::filesystem::path& root);

// True when two root texts name one root by the platform's rules: exact on
// POSIX, letter case ignored on Windows (as the file system ignores it).
bool same_root_text(std::filesystem::path::string_type::const_pointer a,
                    std::filesystem::path::string_type::const_pointer b, std::size_t length) noexcept;

// The errors of a root held for a run: its path no longer leads to the
// folder that was analysed, or no longer to the folder held.
std::error_code root_changed_error();
std::error_code root_gone_error();

}  // namespace tessarel_core::detail
