// The directory walk on Windows: FindFirstFileExW / FindNextFileW listings
// and GetFileAttributesExW metadata, on the extended-length form of every
// path. Win32 has no lookups relative to an open folder, so a FolderHandle is
// the folder's full path.
#include "walk.hpp"

#include "paths_detail.hpp"
#include "tessarel_core.hpp"

#include "sys_error.hpp"
#include "wide_text_windows.hpp"
#include "wtf8.hpp"

#include <cstdint>
#include <string>

namespace tessarel_core::detail {

namespace {

// The entry is a symbolic link or a junction: a name that leads elsewhere.
// Other reparse points (deduplicated files, cloud placeholders) are the
// files and folders they look like.
bool is_link_tag(DWORD attributes, DWORD tag) noexcept {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The reparse tag of the entry at `path` (0 when it cannot be read).
DWORD reparse_tag(const std::wstring& path) noexcept {
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return data.dwReserved0;
}

EntryKind kind_of(const WIN32_FIND_DATAW& data) noexcept {
    if (is_link_tag(data.dwFileAttributes, data.dwReserved0)) return EntryKind::link;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::folder;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::special;
    return EntryKind::file;
}

double seconds_of(const FILETIME& time) noexcept {
    const std::int64_t ns = filetime_to_ns(time);
    return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) * 1e-9;
}

std::int64_t size_of(DWORD high, DWORD low) noexcept {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

FileType type_of(DWORD attributes) noexcept {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileType::special;
    return FileType::regular;
}

// What the entry at `path` leads to, read through a handle on it.
std::error_code followed_stat(const std::wstring& path, Metadata& out) noexcept {
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_win32_error();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    const std::error_code error = ok ? std::error_code() : last_win32_error();
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    if (!ok) return error;
    out.type = disk ? type_of(info.dwFileAttributes) : FileType::special;
    out.size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
    out.mtime = seconds_of(info.ftLastWriteTime);
    return {};
}

// The folder's wide extended path without a trailing backslash (a drive
// root keeps its own), or the error that tells why it is no folder.
std::error_code folder_at(std::wstring path, bool follow_link, std::wstring& out) {
    while (path.size() > 7 && path.back() == L'\\') path.pop_back();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_win32_error();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return win32_error(ERROR_DIRECTORY);
    if (!follow_link && is_link_tag(attributes, reparse_tag(path))) return win32_error(ERROR_CANT_ACCESS_FILE);
    out = std::move(path);
    return {};
}

// The WTF-8 of a listed name, exact whatever units it holds, in a buffer
// reused from entry to entry.
std::string_view utf8_name(const wchar_t* name, std::string& buffer) {
    buffer.clear();
    append_wtf8(std::wstring_view(name), buffer);
    return buffer;
}

}  // namespace

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

FolderHandle::~FolderHandle() = default;

bool FolderHandle::is_open() const noexcept { return !path_.empty(); }

void FolderHandle::close() noexcept { path_.clear(); }

FolderHandle FolderHandle::open(const std::filesystem::path& path, bool follow_link) {
    FolderHandle folder;
    if (const std::error_code error = folder_at(wide_path(path), follow_link, folder.path_))
        throw_fs_error("cannot open folder", path, error);
    return folder;
}

FolderHandle FolderHandle::open_child(const char* name, const std::filesystem::path& path) const {
    FolderHandle folder;
    if (const std::error_code error = folder_at(wide_child(path_, name), false, folder.path_))
        throw_fs_error("cannot open folder", path, error);
    return folder;
}

std::error_code FolderHandle::open_lookup(const std::filesystem::path& path, FolderHandle& out,
                                          bool follow_link) noexcept {
    out.close();
    try {
        return folder_at(wide_path(path), follow_link, out.path_);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code FolderHandle::open_lookup_child(const char* name, FolderHandle& out) const noexcept {
    out.close();
    try {
        return folder_at(wide_child(path_, name), false, out.path_);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

FolderHandle FolderHandle::reopen_for_listing(const std::filesystem::path&) const {
    FolderHandle folder;
    folder.path_ = path_;
    return folder;
}

std::error_code FolderHandle::reopen_for_lookup(FolderHandle& out) const noexcept {
    out.close();
    try {
        out.path_ = path_;
        return {};
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

void FolderHandle::list(Listing& out, const std::filesystem::path& path) const {
    out.clear();
    WIN32_FIND_DATAW data;
    const std::wstring pattern = wide_child(path_, "*");
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // The root of an empty drive lists nothing at all, not even ".".
        if (code == ERROR_FILE_NOT_FOUND) return;
        throw_fs_error("cannot list folder", path, win32_error(code));
    }
    std::string name;
    do {
        const std::wstring_view wide = data.cFileName;
        if (wide == L"." || wide == L"..") continue;
        out.add(utf8_name(data.cFileName, name), kind_of(data));
    } while (FindNextFileW(find, &data));
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) throw_fs_error("cannot list folder", path, win32_error(code));
}

std::error_code FolderHandle::stat(const char* name, Metadata& out, bool follow_links) const noexcept {
    try {
        const std::wstring path = wide_child(path_, name);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_win32_error();
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (follow_links) return followed_stat(path, out);
            if (is_link_tag(data.dwFileAttributes, reparse_tag(path))) {
                out.type = FileType::link;
                out.size = 0;
                out.mtime = seconds_of(data.ftLastWriteTime);
                return {};
            }
        }
        out.type = type_of(data.dwFileAttributes);
        out.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
        out.mtime = seconds_of(data.ftLastWriteTime);
        return {};
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::optional<FileIdentity> FolderHandle::identity() const noexcept {
    // The folder is known by its path here: it is opened once more, for its
    // attributes only.
    const HANDLE handle =
        CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileIdentity> identity = handle_identity(handle);
    CloseHandle(handle);
    return identity;
}

bool is_absent(std::error_code error) noexcept {
    if (error.category() == win32_category())
        return error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND;
    return error == std::errc::no_such_file_or_directory;
}

}  // namespace tessarel_core::detail
