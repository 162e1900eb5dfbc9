// Folders below a root on Windows: each folder of the chain opened with
// FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a symbolic link or a
// junction, its handle held without FILE_SHARE_DELETE so that it can be
// neither renamed nor replaced while the chain is in use; operations by full
// path then land in the folder that was checked.
#include "beneath.hpp"

#include "fault_injection.hpp"

#include "paths_detail.hpp"
#include "sys_error.hpp"
#include "tessarel_core.hpp"
#include "wide_text_windows.hpp"

#include <string>

namespace tessarel_core::detail {

struct BeneathDir::Pin {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::shared_ptr<const Pin> parent;

    Pin(HANDLE h, std::shared_ptr<const Pin> up) noexcept : handle(h), parent(std::move(up)) {}
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

namespace {

// A name of one component: not empty, no separator, not "." or "..".
bool is_plain_name(const std::string& name) noexcept {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

// What a handle is: its attributes and, for a reparse point, its tag.
struct Kind {
    bool folder = false;
    bool link = false;  // a symbolic link or a junction
};

std::error_code kind_of(HANDLE handle, Kind& out) noexcept {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        out.folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                   (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
        return {};
    }
    // Without the tag, every reparse point counts as a link: refused rather
    // than followed.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return last_win32_error();
    out.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return {};
}

// Opens the folder at `path` and holds it: it cannot be renamed or deleted
// while the handle lives. A link there is followed only when follow_link.
std::error_code pin_folder(const std::wstring& path, bool follow_link, HANDLE& out) noexcept {
    out = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (out == INVALID_HANDLE_VALUE) return last_win32_error();
    Kind kind;
    std::error_code error = kind_of(out, kind);
    if (!error && !follow_link && kind.link) error = win32_error(ERROR_CANT_ACCESS_FILE);
    if (!error && !kind.folder) error = win32_error(ERROR_DIRECTORY);
    if (error) {
        CloseHandle(out);
        out = INVALID_HANDLE_VALUE;
    }
    return error;
}

// Deletes the entry at `path` itself (a link is never followed) once it
// passes `accept`.
template <class Accept>
std::error_code delete_entry(const std::wstring& path, Accept accept) noexcept {
    const HANDLE handle =
        CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_win32_error();
    Kind kind;
    std::error_code error = kind_of(handle, kind);
    if (!error) error = accept(kind);
    if (!error) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
            error = last_win32_error();
    }
    CloseHandle(handle);
    return error;
}

}  // namespace

BeneathDir::BeneathDir(BeneathDir&& other) noexcept
    : path_(std::move(other.path_)), pin_(std::move(other.pin_)), wide_(std::move(other.wide_)) {
    other.close();
}

BeneathDir& BeneathDir::operator=(BeneathDir&& other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
        pin_ = std::move(other.pin_);
        wide_ = std::move(other.wide_);
        other.close();
    }
    return *this;
}

BeneathDir::~BeneathDir() = default;

bool BeneathDir::is_open() const noexcept { return pin_ != nullptr; }

void BeneathDir::close() noexcept {
    pin_.reset();
    wide_.clear();
}

BeneathDir BeneathDir::open(const std::filesystem::path& root, const std::filesystem::path& relative) {
    BeneathDir folder;
    std::wstring wide = wide_path(root);
    while (wide.size() > 7 && wide.back() == L'\\') wide.pop_back();
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const std::error_code error = pin_folder(wide, true, handle)) throw_fs_error("cannot open folder", root, error);
    folder.pin_ = std::make_shared<const Pin>(handle, nullptr);
    folder.wide_ = std::move(wide);
    folder.path_ = root;
    return std::move(folder).descend(relative);
}

BeneathDir BeneathDir::open(const BeneathDir& root, const std::filesystem::path& relative) {
    // The root's handle is shared: while it lives the folder can be neither
    // renamed nor replaced, so its path still leads to it.
    BeneathDir folder;
    folder.pin_ = root.pin_;
    folder.wide_ = root.wide_;
    folder.path_ = root.path_;
    return std::move(folder).descend(relative);
}

BeneathDir BeneathDir::descend(const std::filesystem::path& relative) && {
    BeneathDir folder = std::move(*this);
    for (const std::filesystem::path& part : relative) {
        if (part.empty() || part == ".") continue;
        BeneathDir child;
        if (const std::error_code error = folder.open_child(path_text(part), child))
            throw_fs_error("cannot open folder", folder.path_ / part, error);
        folder = std::move(child);
    }
    return folder;
}

bool same_root_text(const wchar_t* a, const wchar_t* b, std::size_t length) noexcept {
    // The file system's own rule: ordinal, letter case ignored.
    return CompareStringOrdinal(a, static_cast<int>(length), b, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

std::error_code BeneathDir::identity(FileIdentity& out) const noexcept {
    if (!pin_) return win32_error(ERROR_INVALID_HANDLE);
    const std::optional<FileIdentity> identity = handle_identity(pin_->handle);
    if (!identity) return last_win32_error();
    out = *identity;
    return {};
}

std::error_code BeneathDir::open_child(const std::string& name, BeneathDir& out) const {
    out.close();
    if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    std::wstring wide = wide_child(wide_, name);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const std::error_code error = pin_folder(wide, false, handle)) return error;
    out.pin_ = std::make_shared<const Pin>(handle, pin_);
    out.wide_ = std::move(wide);
    out.path_ = join_name(path_, name);
    return {};
}

std::error_code BeneathDir::make_dir(const std::string& name) const noexcept {
    if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    try {
        if (!CreateDirectoryW(wide_child(wide_, name).c_str(), nullptr)) return last_win32_error();
        return {};
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code BeneathDir::remove_file(const std::string& name) const noexcept {
    if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    try {
        return delete_entry(wide_child(wide_, name), [](const Kind& kind) {
            return kind.folder && !kind.link ? std::make_error_code(std::errc::is_a_directory) : std::error_code();
        });
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code BeneathDir::find_entry(const std::string& name, bool& folder) const noexcept {
    if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    try {
        const DWORD attributes = GetFileAttributesW(wide_child(wide_, name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                return std::make_error_code(std::errc::no_such_file_or_directory);
            return win32_error(code);
        }
        // A symbolic link or a junction to a folder is moved itself, as a file.
        folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        return {};
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code BeneathDir::move_entry(const std::string& name, const BeneathDir& to,
                                      const std::string& new_name) const noexcept {
    if (!is_plain_name(name) || !is_plain_name(new_name)) return std::make_error_code(std::errc::invalid_argument);
    if (const int code = fault::on_call(fault::Op::keep_move)) return {code, std::generic_category()};
    try {
        // No MOVEFILE_REPLACE_EXISTING: an entry at the new name stays and
        // the move fails; no MOVEFILE_COPY_ALLOWED: never a copy to another
        // volume. A link at `name` is moved itself.
        if (!MoveFileExW(wide_child(wide_, name).c_str(), wide_child(to.wide_, new_name).c_str(), 0))
            return last_win32_error();
        return {};
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::error_code BeneathDir::remove_empty_dir(const std::string& name) const noexcept {
    if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    try {
        return delete_entry(wide_child(wide_, name), [](const Kind& kind) {
            return kind.folder && !kind.link ? std::error_code() : win32_error(ERROR_DIRECTORY);
        });
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::vector<std::string> BeneathDir::subfolders() const { return listing(true); }

std::vector<std::string> BeneathDir::non_folders() const { return listing(false); }

std::vector<std::string> BeneathDir::listing(bool folders) const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    const std::wstring pattern = wide_ + L"\\*";
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return names;
        throw_fs_error("cannot list folder", path_, win32_error(code));
    }
    do {
        const std::wstring_view wide = data.cFileName;
        if (wide == L"." || wide == L"..") continue;
        const bool folder =
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            !((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
              (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT));
        if (folder == folders) names.push_back(to_utf8(wide));
    } while (FindNextFileW(find, &data));
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) throw_fs_error("cannot list folder", path_, win32_error(code));
    return names;
}

}  // namespace tessarel_core::detail
