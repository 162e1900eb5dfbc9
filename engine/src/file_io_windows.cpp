// The file-I/O layer on Windows: Win32 calls on the extended-length form of
// every path, so that no length limit and none of the C runtime's path
// handling comes in the way.
#include "file_io.hpp"

#include "fault_injection.hpp"
#include "sys_error.hpp"
#include "tessarel_core.hpp"
#include "wide_text_windows.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessarel_core::detail {

namespace {

using fault::Op;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attribute that a file's permission bits stand for on Windows.
constexpr DWORD READ_ONLY = FILE_ATTRIBUTE_READONLY;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t value_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

void close_quietly(std::intptr_t handle) noexcept {
    if (handle != -1) CloseHandle(handle_of(handle));
}

[[noreturn]] void throw_last(const char* what, const fs::path& path) {
    const std::error_code code = last_win32_error();
    throw_fs_error(what, path, code);
}

// A failure planned by the fault-injection seam carries an errno value.
[[noreturn]] void throw_injected(const char* what, const fs::path& path, int code) {
    throw_fs_error(what, path, std::error_code(code, std::generic_category()));
}

std::int64_t size_of(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

FileStat to_file_stat(const BY_HANDLE_FILE_INFORMATION& info, bool disk_file) {
    FileStat result;
    result.size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
    result.allocated = result.size;
    result.atime_ns = filetime_to_ns(info.ftLastAccessTime);
    result.mtime_ns = filetime_to_ns(info.ftLastWriteTime);
    result.mode = (info.dwFileAttributes & READ_ONLY) != 0 ? 0444 : 0666;
    result.attributes = info.dwFileAttributes;
    result.regular = disk_file && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    result.device = info.dwVolumeSerialNumber;
    result.file_id = static_cast<std::uint64_t>(size_of(info.nFileIndexHigh, info.nFileIndexLow));
    return result;
}

FileStat to_file_stat(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    FileStat result;
    result.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
    result.allocated = result.size;
    result.atime_ns = filetime_to_ns(data.ftLastAccessTime);
    result.mtime_ns = filetime_to_ns(data.ftLastWriteTime);
    result.mode = (data.dwFileAttributes & READ_ONLY) != 0 ? 0444 : 0666;
    result.attributes = data.dwFileAttributes;
    result.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return result;
}

// The attributes and times of an open file, to change one of them without the
// others, or to read its change time.
bool basic_info(HANDLE handle, FILE_BASIC_INFO& info) {
    return GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) != 0;
}

// Metadata through an open handle; false with GetLastError() set on failure.
// The change time comes from a second query; a file system that does not
// answer it leaves it 0, every time alike.
bool handle_stat(HANDLE handle, FileStat& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    out = to_file_stat(info, GetFileType(handle) == FILE_TYPE_DISK);
    FILE_BASIC_INFO basic{};
    if (basic_info(handle, basic)) {
        FILETIME change;
        change.dwLowDateTime = basic.ChangeTime.LowPart;
        change.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.HighPart);
        out.ctime_ns = filetime_to_ns(change);
    }
    return true;
}

// The fault seam's alteration of a write that put `count` bytes, the first
// of them `first`, just before the file's position: that byte is inverted in
// the file, the position kept. A write that put nothing hands it on.
void alter_written(HANDLE handle, DWORD count, char first) noexcept {
    if (count == 0) {
        fault::alter_nth_write(1);
        return;
    }
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_CURRENT)) return;
    const std::int64_t at = end.QuadPart - count;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xffffffffu);
    place.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    const char altered = static_cast<char>(~first);
    DWORD written = 0;
    WriteFile(handle, &altered, 1, &written, &place);
    // A write at a given place moves a synchronous handle's position.
    SetFilePointerEx(handle, end, nullptr, FILE_BEGIN);
}

// Attributes with the read-only bit set from the owner-write bit of `mode`.
DWORD with_mode(DWORD attributes, std::uint32_t mode) {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
    if ((mode & 0200) != 0) {
        attributes &= ~READ_ONLY;
    } else {
        attributes |= READ_ONLY;
    }
    // "No attribute at all" is spelt FILE_ATTRIBUTE_NORMAL.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

}  // namespace

bool is_access_refusal(const std::error_code& code) noexcept {
    // Win32 codes, ours or the standard library's.
    if (code.category() == win32_category() || code.category() == std::system_category())
        return code.value() == ERROR_ACCESS_DENIED || code.value() == ERROR_SHARING_VIOLATION;
    // Failures planned by the fault-injection seam.
    return code.category() == std::generic_category() && (code.value() == EACCES || code.value() == EPERM);
}

// ------------------------------------------------------------------- File

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID)),
      path_(std::move(other.path_)),
      uncached_(std::exchange(other.uncached_, false)),
      ended_(std::exchange(other.ended_, false)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close_quietly(handle_);
        handle_ = std::exchange(other.handle_, INVALID);
        path_ = std::move(other.path_);
        uncached_ = std::exchange(other.uncached_, false);
        ended_ = std::exchange(other.ended_, false);
    }
    return *this;
}

File::~File() { close_quietly(handle_); }

std::size_t File::read(void* buffer, std::size_t size) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    if (uncached_) {
        // Without buffering every read is of whole sectors at a sector-aligned
        // position: one read per call, and a short one is the end of the file.
        if (ended_) return 0;
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(handle_of(handle_), out, wanted, &count, nullptr)) {
            const DWORD code = GetLastError();
            if (code != ERROR_HANDLE_EOF) throw_fs_error("lecture", path_, win32_error(code));
        }
        if (count < wanted) ended_ = true;
        return count;
    }
    while (done < size) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD count = 0;
        if (!ReadFile(handle_of(handle_), out + done, wanted, &count, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            throw_fs_error("lecture", path_, win32_error(code));
        }
        if (count == 0) break;
        done += count;
    }
    return done;
}

void File::write_all(const void* data, std::size_t size) {
    const auto* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const int injected = fault::on_call(Op::write);
        if (injected > 0) throw_injected("écriture", path_, injected);
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD count = 0;
        if (!WriteFile(handle_of(handle_), in + done, wanted, &count, nullptr)) throw_last("écriture", path_);
        if (injected == fault::ALTER) alter_written(handle_of(handle_), count, in[done]);
        // A write that takes nothing would loop forever; call it a full disk.
        if (count == 0) throw_fs_error("écriture", path_, win32_error(ERROR_DISK_FULL));
        done += count;
    }
}

std::optional<std::size_t> File::copy_range_from(File&, std::size_t) {
    // Win32 has no chunked in-kernel copy between two open files.
    return std::nullopt;
}

// copy_range_from never moves bytes on Windows: every byte copied, and
// digested, was read from the source into the copy's buffer.
std::size_t File::read_at(std::int64_t, void*, std::size_t) {
    throw_fs_error("lecture", path_, std::make_error_code(std::errc::function_not_supported));
}

void File::advise_sequential() noexcept {
    // Said at the open already (FILE_FLAG_SEQUENTIAL_SCAN).
}

void File::start_writeback(std::int64_t, std::int64_t) noexcept {}

FileStat File::stat() const {
    FileStat result;
    if (!handle_stat(handle_of(handle_), result)) throw_last("lecture des métadonnées", path_);
    return result;
}

void File::set_times(std::int64_t atime_ns, std::int64_t mtime_ns) {
    const FILETIME access = ns_to_filetime(atime_ns);
    const FILETIME write = ns_to_filetime(mtime_ns);
    if (!SetFileTime(handle_of(handle_), nullptr, &access, &write)) throw_last("copie des dates", path_);
}

void File::copy_extended_attributes_from(const File&) {
    // Windows files carry no extended attributes of the POSIX kind.
}

void File::set_mode(std::uint32_t mode) {
    FILE_BASIC_INFO info{};
    if (!basic_info(handle_of(handle_), info)) throw_last("copie des permissions", path_);
    // Zero times mean "leave as they are".
    FILE_BASIC_INFO change{};
    change.FileAttributes = with_mode(info.FileAttributes, mode);
    if (!SetFileInformationByHandle(handle_of(handle_), FileBasicInfo, &change, sizeof change))
        throw_last("copie des permissions", path_);
}

void File::sync() {
    if (const int injected = fault::on_call(Op::fsync)) throw_injected("écriture sur le disque", path_, injected);
    if (!FlushFileBuffers(handle_of(handle_))) throw_last("écriture sur le disque", path_);
}

void File::close() {
    const HANDLE handle = handle_of(std::exchange(handle_, INVALID));
    const int injected = fault::on_call(Op::close);
    const BOOL closed = CloseHandle(handle);
    const DWORD code = GetLastError();
    if (injected != 0) throw_injected("fermeture", path_, injected);
    if (!closed) throw_fs_error("fermeture", path_, win32_error(code));
}

// --------------------------------------------------------- by path

FileStat stat_path(const fs::path& path) {
    const std::wstring wide = wide_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) throw_last("lecture des métadonnées", path);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return to_file_stat(data);
    // A link: what it leads to, through a handle. Attribute access alone
    // goes through any sharing mode.
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last("lecture des métadonnées", path);
    FileStat result;
    const bool ok = handle_stat(handle, result);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok) throw_fs_error("lecture des métadonnées", path, win32_error(code));
    return result;
}

bool entry_exists(const fs::path& path) noexcept {
    try {
        if (GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD code = GetLastError();
        return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
    } catch (...) {
        return true;
    }
}

File open_for_reading(const fs::path& path, FileStat& opened) {
    const std::wstring wide = wide_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last("lecture des métadonnées", path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw_fs_error("ouverture", path, std::make_error_code(std::errc::is_a_directory));
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) throw_fs_error("ouverture", path, special_file_error());
    // Shared for writing and deletion too: a file another program keeps open
    // (a mailbox, a database) can still be read.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last("ouverture", path);
    File file(value_of(handle), path);
    if (!handle_stat(handle, opened)) throw_last("lecture des métadonnées", path);
    // A pipe, a console or a device: never read as a file.
    if (!opened.regular) throw_fs_error("ouverture", path, special_file_error());
    return file;
}

// The copy writes every byte on Windows, the zeros of a sparse source
// included: correct on every file system, if not sparse.
std::optional<std::int64_t> File::next_data(std::int64_t offset) { return offset; }

std::int64_t File::next_hole(std::int64_t) { return INT64_MAX; }

void File::seek(std::int64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    if (!SetFilePointerEx(handle_of(handle_), to, nullptr, FILE_BEGIN)) throw_last("positionnement", path_);
}

void File::set_size(std::int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof end))
        throw_last("changement de taille", path_);
}

bool File::keeps_holes() const noexcept { return false; }

bool keeps_holes_at(const fs::path&) noexcept { return false; }

File open_from_device(const fs::path& path, FileStat& opened) {
    const std::wstring wide = wide_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last("lecture des métadonnées", path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw_fs_error("ouverture", path, std::make_error_code(std::errc::is_a_directory));
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) throw_fs_error("ouverture", path, special_file_error());
    // No buffering: the system flushes and drops the file's cached data and
    // reads from the device, into the page-aligned chunk buffers, by whole
    // sectors.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last("ouverture", path);
    File file(value_of(handle), path);
    file.uncached_ = true;
    if (!handle_stat(handle, opened)) throw_last("lecture des métadonnées", path);
    if (!opened.regular) throw_fs_error("ouverture", path, special_file_error());
    return file;
}

File create_exclusive(const fs::path& path) {
    const HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw_last("création du fichier temporaire", path);
    return File(value_of(handle), path);
}

void rename_over(const fs::path& from, const fs::path& to) {
    int injected = fault::on_call(Op::rename);
    std::error_code code;
    if (injected != 0) {
        code = std::error_code(injected, std::generic_category());
    } else if (!MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = last_win32_error();
    }
    if (code) throw_fs_error("remplacement", from, to, code);
}

// Without MOVEFILE_REPLACE_EXISTING, MoveFileExW fails on any entry at `to`.
void rename_new(const fs::path& from, const fs::path& to) {
    const int injected = fault::on_call(Op::rename);
    std::error_code code;
    if (injected != 0) {
        code = std::error_code(injected, std::generic_category());
    } else if (!MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        code = last_win32_error();
    }
    if (code) throw_fs_error("renommage", from, to, code);
}

void set_mode(const fs::path& path, std::uint32_t mode) {
    if (const int injected = fault::on_call(Op::set_mode)) throw_injected("changement des permissions", path, injected);
    const std::wstring wide = wide_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last("changement des permissions", path);
    if (!SetFileAttributesW(wide.c_str(), with_mode(attributes, mode))) throw_last("changement des permissions", path);
}

void set_windows_attributes(const fs::path& path, std::uint32_t attributes) noexcept {
    try {
        SetFileAttributesW(wide_path(path).c_str(), attributes);
    } catch (...) {
    }
}

void remove_file(const fs::path& path) {
    if (!DeleteFileW(wide_path(path).c_str())) throw_last("suppression", path);
}

// Windows deletes no read-only file, and a temporary file is read-only as
// soon as a read-only source's metadata was copied onto it: when the first
// deletion fails, its attributes are cleared and it is deleted once more.
void remove_file_quietly(const fs::path& path) noexcept {
    try {
        const std::wstring wide = wide_path(path);
        if (DeleteFileW(wide.c_str())) return;
        if (SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL)) DeleteFileW(wide.c_str());
    } catch (...) {
    }
}

// ---------------------------------------------------------------- folders

namespace {

// Length of the root of an extended path: "\\?\C:\" or "\\?\UNC\server\share\"
// (without the last backslash when nothing follows); 0 when it has none.
std::size_t root_length(const std::wstring& path) {
    constexpr std::wstring_view PREFIX = L"\\\\?\\";
    constexpr std::wstring_view UNC = L"\\\\?\\UNC\\";
    if (path.compare(0, UNC.size(), UNC) == 0) {
        const std::size_t server_end = path.find(L'\\', UNC.size());
        if (server_end == std::wstring::npos) return path.size();
        const std::size_t share_end = path.find(L'\\', server_end + 1);
        return share_end == std::wstring::npos ? path.size() : share_end + 1;
    }
    if (path.compare(0, PREFIX.size(), PREFIX) == 0) {
        const std::size_t first = path.find(L'\\', PREFIX.size());
        return first == std::wstring::npos ? path.size() : first + 1;
    }
    return 0;
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates `path` (a wide extended path without a trailing backslash) and
// its missing ancestors, the root excepted; the error of the first failure.
DWORD create_folders(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return is_folder(path) ? ERROR_SUCCESS : code;
    // A root, or a drive or share that does not answer: nothing to create.
    if (is_folder(path)) return ERROR_SUCCESS;
    if (code != ERROR_PATH_NOT_FOUND) return code;
    const std::size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < root_length(path)) return code;
    if (const DWORD parent = create_folders(path.substr(0, cut)); parent != ERROR_SUCCESS) return parent;
    if (CreateDirectoryW(path.c_str(), nullptr)) return ERROR_SUCCESS;
    code = GetLastError();
    if ((code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) && is_folder(path)) return ERROR_SUCCESS;
    return code;
}

}  // namespace

void create_directories(const fs::path& path) {
    if (path.empty()) return;
    std::wstring wide = wide_path(path);
    while (wide.size() > root_length(wide) && wide.back() == L'\\') wide.pop_back();
    if (const DWORD code = create_folders(wide); code != ERROR_SUCCESS)
        throw_fs_error("création du dossier", path, win32_error(code));
}

void sync_directory(const fs::path& path) {
    // Windows has no fsync of a folder: a rename made with
    // MOVEFILE_WRITE_THROUGH is on the disk when it returns. Only a folder
    // that is not there is a failure.
    if (const int injected = fault::on_call(Op::sync_folder))
        throw_injected("écriture du dossier sur le disque", path, injected);
    const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last("écriture du dossier sur le disque", path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        throw_fs_error("écriture du dossier sur le disque", path, win32_error(ERROR_DIRECTORY));
}

// ---------------------------------------------------------------- batches

// The batched forcing to disk of the POSIX layer, done with what Windows has:
// no file-system-wide pass, and FlushFileBuffers file after file.
bool sync_file_system(const fs::path&) noexcept { return false; }

std::vector<std::exception_ptr> sync_files(std::span<File* const> files, const SyncControl& control) {
    std::vector<std::exception_ptr> failures(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Stopped: the files not flushed yet are left as they are.
        if (control.stop && control.stop()) {
            for (std::size_t k = i; k < files.size(); ++k) failures[k] = std::make_exception_ptr(Cancelled());
            break;
        }
        try {
            files[i]->sync();
        } catch (const fs::filesystem_error&) {
            failures[i] = std::current_exception();
        }
        if (control.on_done) control.on_done(i);
    }
    return failures;
}

bool write_out_files(std::span<File* const>, std::span<const std::uint64_t>, std::uint64_t, const SyncControl&) {
    return false;
}

// No folder is synced on Windows (see sync_directory); a folder gone is still
// reported.
std::vector<std::error_code> sync_directories(std::span<const fs::path> folders) {
    std::vector<std::error_code> errors(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        try {
            sync_directory(folders[i]);
        } catch (const fs::filesystem_error& failure) {
            errors[i] = failure.code();
        }
    }
    return errors;
}

// ------------------------------------------- files in a folder held open
//
// By the folder's extended-length path: the BeneathDir holds every folder of
// its chain without FILE_SHARE_DELETE, so none of them can be renamed,
// replaced or deleted meanwhile, and the path leads to the folder checked.

fs::path path_in(const BeneathDir& folder, const fs::path& name) {
    std::wstring path = folder.extended_path();
    if (!path.empty() && path.back() != L'\\') path.push_back(L'\\');
    return fs::path(path + name.native());
}

// The chain of folders held cannot be renamed or replaced while it is held:
// the full path leads into the folder that was checked.
File open_for_reading_in(const BeneathDir& folder, const fs::path& name, FileStat& opened) {
    return open_for_reading(path_in(folder, name), opened);
}

File create_exclusive_in(const BeneathDir& folder, const fs::path& name) {
    // CREATE_NEW fails on any existing entry, a link included, and never
    // follows one.
    return create_exclusive(path_in(folder, name));
}

// MoveFileExW replaces a link at `to` itself; it never writes through it.
void rename_over_in(const BeneathDir& folder, const fs::path& from, const fs::path& to) {
    rename_over(path_in(folder, from), path_in(folder, to));
}

std::optional<std::uint32_t> file_mode_in(const BeneathDir& folder, const fs::path& name) noexcept {
    try {
        const DWORD attributes = GetFileAttributesW(wide_path(path_in(folder, name)).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            return std::nullopt;
        return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
    } catch (...) {
        return std::nullopt;
    }
}

// SetFileAttributesW acts on a link itself, never on what it leads to.
void set_mode_in(const BeneathDir& folder, const fs::path& name, std::uint32_t mode) {
    set_mode(path_in(folder, name), mode);
}

void set_windows_attributes_in(const BeneathDir& folder, const fs::path& name, std::uint32_t attributes) noexcept {
    try {
        set_windows_attributes(path_in(folder, name), attributes);
    } catch (...) {
    }
}

void remove_file_in_quietly(const BeneathDir& folder, const fs::path& name) noexcept {
    try {
        remove_file_quietly(path_in(folder, name));
    } catch (...) {
    }
}

// No folder is synced on Windows (see sync_directory); the folders are held.
std::vector<std::error_code> sync_directories_in(std::span<const BeneathDir* const> folders) {
    std::vector<std::error_code> errors(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (const int injected = fault::on_call(Op::sync_folder))
            errors[i] = std::error_code(injected, std::generic_category());
    return errors;
}

}  // namespace tessarel_core::detail
