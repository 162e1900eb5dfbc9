// Real folders and files for the Windows tests, made and read with Win32
// calls on extended-length paths only: the C runtime and std::filesystem of
// mingw-w64 mishandle paths over 260 characters, which these tests use.
#pragma once

#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "tessarel_core.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace windows_fixture {

namespace fs = std::filesystem;

inline constexpr std::size_t MIB = 1024 * 1024;
inline constexpr DWORD KEPT_ATTRIBUTES = 0x27;  // read-only, hidden, system, archive

// Arms nothing at first and forgets every planned failure at the end.
class FaultScope {
public:
    FaultScope() { tessarel_core::detail::fault::reset(); }
    ~FaultScope() { tessarel_core::detail::fault::reset(); }
};

// The UTF-16 text of a path in extended-length form.
inline std::wstring wide(const fs::path& path) { return tessarel_core::ext(path).native(); }

// The path whose UTF-8 text is `text`.
inline fs::path u8(std::string_view text) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The system's message text for a Win32 error code, in UTF-8, without the
// line break: what error lines and exceptions must carry.
inline std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

[[noreturn]] inline void fail(const char* what, const fs::path& path) {
    throw std::runtime_error(std::string(what) + " " + tessarel_core::disp(path) + ": " +
                             system_message(GetLastError()));
}

// Creates a folder and its missing ancestors.
inline void make_folders(const fs::path& path) {
    const std::wstring full = wide(path);
    // Past "\\?\C:\": every later backslash ends one folder to create.
    for (std::size_t cut = full.find(L'\\', 7); cut != std::wstring::npos; cut = full.find(L'\\', cut + 1))
        CreateDirectoryW(full.substr(0, cut).c_str(), nullptr);
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        fail("CreateDirectoryW", path);
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    make_folders(path.parent_path());
    const HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("CreateFileW", path);
    DWORD written = 0;
    const BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size()) fail("WriteFile", path);
}

inline std::string read_file(const fs::path& path) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("CreateFileW", path);
    std::string bytes;
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) bytes.append(buffer, count);
    CloseHandle(file);
    return bytes;
}

// Deterministic bytes; `seed` makes different contents of one size.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 131) + (i >> 12) * 7 + seed) & 0xff);
    return bytes;
}

inline DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(wide(path).c_str()); }

inline void set_attributes(const fs::path& path, DWORD attributes) {
    if (!SetFileAttributesW(wide(path).c_str(), attributes)) fail("SetFileAttributesW", path);
}

inline bool is_present(const fs::path& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

// Last write time in 100 ns ticks since 1601, as Windows keeps it.
inline std::uint64_t write_ticks(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) fail("GetFileAttributesExW", path);
    return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

inline void set_write_ticks(const fs::path& path, std::uint64_t ticks) {
    const HANDLE file = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("CreateFileW", path);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const BOOL ok = SetFileTime(file, nullptr, &time, &time);
    CloseHandle(file);
    if (!ok) fail("SetFileTime", path);
}

// What another program does to a source while it is being copied.
enum class SourceChange {
    // Writes other bytes over the whole file, keeping its size, then puts
    // its last write time back: only its change time (and its content) tells.
    rewrite_in_place,
    // Adds bytes at its end.
    append,
};

inline const char* name_of(SourceChange change) {
    return change == SourceChange::rewrite_in_place ? "rewritten in place" : "appended to";
}

// The change time of a file, read through a handle (FileBasicInfo).
inline std::int64_t change_time(HANDLE file) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) return -1;
    return info.ChangeTime.QuadPart;
}

// Makes `change` to the file at `path` on a writer thread of its own, through
// a handle shared with readers as another program would open it, and returns
// once the writer is done and the change shows in the file's change time (a
// coarse clock may give a change made at once the same time: the writer then
// writes again).
inline void change_on_a_writer_thread(const fs::path& path, SourceChange change) {
    std::string failure;
    std::thread writer([&] {
        const DWORD access = change == SourceChange::append ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES
                                                            : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
        const HANDLE file =
            CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            failure = "CreateFileW: " + system_message(GetLastError());
            return;
        }
        const std::int64_t before = change_time(file);
        FILETIME created, accessed, written;
        GetFileTime(file, &created, &accessed, &written);
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        for (unsigned round = 0; failure.empty(); ++round) {
            const std::string bytes = change == SourceChange::append
                                          ? pattern_bytes(4096, 77 + round)
                                          : pattern_bytes(static_cast<std::size_t>(size.QuadPart), 200 + round);
            DWORD count = 0;
            if (change == SourceChange::rewrite_in_place) SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN);
            if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) ||
                count != bytes.size())
                failure = "WriteFile: " + system_message(GetLastError());
            if (change == SourceChange::rewrite_in_place && !SetFileTime(file, nullptr, &accessed, &written))
                failure = "SetFileTime: " + system_message(GetLastError());
            if (change_time(file) != before) break;
            if (round == 10000) failure = "the file's change time never moved";
        }
        CloseHandle(file);
    });
    writer.join();
    if (!failure.empty()) throw std::runtime_error("changing " + tessarel_core::disp(path) + ": " + failure);
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((wide(folder) + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::u8string text = fs::path(name).u8string();
        names.emplace_back(text.begin(), text.end());
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// Removes a tree, read-only files included; never follows a link.
inline void remove_tree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            std::vector<std::wstring> children;
            do {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..") children.push_back(path + L"\\" + name);
            } while (FindNextFileW(find, &data));
            FindClose(find);
            for (const std::wstring& child : children) remove_tree(child);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    }
}

// A fresh folder under the system's temporary folder, removed with all its
// content at the end. path() is in the ordinary (readable) form.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        if (length == 0) throw std::runtime_error("GetTempPathW failed");
        std::wstring name = std::wstring(temp, length) + L"tessarel_win_" + std::to_wstring(GetCurrentProcessId()) +
                            L"_" + std::to_wstring(counter++);
        path_ = fs::path(name);
        remove_tree(wide(path_));
        make_folders(path_);
    }
    ~TempFolder() { remove_tree(wide(path_)); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// A folder path below `base` whose full text is longer than `length`
// characters, each component well under the 255-character name limit.
inline fs::path long_folder(const fs::path& base, std::size_t length) {
    fs::path path = base;
    for (int i = 0; tessarel_core::disp(path).size() <= length; ++i)
        path /= u8("dossier_aux_noms_très_longs_numéro_" + std::to_string(i));
    return path;
}

}  // namespace windows_fixture
