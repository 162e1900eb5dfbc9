// The downloaded installer on disk, from its first byte to its launch: a
// file created new in a folder made for this download alone, then held
// through a handle that denies writes while its digest is taken and until
// the installer has been launched, so that what runs is what was checked
// (installer_file_windows.cpp, installer_file_posix.cpp).
#pragma once

#include <QString>

#include <cstddef>
#include <filesystem>
#include <optional>

class InstallerFile {
public:
    // Makes a new folder inside parent ("KVO_Tessarel_update_" and a random
    // suffix; on POSIX with mkdtemp, 0700) and creates the file name in it,
    // new: never opened over an existing entry nor through a link (POSIX:
    // O_CREAT | O_EXCL | O_NOFOLLOW; Windows: CREATE_NEW, shared with no
    // one). Throws std::system_error; then nothing is left behind. Any thread.
    InstallerFile(const std::filesystem::path& parent, const std::filesystem::path& name);
    // Closes every handle, then removes the file and its folder unless keep()
    // was called. Never throws.
    ~InstallerFile();
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;

    const std::filesystem::path& folder() const noexcept { return folder_; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // Appends size bytes. Throws std::system_error. Before seal() only.
    void write(const char* data, std::size_t size);

    // Ends the writing: closes the writing handle and opens the file again
    // through a handle that denies writes (Windows: shared for reading only,
    // so that no one may write, rename or delete it while it is open; POSIX:
    // read-only, O_NOFOLLOW), checks that it is still the file written, and
    // returns the SHA-256 of its content, read through that handle, as 64
    // lower-case hexadecimal digits. No value when the path no longer names
    // the file written. Throws std::system_error. The handle stays open
    // until destruction.
    std::optional<QString> seal();

    // Just before the launch: true when path() still names the sealed file
    // and its content still has the digest seal() returned. On Windows the
    // held handle already forbids every change; on POSIX, where nothing
    // can deny a write, the path's identity and the content are checked
    // again through the held handle. Throws std::system_error.
    bool unchanged_since_seal();

    // The file and its folder stay after destruction: a launched installer
    // runs from them.
    void keep() noexcept { keep_ = true; }

private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    std::filesystem::path folder_;
    std::filesystem::path path_;
    Handle writing_;
    Handle held_;
    // The identity of the file written, to find it again when sealing.
    unsigned long long volume_ = 0;
    unsigned long long index_ = 0;
    QString digest_;
    bool keep_ = false;
};
