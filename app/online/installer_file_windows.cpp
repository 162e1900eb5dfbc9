#include "installer_file.hpp"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <system_error>
#include <vector>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

const HANDLE NONE = INVALID_HANDLE_VALUE;

[[noreturn]] void fail(const char* what, DWORD error = GetLastError()) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

void close_quietly(HANDLE& handle) noexcept {
    if (handle != NONE) CloseHandle(handle);
    handle = NONE;
}

// Volume serial number and file index: the file's identity on its volume.
bool identity_of(HANDLE handle, unsigned long long& volume, unsigned long long& index) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) return false;
    volume = information.dwVolumeSerialNumber;
    index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

// The SHA-256 of everything handle holds, read from its start.
QString digest_of(HANDLE handle) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) fail("SetFilePointerEx");
    QCryptographicHash digest(QCryptographicHash::Sha256);
    std::vector<char> buffer(1048576);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) fail("ReadFile");
        if (got == 0) break;
        digest.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(got)));
    }
    return QString::fromLatin1(digest.result().toHex());
}

}  // namespace

InstallerFile::InstallerFile(const fs::path& parent, const fs::path& name) : writing_(NONE), held_(NONE) {
    // A new folder under a name no one can guess; an existing one of that
    // name is never used.
    for (int attempt = 0;; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::system()->generate64(), 16);
        folder_ = parent / (L"KVO_Tessarel_update_" + suffix.toStdWString());
        if (CreateDirectoryW(folder_.c_str(), nullptr)) break;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS || attempt == 16) fail("CreateDirectoryW", error);
    }
    path_ = folder_ / name;
    // Created new, and shared with no one while it is written.
    writing_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (writing_ == NONE || !identity_of(writing_, volume_, index_)) {
        const DWORD error = GetLastError();
        close_quietly(writing_);
        DeleteFileW(path_.c_str());
        RemoveDirectoryW(folder_.c_str());
        fail("CreateFileW", error);
    }
}

InstallerFile::~InstallerFile() {
    close_quietly(writing_);
    close_quietly(held_);
    if (keep_) return;
    DeleteFileW(path_.c_str());
    RemoveDirectoryW(folder_.c_str());
}

void InstallerFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!WriteFile(writing_, data, part, &done, nullptr)) fail("WriteFile");
        data += done;
        size -= done;
    }
}

std::optional<QString> InstallerFile::seal() {
    if (!CloseHandle(writing_)) {
        const DWORD error = GetLastError();
        writing_ = NONE;
        fail("CloseHandle", error);
    }
    writing_ = NONE;
    // Shared for reading only: from here until the handle closes, after the
    // launch, no one may write, rename or delete the file. Opening it fails
    // while anyone else holds it open for writing, so nothing written in the
    // instant between the two handles can stay writable either.
    held_ = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (held_ == NONE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        fail("CreateFileW", error);
    }
    unsigned long long volume = 0;
    unsigned long long index = 0;
    if (!identity_of(held_, volume, index)) fail("GetFileInformationByHandle");
    if (volume != volume_ || index != index_) return std::nullopt;
    digest_ = digest_of(held_);
    return digest_;
}

bool InstallerFile::unchanged_since_seal() {
    // The handle, shared for reading only, has kept the file as it was.
    return held_ != NONE && !digest_.isEmpty();
}
