// The steps of a safe copy, shared by copy_file (one file at a time) and
// batch_copy (small files forced to disk together): the temporary file and
// its guard, the chunked copy loop, the metadata, and the rename into place.
//
// Everything here blocks on the file system and runs on the copying thread;
// failures are thrown as the file-I/O layer throws them (filesystem_error),
// a stop for the cancel flag as Cancelled.
#pragma once

#include "tessarel_core.hpp"

#include "digest.hpp"
#include "file_io.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessarel_core::detail {

// TEMP_PREFIX, the first 12 hexadecimal digits of a fresh random version-4
// UUID, TEMP_SUFFIX.
std::string temporary_name();

// Where a file of the copy lies: by its full path, or, when the caller gave
// the destination root, by its name in its folder held open below that root
// (BeneathDir): the copy then creates, renames and deletes only there, and a
// folder swapped for a link after it was opened takes nothing elsewhere.
struct Place {
    fs::path path;                             // full path, for messages and the by-path operations
    std::shared_ptr<const BeneathDir> folder;  // null: by path
    fs::path name;                             // with a folder: the entry's name there

    // The place of the entry `name` beside this one.
    Place sibling(const fs::path& other) const {
        if (!folder) return {path.parent_path() / other, nullptr, {}};
        return {path.parent_path() / other, folder, other};
    }
};

// The place of `destination` (dst_root joined with a relative path): by
// path when dst_root is empty; else its parent folder is made as
// create_destination_dirs makes it and opened below dst_root, refusing every
// link on the way. Throws filesystem_error naming `destination`.
Place destination_place(const fs::path& destination, const fs::path& dst_root);
// The same with a folder already opened for the destination's parent.
Place destination_place(const fs::path& destination, std::shared_ptr<const BeneathDir> folder);
// Opens the parent folder of `destination` below dst_root, making it first
// when missing. Throws filesystem_error naming `destination`.
std::shared_ptr<const BeneathDir> open_destination_folder(const fs::path& destination, const fs::path& dst_root);
// The same below a root held for the run.
std::shared_ptr<const BeneathDir> open_destination_folder(const fs::path& destination, const HeldRoot& dst_root);

// Deletes the temporary file when the copy does not reach its end, whatever
// the reason; the deletion's own failure is ignored. Declared before the open
// files so that they are closed first (Windows deletes no open file).
class TemporaryFileGuard {
public:
    TemporaryFileGuard() = default;
    TemporaryFileGuard(TemporaryFileGuard&& other) noexcept : place_(std::move(other.place_)) { other.clear(); }
    TemporaryFileGuard& operator=(TemporaryFileGuard&&) = delete;
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    ~TemporaryFileGuard() { remove_now(); }

    void arm(Place place) { place_ = std::move(place); }
    void dismiss() noexcept { clear(); }
    // Deletes the temporary file at once (its handle must be closed already).
    void remove_now() noexcept {
        if (place_.folder) {
            remove_file_in_quietly(*place_.folder, place_.name);
        } else if (!place_.path.empty()) {
            remove_file_quietly(place_.path);
        }
        clear();
    }
    const fs::path& path() const noexcept { return place_.path; }
    const Place& place() const noexcept { return place_; }

private:
    void clear() noexcept {
        place_.path.clear();
        place_.folder.reset();
        place_.name.clear();
    }
    Place place_;
};

// Creates the temporary file beside `destination` and arms the guard with
// it. A name already taken (a 48-bit coincidence) is never touched: another
// is drawn.
File create_temporary(const Place& destination, TemporaryFileGuard& guard);

// How copy_chunks moves the bytes.
struct ChunkMode {
    // The kernel moves them where it can (no copy through this process; a
    // digest reads the source's chunk the kernel moved, never the temporary
    // file's); a small file goes faster through the buffer, in fewer system
    // calls.
    bool in_kernel = true;
    // The device starts writing each chunk while the next one is read.
    bool start_writeback = true;
    // The digest runs on a helper thread while the next chunk is copied:
    // worth a thread for a file of several chunks.
    bool digest_aside = false;
    // A chunk read short ends the copy: the read that returned it went on
    // to the end of the file. Without it, the loop reads once more and tests
    // the cancel flag before that final empty read, as copy_file does.
    bool stop_at_short_read = false;
    // Only the source's data is written, its holes skipped (left as holes
    // in the copy, which reads them as zeros); the digest still takes the
    // holes' zeros. For a sparse source on a destination that keeps holes:
    // see keep_holes_for().
    bool keep_holes = false;
};

// Whether the copy of a source with metadata `source` into `output` keeps the
// source's holes: a sparse source (fewer bytes allocated than its size), on
// a destination whose file system keeps holes. Elsewhere the holes are
// written as zeros, as any reader sees them.
bool keep_holes_for(const FileStat& source, const File& output) noexcept;

// Copies `input` from its start (a file just opened) to its end into
// `output`, CHUNK bytes at a time: the cancel flag is tested before every read
// (Cancelled), the digest fed with the source's bytes and on_bytes called
// after every chunk written. Returns the count.
std::int64_t copy_chunks(File& input, File& output, Sha256Digest* digest,
                         const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                         ChunkMode mode);

// copy_chunks for a mode that keeps holes: each data range of the source
// (SEEK_DATA, SEEK_HOLE) is copied to the same place of `output`, the holes
// between are skipped and a hole at the end is made by setting the size.
// Cancel test, digest (the holes as zeros) and on_bytes as copy_chunks, chunk
// by chunk, holes included. Returns the count of bytes covered, holes
// included (the source's size, unless it shrank meanwhile).
std::int64_t copy_sparse_chunks(File& input, File& output, Sha256Digest* digest,
                                const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                                ChunkMode mode);

// Throws a filesystem_error carrying source_changed_error() when the source
// open as `input` is no longer what `opened` (its metadata read when it was
// opened) says, or when the `copied` bytes are not its size: written to,
// truncated, grown, replaced in place or changed otherwise during the copy.
// Its size, modification and change times and identity are asked of the open
// file, after the last read of it, before the copy is put in place: such a
// copy may mix two versions of the file, and "verified" it must never be.
void check_source_unchanged(const File& input, const FileStat& opened, std::int64_t copied);

// The source's last access and modification times, extended attributes and
// permission bits, put on the temporary file before it is forced to disk, so
// that they reach the disk with the content. The set-user-ID and set-group-ID
// bits go only onto a copy of the source's owner and group (see kept_mode);
// a file system that refuses permission changes (FUSE FAT, some network
// shares: is_mode_refusal) leaves the copy with the bits it was created with,
// readable and writable by its owner only.
void copy_metadata(File& output, const File& input, const FileStat& source_stat);

// The permission bits to give a copy (a file or a folder) of a source of
// mode `source_mode`: the source's, but for the set-user-ID and set-group-ID
// bits, cleared unless the copy's owner and group are the source's (a file
// of another user made set-user-ID for its owner must not become a program
// run as the copy's owner).
std::uint32_t kept_mode(std::uint32_t source_mode, const FileStat& source, const FileStat& copy);
// True for the refusals of a permission change by a file system that keeps
// no permission bits: not implemented, not supported, not permitted.
bool is_mode_refusal(const std::error_code& code) noexcept;

// Puts the temporary file in place over `destination` in one rename. An
// access refusal over an existing destination is retried once after making
// the destination writable by its owner; should the retry fail, the
// destination gets its former permission bits back before the failure passes.
// With a folder held, nothing follows a link at the destination's name: the
// rename replaces a link itself, and the retry is made only over a regular
// file, its permission bits changed without following a link.
void put_in_place(const Place& temporary, const Place& destination);

// copy_file once its destination's place is known; batch_copy's large files
// come here with the folder it holds already. The cancel flag is also tested
// before the fsync and before the rename: a copy cancelled after its last
// chunk is neither forced to disk nor put in place. `force`, when given,
// forces the temporary file to disk in place of its own fsync (throwing its
// failure, or Cancelled). `before_place`, when given, is called with the
// destination's path just before the rename; what it throws fails the copy,
// which is then not put in place.
std::optional<std::string> copy_one_file(const fs::path& source, const Place& destination,
                                         const std::function<void(std::uint64_t)>& on_bytes,
                                         const CancelFlag* cancelled, bool want_hash,
                                         const HeldRoot* source_root = nullptr,
                                         const std::function<void(File&)>& force = {},
                                         const std::function<void(const fs::path&)>& before_place = {});

// Opens the source file for reading: by its full path, or, given the source
// root held for the run, in its folder reached from that root one component
// at a time without following a link (a folder swapped for a link since the
// analysis leads nowhere); a link at the file's own name is followed. Throws
// filesystem_error naming `source`.
// `last`, when given, keeps the folder of the last file opened: the files of
// one folder follow each other in a plan, and each is then one openat.
struct SourceFolder {
    fs::path relative;  // below the source root
    BeneathDir folder;
};
File open_source(const fs::path& source, const HeldRoot* source_root, FileStat& opened, SourceFolder* last = nullptr);

// On Windows, a hidden or system source gives the destination exactly its
// read-only, hidden, system and archive attributes; the result is ignored and
// any failure swallowed. Nothing happens elsewhere.
void _copy_windows_attributes(const FileStat& source_stat, const Place& destination) noexcept;

}  // namespace tessarel_core::detail
