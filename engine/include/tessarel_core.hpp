// tessarel_core: the UI-free backup engine of KVO Tessarel.
//
// Paths, sizes and file-name rules; the comparison of a source tree with a
// destination tree; the safe copy, its verification and the mirror tidy-up;
// what the system tells about the volume holding a path; keeping the computer
// awake. Standard library and OpenSSL libcrypto only: nothing of Qt.
//
// File-system failures are thrown as std::filesystem::filesystem_error (or
// another std::system_error) whose error code carries the system's message
// text; a stop for the cancel flag is thrown as Cancelled. Texts are UTF-8.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessarel_core {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- constants

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// Largest file a FAT-family file system holds: exactly this size fits.
inline constexpr std::int64_t FAT32_MAX_FILE = 4294967295LL;
// Seconds two modification times may differ before they count as different.
inline constexpr double MTIME_TOLERANCE = 2.0;
// Read size of the copy and digest loops; the cancel flag is tested per chunk.
inline constexpr std::size_t CHUNK = 4194304;
inline constexpr std::string_view TEMP_PREFIX = ".~tessarel_";
inline constexpr std::string_view TEMP_SUFFIX = ".tmp";
// Lower-case hexadecimal digits between the two in a temporary file's name.
inline constexpr std::size_t TEMP_HEX_DIGITS = 12;
// The lock a run holds at the destination's root (one run per destination
// at a time): the program's own file, never listed, copied or deleted there.
// A source file of that name at the source's root cannot be copied over it
// and is left out with an error line.
inline constexpr std::string_view LOCK_FILE_NAME = ".tessarel_verrou";
// The folder at the destination's root where a run that keeps versions
// moves the files it replaces or deletes, one subfolder per run: the
// program's own, whether or not the run keeps versions. The analysis never
// lists it (so a mirror never deletes it and the estimates leave it out), and
// the tidy-up of empty folders leaves it alone; a source folder of that name
// at the source's root is left out with an error line.
inline constexpr std::string_view VERSIONS_FOLDER_NAME = ".tessarel_versions";
// Name beginnings of backup reports; the report writer uses the second.
inline constexpr std::string_view REPORT_PREFIXES[] = {"Rapport_Brennick_", "Rapport_Tessarel_"};
// Upper-case file-system names subject to FAT32_MAX_FILE; exFAT is not one.
inline constexpr std::string_view FAT_FAMILY[] = {"FAT", "FAT12", "FAT16", "FAT32"};

// ------------------------------------------------------------ cancellation

// The user cancelled the operation in progress. Not a std::system_error, so
// a handler for file-system failures never swallows it by mistake.
class Cancelled : public std::runtime_error {
public:
    Cancelled();
};

// The shared cancel flag: set by the UI thread, read by the workers.
class CancelFlag {
public:
    void set() noexcept { flag_.store(true, std::memory_order_release); }
    void clear() noexcept { flag_.store(false, std::memory_order_release); }
    bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

// --------------------------------------------------- paths, sizes and names

// French size text with two decimals and a comma: 1536 -> "1,50 Ko".
std::string human_size(double value);
// Extended-length form used for every file operation on Windows; elsewhere
// the path unchanged (not even made absolute).
fs::path ext(const fs::path& path);
// Readable form of a path, without any extended-length prefix, for display
// only: an unpaired surrogate of a Windows name shows as U+FFFD.
std::string disp(const fs::path& path);
// The Windows extended-length form of an already absolute Windows path text:
// "\\?\" + text, or "\\?\UNC\" + server\share for a network path; a text that
// already carries the prefix is returned unchanged. Pure text, any platform.
std::string windows_extended_text(std::string_view absolute_text);
// The readable form of a text, as disp does it: the engine's path text
// (WTF-8 on Windows) in, valid UTF-8 for any Windows name out. Pure text,
// any platform.
std::string readable_text(std::string_view text);
// What tells one file or folder from every other, whatever path reaches it
// (a link, a bind mount, a share mounted twice, another letter case, a
// junction, a drive letter made with subst, a short 8.3 name): its device and
// inode on POSIX; the volume serial number and file ID on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t high = 0, low = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of what `path` names, links followed; no value when it cannot
// be read (absent, unreadable). Blocking, any thread, never throws.
std::optional<FileIdentity> file_identity(const fs::path& path);

// True when child is parent itself or lies anywhere below it. Decided by
// identity: parent is child's own folder or one of its ancestors, each
// ancestor of the resolved child that exists compared by file_identity with
// parent; when parent does not exist, by the resolved paths compared
// component by component (letter case ignored on Windows).
bool is_inside(const fs::path& child, const fs::path& parent);
bool is_report_file(const fs::path& path);
// True for exactly TEMP_PREFIX, TEMP_HEX_DIGITS lower-case hexadecimal
// digits, TEMP_SUFFIX: the names of the copy's temporary files.
bool is_temp_file(std::string_view name);
// The path itself if it exists, else its nearest existing ancestor, else the
// top-most path reached. Never throws.
fs::path nearest_existing(const fs::path& path);

// A set of relative paths following the platform's case rules (letter case
// ignored on Windows, exact elsewhere).
class RelPathSet {
public:
    void insert(const fs::path& relative);
    bool contains(const fs::path& relative) const;
    std::size_t size() const noexcept { return keys_.size(); }
    bool empty() const noexcept { return keys_.empty(); }
    // The stored keys (generic form, lower-cased on Windows); no defined order.
    const std::unordered_set<std::string>& keys() const noexcept { return keys_; }
    // The paths as first inserted, in their own spelling (letter case kept on
    // Windows too), in insertion order: one per key.
    const std::vector<fs::path>& paths() const noexcept { return paths_; }

    static std::string key_of(const fs::path& relative);

private:
    std::unordered_set<std::string> keys_;
    std::vector<fs::path> paths_;
};

// ------------------------------------------------------------ the plan

// The plan stores each file's path once, relative to the two roots: UTF-8
// text (WTF-8 on Windows, so that any name survives), its components joined
// by the platform's separator, no leading "." component. The full source and
// destination paths are made from it when a file is copied or shown
// (AnalysisResult::source_of, destination_of), so a plan of a million files
// holds a million short texts, not two million paths.

// One planned copy.
struct CopyItem {
    std::string relative;
    std::int64_t size = 0;  // source size as read during the analysis
};

// One planned deletion: a destination file.
struct DeleteItem {
    std::string relative;
    std::int64_t size = 0;  // as read during the analysis
};

// One file for batch_copy, by full paths.
struct CopyTask {
    fs::path source;
    fs::path destination;
    std::int64_t size = 0;
};

struct FolderTotal {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
};
// Per-folder totals of the source, keyed by relative folder path ("." for the
// root), in insertion order.
using FolderTotals = std::vector<std::pair<fs::path, FolderTotal>>;

// Why a mirror analysis planned no deletion although the destination holds
// files that the source does not show.
enum class DeletionsWithheld : std::uint8_t {
    no,
    source_empty,       // the source root lists no entry at all (an unplugged disk's mount point?)
    source_unreadable,  // the source root could not be listed
};

struct AnalysisResult {
    std::vector<CopyItem> new_, update;
    std::vector<DeleteItem> delete_;
    std::vector<fs::path> stale;
    // Source links to folders, listed but not entered (extended-length
    // form, walk order): each is one "LIEN IGNORÉ" line, not an error.
    std::vector<fs::path> skipped_links;
    std::int64_t same = 0;
    std::vector<std::string> errors;
    std::int64_t scanned = 0;
    RelPathSet source_dirs;
    FolderTotals folders;
    // needed_bytes counts a sparse file (new, updated or deleted) by the
    // bytes it takes on its device, not by its size, where the destination's
    // file system keeps holes: its copy keeps them there (copy_file).
    std::int64_t copy_bytes = 0, delete_bytes = 0, needed_bytes = 0;
    // The need of a run that keeps versions: every new and updated file's
    // bytes, counted as needed_bytes counts them. An updated or deleted
    // file's old copy is moved aside into the versions, not removed, so the
    // run frees nothing while it lasts.
    std::int64_t needed_bytes_keeping_versions = 0;
    // Mirror mode: set when the source root gave nothing to compare with
    // while the destination holds files; `delete_` is then empty, and the
    // archiving run removes no folder either.
    DeletionsWithheld deletions_withheld = DeletionsWithheld::no;
    // added by the controller after analyse() returns:
    // the resolved folders the plan was made for; a plan is only ever
    // applied to these.
    fs::path analysed_source, analysed_destination;
    bool mirror = false;
    std::optional<std::uint64_t> free_space;
    std::optional<bool> space_ok;
    // The roots the items are relative to: ext() of the folders given to
    // analyse(), set by it.
    fs::path source_root, destination_root;
    // What the two roots were when analyse() read them, set by it: the
    // archiving run holds the folders it finds there and refuses a folder
    // that is no longer the one analysed. A destination that did not exist
    // yet is known by its nearest existing ancestor, destination_anchor
    // (the destination root itself when it existed).
    std::optional<FileIdentity> source_identity, destination_identity;
    fs::path destination_anchor;

    // The full paths of an item, in extended-length form: its root joined
    // with its relative path.
    fs::path source_of(const CopyItem& item) const;
    fs::path destination_of(const CopyItem& item) const;
    fs::path destination_of(const DeleteItem& item) const;
    CopyTask task_of(const CopyItem& item) const;
};

// `root` joined with a relative path of the plan (see CopyItem).
fs::path join_relative(const fs::path& root, std::string_view relative);
// The relative path of the plan as a path value, for display.
fs::path relative_path(std::string_view relative);

// The items too large for the named file system (FAT family only), in order.
std::vector<CopyItem> oversized_for_filesystem(std::string_view filesystem, const std::vector<CopyItem>& items);

// How the dates of a file and of its copy of the same size decide an update.
// A backup updates a copy its source is newer than (beyond MTIME_TOLERANCE):
// a copy newer than its source is up to date. A restore brings back kept
// versions, older than the files they would replace: any difference beyond
// the tolerance is an update there, or the version would silently not come
// back. Where times are local (FAT), a copy one hour off is up to date either way.
enum class DateRule { newer_source, any_difference };

// Compares the source tree with the destination tree and returns the plan,
// or no value when the cancel flag was found set. Reads metadata only.
// Progress notices go to `progress` on the calling thread, throttled to one
// every 0.2 s but for the final one. Blocking; call it from a worker.
std::optional<AnalysisResult> analyse(const fs::path& source, const fs::path& destination, bool mirror,
                                      const std::function<void(const std::string&)>& progress = {},
                                      const CancelFlag* cancelled = nullptr, DateRule dates = DateRule::newer_source);

// ------------------------------------------------------------- held roots

namespace detail {
class BeneathDir;
}

// The reason of a held root whose path now leads to another folder than the
// one analysed (HeldRoot::open with an identity).
inline constexpr std::string_view ROOT_CHANGED_REASON = "ce n’est plus le dossier examiné par l’analyse";
// The reason of a held root whose path no longer leads to the folder held: a
// disk unmounted, a share dropped, the folder renamed or replaced.
inline constexpr std::string_view ROOT_GONE_REASON =
    "le dossier n’est plus à son emplacement (disque retiré ou démonté ?)";

// A root of a backup, opened once and held for a whole run: the operations
// given it act below that very folder, whatever happens meanwhile to its
// path (a disk unmounted under a bare mount point, a folder renamed and
// another put in its place). Copies share it. Any thread, one at a time.
class HeldRoot {
public:
    HeldRoot() = default;
    // Opens the folder at `path` (a link there followed: it is the folder
    // chosen). With `expected`, a folder that is not that one is refused
    // with a filesystem_error whose reason is ROOT_CHANGED_REASON. Throws
    // filesystem_error naming `path`.
    static HeldRoot open(const fs::path& path, const std::optional<FileIdentity>& expected = std::nullopt);
    // The folder `path`, `anchor`'s path joined with a relative path, made
    // with its missing ancestors below `anchor` as create_destination_dirs
    // makes them (no link followed), then opened from `anchor` and held.
    // Returns it with the folders made, top down. Throws filesystem_error.
    static std::pair<HeldRoot, std::vector<fs::path>> below(const HeldRoot& anchor, const fs::path& path);

    bool is_open() const noexcept { return folder_ != nullptr; }
    // The path it was opened by, as given.
    const fs::path& path() const noexcept { return path_; }
    const FileIdentity& identity() const noexcept { return identity_; }
    // Nothing while the folder held still answers and its path still leads
    // to it; else why not: the system's error (an I/O error, a device or a
    // connection gone), or ROOT_GONE_REASON. Blocking, never throws.
    std::error_code check() const noexcept;
    const detail::BeneathDir& folder() const noexcept { return *folder_; }

private:
    fs::path path_;
    FileIdentity identity_;
    std::shared_ptr<const detail::BeneathDir> folder_;
};

// True when `error` says that a disk or a connection is gone rather than that
// one file failed: an I/O error, no such device, a transport not connected, a
// stale network handle, a root that moved (and their Windows kin).
bool is_disk_gone_error(const std::error_code& error) noexcept;

// ----------------------------------------------- safe copy and verification

// Copies source to destination through a temporary file beside it that is
// forced to disk and renamed over the target. On any failure or cancellation
// the destination is unchanged and the temporary file is gone. Returns the
// SHA-256 of the bytes copied, as read from the source (never from the copy,
// so that verify_copy finds a copy damaged on its way), when want_hash is
// true. A source that changed while it was copied (its size, modification or
// change time, or identity differ after the last read from what they were at
// the open) is not put in place: a filesystem_error whose message is "la
// source a été modifiée pendant la copie".
//
// A sparse source (fewer bytes allocated than its size) copied onto a file
// system known to keep holes (Linux: ext2/3/4, XFS, Btrfs, tmpfs, F2FS, ZFS,
// bcachefs) has only its data ranges written, its holes left as holes; onto
// any other (FAT, exFAT, FUSE, network, and every destination on Windows)
// its holes are written as zeros. The copy reads the same either way, and
// the digest covers the holes as zeros.
//
// destination_root: empty, the copy works by full paths (its folder made
// with its missing ancestors, links followed). Given (the destination the
// analysis was made for, `destination` being it joined with a relative
// path), the destination's folder is made as create_destination_dirs makes
// it and opened from the root one component at a time without following
// any link below the root, then held: the temporary file is created in that
// very folder (never through a link), renamed over the target's name there
// (a link at that name is replaced itself, never written through) and the
// folder synced through the handle held, whatever happens meanwhile to the
// names above it. A link on the way, or a destination outside the root,
// fails the copy with a filesystem_error naming `destination`; nothing is
// written outside the root.
std::optional<std::string> copy_file(const fs::path& source, const fs::path& destination,
                                     const std::function<void(std::uint64_t)>& on_bytes = {},
                                     const CancelFlag* cancelled = nullptr, bool want_hash = false,
                                     const fs::path& destination_root = {});
// (ok, reason): size, then modification time, then the digest when given.
// Throws only Cancelled.
std::pair<bool, std::string> verify_copy(const fs::path& source, const fs::path& destination,
                                         const std::optional<std::string>& expected_hash = std::nullopt,
                                         const CancelFlag* cancelled = nullptr);
// 64 lower-case hexadecimal digits; the cancel flag is tested before each read.
// The bytes are read as the storage device holds them, past the system's
// cache (its pages of the file dropped, O_DIRECT where the file system takes
// it; no buffering on Windows): verify_copy checks what the disk kept, not
// what was just written into memory.
std::string sha256(const fs::path& path, const CancelFlag* cancelled = nullptr);
// Removes the destination folders not in keep_relative_dirs, as far as they
// are empty, children first. Never removes dst_root; reports nothing.
// Below dst_root it never follows a link, so it removes nothing outside.
void remove_empty_dirs(const fs::path& dst_root, const RelPathSet& keep_relative_dirs);
// Deletes the destination file at `path` (dst_root joined with a relative
// path, as the plan holds it), reaching its folder from dst_root without
// following any link below dst_root: a link on the way is refused, a link
// at `path` is deleted itself, never what it leads to, and a folder at
// `path`, even empty, is refused ("is a directory") and stays. Throws
// filesystem_error naming `path`.
void remove_destination_file(const fs::path& dst_root, const fs::path& path);
// Creates the folder `path` below dst_root and its missing ancestors the
// same way: an existing folder is fine, a link on the way is refused.
// Returns the folders created, top down. Throws filesystem_error naming the
// folder that failed.
std::vector<fs::path> create_destination_dirs(const fs::path& dst_root, const fs::path& path);
// Gives the destination folder `destination` (dst_root joined with a
// relative path, reached from dst_root without following any link, as
// create_destination_dirs reaches it) the permission bits of the source
// folder `source`: create_destination_dirs makes folders private, and the
// archiving run calls this once their content is in place. The owner's own
// bits stay on (the backup stays the owner's to update); the set-user-ID and
// set-group-ID bits go only onto a folder of the source's owner and group. A
// file system that refuses permission changes is no failure, and a source
// folder gone or a destination folder missing (or reached only through a
// link) is skipped. Does nothing on Windows. Throws filesystem_error naming
// the destination folder when its mode cannot be changed.
void copy_folder_mode(const fs::path& source, const fs::path& dst_root, const fs::path& destination);
// Forces a folder's entries (renames, deletions) to the storage device:
// fsync of the folder on POSIX, nothing where the platform has no such call.
// Throws the platform's error on failure.
void sync_folder(const fs::path& folder);
// The same three operations below a root held for the run (see HeldRoot):
// `path` is the held root's path joined with a relative path, and the root
// is never looked up by its path again.
void remove_destination_file(const HeldRoot& dst_root, const fs::path& path);
std::vector<fs::path> create_destination_dirs(const HeldRoot& dst_root, const fs::path& path);
void remove_empty_dirs(const HeldRoot& dst_root, const RelPathSet& keep_relative_dirs);
// Moves the destination entry at `path` (a file, or a link itself, never
// what it leads to) to `kept`, both the held root's path joined with a
// relative path, by one rename on the same volume: nothing is copied, no
// space is taken. A folder at `path` is refused ("is a directory") and
// stays, as remove_destination_file leaves it. `kept`'s missing folders are made as create_destination_dirs makes
// them; neither entry's folder is reached through a link below the root,
// and an entry already at `kept` is never replaced ("file exists"). Returns
// the folders made, top down. On any failure nothing moved: a
// filesystem_error naming `path` (no such file when nothing is there).
std::vector<fs::path> move_destination_entry(const HeldRoot& dst_root, const fs::path& path, const fs::path& kept);
// The names of the subfolders of `path` (the held root or a folder below
// it, reached without following a link), links to folders left out.
// Throws filesystem_error naming the folder.
std::vector<std::string> destination_subfolders(const HeldRoot& dst_root, const fs::path& path);
// Removes the folder `path` below the held root with everything in it,
// children first, never following a link below the root (a link is removed
// itself, never what it leads to). Throws filesystem_error naming what could
// not be removed; what was removed before stays removed.
void remove_destination_tree(const HeldRoot& dst_root, const fs::path& path);
// Forces the entries of `folder`, the held root or a folder below it,
// reached from the root without following a link, to the storage device.
void sync_folder(const HeldRoot& dst_root, const fs::path& folder);
// Writes `bytes` as the new file `file`, whole or not at all, the way the
// copies are written: into a temporary file beside it, named as theirs (so
// that one left by a crash is a leftover the next run deletes, and never
// copied), forced to disk, renamed to `file` only when nothing at all is at
// that name (a file, a link, even dangling, or a folder there fails with
// "file exists" and stays as it was), then the folder forced to disk. A power
// cut leaves no file or the whole file; on any failure the temporary file is
// deleted. Throws filesystem_error with the system's error.
void write_file_durably(const fs::path& file, std::string_view bytes);

// ------------------------------------------------------- batched safe copy
//
// batch_copy copies a list of files with exactly the guarantee of copy_file
// (each file goes through its own temporary file beside its target, is
// complete on the storage device before the rename that puts it in place,
// and a failed or cancelled file leaves its target untouched and no
// temporary file) at a much lower price: instead of one journal commit and
// one device flush per file it writes the temporary files of a batch (up to
// max_files files or max_bytes bytes), forces them to disk together (on
// Linux their content written out a few MiB at a time, then one syncfs,
// then an fsync per file, all handed to the kernel at once, which is now
// cheap and still reports that file's own error; on Windows
// FlushFileBuffers per file), renames them in list order, and forces the
// folders renamed into to disk before any of the batch is reported, so that
// a file reported copied stays in place through a power cut. A batch is forced to disk on a helper
// thread while the next one is written, and placed before that one is handed
// over, so the bytes of a batch may be reported before the outcomes of the
// batch before it. A file whose recorded size reaches large_file goes alone
// through copy_file, in its place in the list; the batches staged before it
// are finished first.
//
// Each file's outcome reaches on_file in list order, once, after the renames
// of its batch and the forcing to disk of the folders they went into (a
// large file: after its own rename and folder), so a caller sees the same
// sequence as from a loop over copy_file in which each rename is durable
// before its outcome:
//   copied     the file is in place; `digest` holds the SHA-256 of the bytes
//              copied, as read from the source, when want_hash;
//   failed     `error` holds what copy_file would have thrown (a
//              filesystem_error for a file-system failure, a source changed
//              during its copy included; anything else is unexpected and the
//              caller rethrows it as it would have), or the failure to force
//              its folder to disk after its rename;
//   cancelled  the cancel flag stopped the copy of this file (it was being
//              written, or written and not yet renamed); nothing follows:
//              the files after it, staged or on disk, are not renamed.
// on_file returns true to go on, false to stop there. Whatever stops the run
// (cancel, false, or an exception thrown by on_file or on_bytes, which passes
// on) deletes every temporary file not yet renamed: the files after the last
// one reported keep their targets untouched, but for those of the same batch
// when on_file stopped the run (they were renamed with it, before the batch
// was reported; they are in place whole, and not reported). Files of the
// list that are not reported were not copied, but for those.
//
// on_bytes is called after each chunk written, as by copy_file, and
// options.on_forcing while a batch is forced to disk. The cancel flag is
// tested before each chunk read, before each step of the forcing to disk of
// a batch or a large file (each range of its content written out, the file
// system's writeback, each fsync or group of fsyncs handed to the kernel
// together), and before each rename: once it is set, no write, fsync or
// rename starts, the files not renamed are abandoned (their temporary files
// deleted) and the only wait is for the system call under way.
// Blocking; on_file, on_bytes and on_forcing are called on the calling
// thread, which also does all the copying; only the forcing to disk of a
// batch runs on a helper thread, ended before batch_copy returns. Returns the
// number of files reported. Throws only what on_file, on_bytes or on_forcing
// throw, or std::bad_alloc.
//
// The archiving worker uses it in place of its loop over copy_file:
//   if (cancel is set) { cancelled = true; } else batch_copy(copies.size(), [&](std::size_t i) { return
//   plan.task_of(copies[i]); }, [&](const CopyOutcome& o) {
//       const CopyTask task = plan.task_of(copies[o.index]);
//       if (o.status == CopyOutcome::Status::cancelled) { cancelled = true; post "ANNULÉ — …"; return false; }
//       if (o.status == CopyOutcome::Status::failed) {
//           try { std::rethrow_exception(o.error); }
//           catch (const std::system_error& e) { ++failed; post "ERREUR COPIE — …"; }  // others: fatal
//       } else {
//           ++copied; verify_copy(task.source, task.destination, o.digest, cancel) as before, where a
//           Cancelled sets cancelled, posts "ANNULÉ — …" and returns false; post the line;
//       }
//       ++files; report_progress(); return true;
//   }, on_bytes, cancel, {.want_hash = verify_after_copy && check_hash});
// and the log lines, counters, progress events and order of renames stay
// those of the loop over copy_file.

struct CopyOutcome {
    enum class Status { copied, failed, cancelled };
    std::size_t index = 0;  // position of the file in the list
    Status status = Status::copied;
    std::optional<std::string> digest;  // copied with want_hash
    std::exception_ptr error;           // failed
};

// How far the forcing to disk of a batch has come (BatchOptions::on_forcing).
// The bytes are those the batch's files were written with; a file's count
// once its content is written out to the device (on Linux, ahead of its
// fsync; elsewhere when its fsync ends).
struct ForcingProgress {
    std::size_t files = 0;          // files of the batch whose fsync ended
    std::uint64_t bytes = 0;        // bytes of the batch written out to the device
    std::size_t batch_files = 0;    // files the batch forces to disk
    std::uint64_t batch_bytes = 0;  // their bytes
};

// Longest time between two calls of BatchOptions::on_forcing while a batch
// is forced to disk.
inline constexpr std::chrono::milliseconds FORCING_TICK{250};

struct BatchOptions {
    bool want_hash = false;
    // Files, and bytes (recorded sizes), written before they are forced to
    // disk together. Each file of a batch holds one open handle until its
    // rename; max_files is lowered to a quarter of the process's limit of
    // open files when that is smaller. The bytes are kept modest: a cancel
    // that comes during the file system's writeback of a batch (one system
    // call) waits for its end, and files of one chunk have no writeback
    // started before it. A file larger than max_bytes makes a
    // batch of its own, forced to disk while the next one is written.
    std::size_t max_files = 256;
    std::uint64_t max_bytes = 128ULL << 20;
    // Files of this recorded size or more are copied alone by copy_file: the
    // flush of its own costs them little, and a cancellation loses no work
    // of other files.
    std::int64_t large_file = 512LL << 20;
    // As copy_file's destination_root: empty, the files are placed by full
    // paths; given, every file is placed in its folder opened below the root
    // without following a link, each folder held until the batch's renames
    // are done (the folders held count with the files against the quarter
    // of the limit of open files; max_files stays the files). A file
    // whose folder cannot be opened so fails alone with that filesystem_error.
    fs::path destination_root;
    // The destination root held for the run: every file is placed below it
    // as with destination_root, the root never looked up by its path again.
    // Takes the place of destination_root when given.
    std::shared_ptr<const HeldRoot> held_destination;
    // The source root held for the run: each source file (the source root
    // joined with a relative path) is opened in its folder reached from the
    // root one component at a time, no link followed on the way; a link at
    // the file's own name is followed, a link to a file being a file of the
    // source. None: sources opened by their full paths.
    std::shared_ptr<const HeldRoot> held_source;
    // Told, on the calling thread, how the forcing to disk of the batch under
    // way goes (a large file's own forcing counts as a batch of one): at
    // least every FORCING_TICK while batch_copy waits for it, and between the
    // chunks and files of the next batch written meanwhile, once FORCING_TICK
    // has gone by or files were forced; the last call of a batch counts every
    // file forced. A batch's bytes reach on_bytes as they are written; on a
    // slow device (a USB 2 stick, a network share) the forcing is then most
    // of the time, and this lets the caller show that the run goes on. What
    // it throws passes on, as for on_bytes.
    std::function<void(const ForcingProgress&)> on_forcing;
    // Called on the calling thread with a file's destination path once its
    // copy is on the disk, just before it is renamed into place (the cancel
    // flag tested first): what it throws fails that file alone, whose copy is
    // then not put in place and whose temporary file is deleted. The
    // archiving run moves the old file into the versions it keeps here.
    std::function<void(const fs::path& destination)> before_replace;
};

std::size_t batch_copy(std::span<const CopyTask> tasks, const std::function<bool(const CopyOutcome&)>& on_file,
                       const std::function<void(std::uint64_t)>& on_bytes = {}, const CancelFlag* cancelled = nullptr,
                       const BatchOptions& options = {});
// The same over `count` files made one at a time by task_at(index), each
// when its turn comes: a plan's items are copied without a list of full
// paths for all of them. task_at is called once per index, in order, on the
// calling thread; what it throws passes on.
std::size_t batch_copy(std::size_t count, const std::function<CopyTask(std::size_t)>& task_at,
                       const std::function<bool(const CopyOutcome&)>& on_file,
                       const std::function<void(std::uint64_t)>& on_bytes = {}, const CancelFlag* cancelled = nullptr,
                       const BatchOptions& options = {});

// --------------------------------------------------------- volume and power

struct VolumeInfo {
    std::string path, root, label, filesystem, kind;
    bool network = false;
    std::set<std::uint32_t> disks;
    std::string model;
    std::uint64_t total = 0, free = 0;
};

// What the system tells about the volume holding path (or its nearest
// existing ancestor); no value for a blank path or unreadable disk usage.
// Blocking, any thread, never throws.
std::optional<VolumeInfo> volume_info(const fs::path& path);
std::string describe_volume(const std::optional<VolumeInfo>& info);
bool same_physical_disk(const std::optional<VolumeInfo>& first, const std::optional<VolumeInfo>& second);
// Keeps the computer from sleeping while active; true when the system took
// the request. Call activation and release from the same thread.
bool keep_awake(bool active);

}  // namespace tessarel_core
