// The file-I/O part of the engine's platform layer: every open, read, write,
// fsync, close, metadata read and change, rename, deletion and folder
// operation of the safe copy, the verification and the mirror tidy-up goes
// through here. file_io_posix.cpp implements it with POSIX calls (and a few
// Linux ones); a Windows implementation maps it onto CreateFileW, ReadFile,
// WriteFile, FlushFileBuffers, SetFileTime, SetFileAttributesW, MoveFileExW
// and friends, with paths already in extended-length form (ext()).
//
// Every function blocks and may be called from any thread. Failures are
// thrown as std::filesystem::filesystem_error carrying the path and the
// system's error code (its message is the system's text); the error number is
// read right after the failing call. Nothing here tests the cancel flag.
#pragma once

#include "beneath.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace tessarel_core::detail {

namespace fs = std::filesystem;

// What the copy and the verification need of a file's metadata.
struct FileStat {
    std::int64_t size = 0;
    std::int64_t atime_ns = 0;  // nanoseconds since 1970-01-01 UTC
    std::int64_t mtime_ns = 0;
    // Permission bits (07777 on POSIX). On Windows 0444 for a read-only file,
    // else 0666.
    std::uint32_t mode = 0;
    std::uint32_t attributes = 0;  // Windows file attributes; 0 elsewhere
    bool regular = false;          // a regular file (after following links)
    // What tells that a file opened for reading has stayed the same version
    // of the same file: the time of its last change of content or metadata
    // (st_ctime on POSIX, ChangeTime on Windows), and the file's identity
    // (device and inode on POSIX; volume serial number and file index on
    // Windows). On Windows they are read through a handle only: stat_path
    // leaves them 0 there.
    std::int64_t ctime_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
    // Bytes the file takes on its device (st_blocks × 512 on POSIX): less
    // than its size for a sparse file. The size on Windows.
    std::int64_t allocated = 0;
    // Owner and group (POSIX; 0 on Windows).
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// An error code whose message is SPECIAL_FILE_REASON (sys_error.hpp): the
// refusal of a FIFO, socket or device node as a source.
std::error_code special_file_error();
// An error code whose message is SOURCE_CHANGED_REASON (sys_error.hpp): a
// source written to, replaced or changed in any way while it was copied.
std::error_code source_changed_error();
// True for the platform's refusals of access: EACCES and EPERM on POSIX;
// access denied and sharing violation on Windows.
bool is_access_refusal(const std::error_code& code) noexcept;

struct SyncControl;

// An open file, closed when destroyed (silently: after a failure). Move-only.
class File {
public:
    File() noexcept = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const noexcept { return handle_ != INVALID; }
    const fs::path& path() const noexcept { return path_; }

    // Reads up to `size` bytes at the current position; fewer only at the end
    // of the file, 0 there. A file opened by open_from_device() reads into
    // a page-aligned buffer of a size that is a multiple of 4096 (CHUNK), and
    // may then return fewer bytes before its end; 0 still means the end.
    std::size_t read(void* buffer, std::size_t size);
    // Writes all `size` bytes at the current position.
    void write_all(const void* data, std::size_t size);
    // Moves up to `size` bytes from `source`'s position to this file's inside
    // the kernel, advancing both. Returns the count moved (0 may mean the end
    // of the source, or a file system that cannot tell: confirm with read()),
    // or no value when the platform or the file systems cannot do it, in which
    // case nothing moved. A failure while moving is thrown.
    std::optional<std::size_t> copy_range_from(File& source, std::size_t size);
    // Reads up to `size` bytes at `offset` without moving the position; fewer
    // only at the end of the file. Needed only where copy_range_from moves
    // bytes (to digest the source's bytes that the kernel moved): the POSIX
    // layer has it; elsewhere it fails with "function not implemented".
    std::size_t read_at(std::int64_t offset, void* buffer, std::size_t size);
    // Where the next data of the file lies, at or after `offset` (SEEK_DATA):
    // no value when only a hole follows up to the end. A file system that
    // cannot tell says `offset` (all of it data). Windows: `offset`.
    std::optional<std::int64_t> next_data(std::int64_t offset);
    // Where the hole that follows `offset` begins (SEEK_HOLE): the end of the
    // file when none does. Windows: the largest offset.
    std::int64_t next_hole(std::int64_t offset);
    // Moves the position to `offset`; past the end of a file open for
    // writing, the bytes skipped are a hole (read as zeros).
    void seek(std::int64_t offset);
    // Sets the size of a file open for writing (ftruncate); growing it adds
    // a hole at its end.
    void set_size(std::int64_t size);
    // True when the file system holding this file keeps holes: a skipped
    // range takes no room there. Decided by the file system's kind, from a
    // list of those known to keep them (ext2/3/4, XFS, Btrfs, tmpfs, F2FS,
    // ZFS, bcachefs); any other (FAT, exFAT, FUSE, network) gets the zeros
    // written. Always false on Windows. Never fails.
    bool keeps_holes() const noexcept;
    // Hints that the file is read once from start to end. Never fails.
    void advise_sequential() noexcept;
    // Starts writing the given range of a file open for writing to the device
    // without waiting for it, so that the final sync() finds little left to
    // do. A hint only: never fails, and does nothing where the platform has no
    // such call.
    void start_writeback(std::int64_t offset, std::int64_t length) noexcept;
    FileStat stat() const;

    // Metadata of a file open for writing.
    // Last access and modification times, to the nanosecond where the file
    // system keeps them.
    void set_times(std::int64_t atime_ns, std::int64_t mtime_ns);
    // Copies every extended attribute of `source` (Linux; nothing elsewhere).
    // Attributes the file system refuses (unsupported, not permitted) are
    // skipped without failure.
    void copy_extended_attributes_from(const File& source);
    // Permission bits (on Windows: the read-only attribute from the owner-write bit).
    void set_mode(std::uint32_t mode);

    // Forces the file's content and metadata to the storage device.
    void sync();
    // Closes the file; a failure to close is thrown. The handle is released
    // either way.
    void close();

private:
    friend File open_for_reading(const fs::path& path, FileStat& opened);
    friend File open_from_device(const fs::path& path, FileStat& opened);
    friend File create_exclusive(const fs::path& path);
    friend File create_exclusive_in(const BeneathDir& folder, const fs::path& name);
    friend File open_for_reading_in(const BeneathDir& folder, const fs::path& name, FileStat& opened);
    friend std::vector<std::exception_ptr> sync_files(std::span<File* const> files, const SyncControl& control);
    friend bool write_out_files(std::span<File* const> files, std::span<const std::uint64_t> sizes,
                                std::uint64_t window, const SyncControl& control);
    // Forces the entries of each folder of `folders` to the storage device as
    // sync_directory() does, the folders' fsyncs handed over together like
    // sync_files(); returns each folder's error (empty: synced, or a file system
    // that cannot sync folders). Never throws for a folder's failure.
    std::vector<std::error_code> sync_directories(std::span<const fs::path> folders);

    static constexpr std::intptr_t INVALID = -1;
    File(std::intptr_t handle, fs::path path) noexcept : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = INVALID;  // file descriptor on POSIX, HANDLE on Windows
    fs::path path_;
    // Reads bypass the system's cache (O_DIRECT, FILE_FLAG_NO_BUFFERING).
    bool uncached_ = false;
    // Windows, uncached: a short read met the end (the position is no longer
    // sector-aligned, so nothing more is asked of the file).
    bool ended_ = false;
};

// Metadata of the file at `path`, following links.
FileStat stat_path(const fs::path& path);
// True when something (even a dangling link) exists at `path`; an error while
// looking other than "not found" counts as existing.
bool entry_exists(const fs::path& path) noexcept;

// Opens a regular file for reading raw bytes, never blocking: a FIFO, socket
// or device node is refused with special_file_error() (before any open when
// the path names one, and again after the open), a folder with "is a
// directory". `opened` receives the metadata of the file actually opened.
File open_for_reading(const fs::path& path, FileStat& opened);
// Opens a regular file as open_for_reading does, for reading its bytes as
// they lie on the storage device rather than as the system's cache holds
// them: the check of a copy just forced to disk must see what the device
// kept (a failing or fake-capacity drive loses writes that the cache still
// shows). Linux: the file's cached pages are dropped (posix_fadvise
// DONTNEED) and, where the file system takes it, the reads use O_DIRECT;
// should O_DIRECT refuse a read, the reads go on through the cache, its
// pages dropped again. Windows: FILE_FLAG_NO_BUFFERING.
File open_from_device(const fs::path& path, FileStat& opened);
// Creates a new file for writing raw bytes (and reading them back on POSIX),
// readable and writable by its owner only; fails with "file exists" when
// anything is at `path` already.
File create_exclusive(const fs::path& path);

// keeps_holes() for the file system holding `path` (or, when `path` does
// not exist, its nearest existing ancestor).
bool keeps_holes_at(const fs::path& path) noexcept;

// Renames `from` onto `to`, replacing a file at `to` in one operation.
void rename_over(const fs::path& from, const fs::path& to);
// Renames `from` to `to` only when nothing at all is at `to` (a file, a link,
// even dangling, or a folder): fails with "file exists" otherwise, never
// replacing anything. Counted by the seam as a rename.
void rename_new(const fs::path& from, const fs::path& to);
// Sets the permission bits of the file at `path` (on Windows: 0200 clears the
// read-only attribute).
void set_mode(const fs::path& path, std::uint32_t mode);
// Sets the Windows file attributes of `path`; the result is ignored. Does
// nothing elsewhere.
void set_windows_attributes(const fs::path& path, std::uint32_t attributes) noexcept;
// Deletes a file.
void remove_file(const fs::path& path);
// Deletes a file, ignoring any failure.
void remove_file_quietly(const fs::path& path) noexcept;

// Creates a folder and its missing ancestors; existing folders are no
// failure, an existing non-folder is. An empty path does nothing.
void create_directories(const fs::path& path);
// Forces a folder's entries to the storage device (fsync of the folder); a
// file system that cannot sync folders is no failure.
void sync_directory(const fs::path& path);

// ------------------------------------------- files in a folder held open
//
// The same operations on an entry `name` (one component) of a folder held
// open below the destination root (BeneathDir), for the copies placed there:
// nothing here follows a link, and whatever happens meanwhile to the names
// above the folder, they act on that very folder. POSIX: openat, renameat,
// unlinkat and fsync on the folder's descriptor. Windows: by the folder's
// extended-length path, which stays the checked folder while the BeneathDir
// holds its chain. Failures name path_in(folder, name).

// The full path of `name` in `folder`: for messages on POSIX; on Windows the
// extended-length path the operations use.
fs::path path_in(const BeneathDir& folder, const fs::path& name);
// open_for_reading for the entry `name` of a folder held open: a link at
// `name` is followed (a link to a file is a file of the source), the folders
// on the way were reached without following any.
File open_for_reading_in(const BeneathDir& folder, const fs::path& name, FileStat& opened);
// As create_exclusive; a link at `name` is an existing entry (never followed).
File create_exclusive_in(const BeneathDir& folder, const fs::path& name);
// Renames `from` onto `to` within `folder`, replacing what `to` names in one
// operation; a link at `to` is replaced itself, never written through.
void rename_over_in(const BeneathDir& folder, const fs::path& from, const fs::path& to);
// The permission bits of the file `name`, not following a link: no value
// when it is absent, or is not a regular file.
std::optional<std::uint32_t> file_mode_in(const BeneathDir& folder, const fs::path& name) noexcept;
// As set_mode, never following a link (POSIX: a link is refused with
// "operation not supported").
void set_mode_in(const BeneathDir& folder, const fs::path& name, std::uint32_t mode);
// As set_windows_attributes (nothing elsewhere).
void set_windows_attributes_in(const BeneathDir& folder, const fs::path& name, std::uint32_t attributes) noexcept;
// As remove_file_quietly; a link is deleted itself.
void remove_file_in_quietly(const BeneathDir& folder, const fs::path& name) noexcept;
// As sync_directories, through the folders held open.
std::vector<std::error_code> sync_directories_in(std::span<const BeneathDir* const> folders);

// Starts and waits for the writing to the storage device of everything that
// is waiting to be written on the file system holding `path` (syncfs on
// Linux), so that the per-file File::sync() calls that follow find their
// files written already and cost a device flush each instead of a journal
// commit each. A speed-up only, never a guarantee: each file's own sync()
// still decides and reports its own error. Returns false where the platform
// has no such call (nothing happened) or the file system could not be
// opened; never throws. POSIX only: the Windows layer has no counterpart, so
// a batch there forces each file with FlushFileBuffers alone.
bool sync_file_system(const fs::path& path) noexcept;
// Forces each of `files` to the storage device exactly as its File::sync()
// would, and returns each file's failure in order (null: the file is on the
// device), as the filesystem_error that sync() would have thrown. On Linux
// the fsyncs go to the kernel together (asynchronous I/O), so that the files'
// waits overlap and their device flushes merge: one wait for the batch
// instead of one per file, which matters most on a busy machine. Where that
// is not available, or for a file system that refuses it, the files are
// synced one after the other. The fault-injection seam sees one fsync per
// file, in order, before any is done.
//
// `control` lets the caller stop the forcing between its system calls and
// follow it: once control.stop() returns true, no further fsync starts (the
// fsyncs handed to the kernel together count as started together), and each
// file whose fsync had not started fails with Cancelled; the only wait left
// is for the calls under way. control.on_done(i) is called after file i's
// fsync is done, whatever its result. Both are called on the calling thread.
struct SyncControl {
    std::function<bool()> stop;                // asked before each fsync, or group handed over together
    std::function<void(std::size_t)> on_done;  // the index in `files` of a file whose fsync ended
};
std::vector<std::exception_ptr> sync_files(std::span<File* const> files, const SyncControl& control = {});
// Writes the content of `files` (of `sizes` bytes each) from the cache to the
// storage device, in list order, without their metadata nor a device flush
// (Linux: sync_file_range): the writing out of each range of `window` bytes
// is started while less than `window` bytes are in flight, and the oldest is
// waited for. Ahead of the file system's writeback and the files' fsyncs,
// which then find little left to write, it gives the forcing of a batch a
// point between two ranges where it can stop, and progress to tell, where
// one syncfs would have neither. control.stop() is asked before each start
// and each wait; once it is true, nothing more starts and false is returned;
// control.on_done(i) is told once file i is written out. A failure is left to
// the file's fsync, which reports it. Returns false at once where the
// platform has no such call (Windows, where FlushFileBuffers does it per
// file).
bool write_out_files(std::span<File* const> files, std::span<const std::uint64_t> sizes, std::uint64_t window,
                     const SyncControl& control);
// Forces the entries of each folder of `folders` to the storage device as
// sync_directory() does, the folders' fsyncs handed over together like
// sync_files(); returns each folder's error (empty: synced, or a file system
// that cannot sync folders). Never throws for a folder's failure.
std::vector<std::error_code> sync_directories(std::span<const fs::path> folders);

}  // namespace tessarel_core::detail
