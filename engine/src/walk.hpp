// The directory-walk part of the engine's platform layer: open a folder, list
// its entries with their kind, read the metadata of an entry relative to its
// folder. The POSIX implementation works relative to open folder handles
// (openat, getdents64, fstatat), so a walk resolves no full path per file and
// allocates nothing per entry once its buffers are warm.
//
// Every function blocks on the file system and may be called from any
// thread; a FolderHandle or Listing is used by one thread at a time.
// Failures to open or list are thrown as std::filesystem::filesystem_error
// naming the folder, with the system's error code; metadata reads, which a
// walk makes once per file and which fail routinely (a file absent from the
// destination), return the error code instead of throwing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessarel_core {
struct FileIdentity;
}

namespace tessarel_core::detail {

// What a listing tells of an entry, without reading its metadata.
enum class EntryKind : std::uint8_t {
    folder,   // a folder itself, not a link to one
    file,     // a regular file
    link,     // a symbolic link: what it points to needs a metadata read
    special,  // a FIFO, a socket or a device node
    unknown,  // the listing did not say: a metadata read without following links tells
};

// What a metadata read tells of an entry.
enum class FileType : std::uint8_t { regular, folder, link, special };

struct Metadata {
    FileType type = FileType::regular;
    std::int64_t size = 0;
    // Modification time in seconds since the epoch, at full precision
    // (nanoseconds where the file system keeps them).
    double mtime = 0.0;
    // Bytes the file takes on its device (less than its size for a sparse
    // file); -1 where the platform's read does not tell.
    std::int64_t allocated = -1;
};

// The entries of one folder ("." and ".." left out), in the order in which
// the platform listed them until sort_by_name. Names are UTF-8 and NUL-terminated. Reusing one
// Listing for many folders reuses its buffers.
class Listing {
public:
    std::size_t size() const noexcept { return entries_.size(); }
    std::string_view name(std::size_t index) const noexcept {
        return {names_.data() + entries_[index].offset, entries_[index].length};
    }
    // The same name as a NUL-terminated text, for FolderHandle calls.
    const char* c_name(std::size_t index) const noexcept { return names_.data() + entries_[index].offset; }
    EntryKind kind(std::size_t index) const noexcept { return entries_[index].kind; }
    // Lets a walk record what a metadata read taught it about an entry.
    void set_kind(std::size_t index, EntryKind kind) noexcept { entries_[index].kind = kind; }

    void clear() noexcept {
        names_.clear();
        entries_.clear();
    }
    // Puts the entries in name order: byte order of the UTF-8 names, which is
    // the order of their code points and depends on no locale. Walks sort
    // each folder's listing, so plans, logs and reports read in that order
    // whatever order the file system returned.
    void sort_by_name() {
        const char* names = names_.data();
        std::sort(entries_.begin(), entries_.end(), [names](const Entry& a, const Entry& b) {
            return std::string_view(names + a.offset, a.length) < std::string_view(names + b.offset, b.length);
        });
    }
    void add(std::string_view name, EntryKind kind) {
        entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()), kind});
        names_.insert(names_.end(), name.begin(), name.end());
        names_.push_back('\0');
    }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        EntryKind kind;
    };
    std::vector<char> names_;
    std::vector<Entry> entries_;
};

// An open folder: listing it, opening its subfolders and reading the
// metadata of its entries are relative to it. Movable, not copyable; closes
// itself. Names passed to it are UTF-8, NUL-terminated bare entry names.
class FolderHandle {
public:
    FolderHandle() noexcept = default;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // Opens `path` for listing, following a link there when follow_link.
    // Throws filesystem_error naming `path`.
    static FolderHandle open(const std::filesystem::path& path, bool follow_link = true);
    // Opens the subfolder `name` of this folder for listing, never following
    // a link. `path` is the subfolder's full path, named by the error thrown.
    FolderHandle open_child(const char* name, const std::filesystem::path& path) const;

    // Opens `path` (resp. the entry `name` of this folder) for metadata reads
    // of its entries only; it need not be listable. `path` is looked up as a
    // path lookup would, following a link at its end only when follow_link;
    // the child `name` is never a link followed: a link there, to a folder
    // or not, fails as no folder (ENOTDIR; on Windows ERROR_CANT_ACCESS_FILE).
    // Returns the system error; `out` is left closed then.
    static std::error_code open_lookup(const std::filesystem::path& path, FolderHandle& out,
                                       bool follow_link = true) noexcept;
    std::error_code open_lookup_child(const char* name, FolderHandle& out) const noexcept;
    // A handle on this same folder that can be listed (a lookup handle may
    // not be). Throws filesystem_error naming `path`, this folder's full path.
    FolderHandle reopen_for_listing(const std::filesystem::path& path) const;
    // A second handle on this same folder for metadata reads of its entries,
    // for another thread: two threads reading through one open handle
    // contend on its shared count at every read. Returns the system error;
    // `out` is left closed then.
    std::error_code reopen_for_lookup(FolderHandle& out) const noexcept;

    // Lists every entry into `out` (cleared first). A failure at the start or
    // part-way is thrown as filesystem_error naming `path` (this folder's
    // full path); `out` then holds no defined content.
    void list(Listing& out, const std::filesystem::path& path) const;

    // Metadata of the entry `name`, following links when follow_links.
    // Returns the system error (no such file: std::errc::no_such_file_or_directory).
    std::error_code stat(const char* name, Metadata& out, bool follow_links = true) const noexcept;

    // The identity of this folder (see FileIdentity); no value when the
    // system cannot tell.
    std::optional<FileIdentity> identity() const noexcept;

    bool is_open() const noexcept;
    void close() noexcept;

private:
#ifdef _WIN32
    // Win32 has no lookups relative to a handle: the folder's extended path.
    std::wstring path_;
#else
    explicit FolderHandle(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
#endif
};

// True when `error` says that the entry (or a folder on its way) is absent.
bool is_absent(std::error_code error) noexcept;

}  // namespace tessarel_core::detail
