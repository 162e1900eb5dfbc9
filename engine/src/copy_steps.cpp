// The steps of a safe copy shared by copy_file and batch_copy.
#include "copy_steps.hpp"

#include "chunk_io.hpp"
#include "sys_error.hpp"

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>

namespace tessarel_core::detail {

namespace {

// Moves the next chunk inside the kernel: up to CHUNK bytes, fewer only at the
// source's end. No value when the kernel cannot move it here or reported the
// end: the caller confirms with an ordinary read (some file systems report no
// bytes for content they do have). `ended` tells that the kernel reported
// the end after this chunk, so the next one is for that ordinary read.
std::optional<std::size_t> kernel_chunk(File& input, File& output, bool& ended) {
    std::size_t done = 0;
    ended = false;
    while (done < CHUNK) {
        const auto moved = output.copy_range_from(input, CHUNK - done);
        if (!moved || *moved == 0) {
            ended = moved.has_value();
            break;
        }
        done += *moved;
    }
    if (done == 0) return std::nullopt;
    return done;
}

// Read-only, hidden, system and archive; and the two that call for the step.
constexpr std::uint32_t WINDOWS_ATTRIBUTE_MASK = 0x27;
constexpr std::uint32_t WINDOWS_ATTRIBUTE_TRIGGER = 0x6;

}  // namespace

std::string temporary_name() {
    // Opened once: opening it costs more than a small file's copy. One for
    // every thread, under a lock, rather than one per thread: the Windows
    // toolchain may free a thread's storage before it runs the thread's
    // destructors. Never destroyed, for a worker still copying at exit.
    static std::random_device& device = *new std::random_device;
    static std::mutex& device_lock = *new std::mutex;
    std::array<unsigned char, 16> uuid{};
    {
        const std::lock_guard<std::mutex> hold(device_lock);
        for (std::size_t i = 0; i < uuid.size(); i += 4) {
            const std::uint32_t word = device();
            for (std::size_t j = 0; j < 4; ++j) uuid[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);  // version 4
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string name(TEMP_PREFIX);
    for (std::size_t i = 0; i < TEMP_HEX_DIGITS / 2; ++i) {
        name.push_back(DIGITS[uuid[i] >> 4]);
        name.push_back(DIGITS[uuid[i] & 0x0f]);
    }
    name.append(TEMP_SUFFIX);
    return name;
}

std::shared_ptr<const BeneathDir> open_destination_folder(const fs::path& destination, const fs::path& dst_root) {
    const fs::path relative = relative_below(destination, dst_root);
    if (relative.empty() || relative == ".")
        throw_fs_error("hors de la destination", destination, std::make_error_code(std::errc::invalid_argument));
    HeldRoot root;
    try {
        root = HeldRoot::open(dst_root);
    } catch (const fs::filesystem_error& failure) {
        throw_fs_error("copie", destination, failure.code());
    }
    return open_destination_folder(destination, root);
}

std::shared_ptr<const BeneathDir> open_destination_folder(const fs::path& destination, const HeldRoot& dst_root) {
    const fs::path relative = relative_below(destination, dst_root.path());
    if (relative.empty() || relative == ".")
        throw_fs_error("hors de la destination", destination, std::make_error_code(std::errc::invalid_argument));
    try {
        // Usually made already (the archiving run makes every folder first).
        create_destination_dirs(dst_root, destination.parent_path());
        return std::make_shared<const BeneathDir>(BeneathDir::open(dst_root, relative.parent_path()));
    } catch (const fs::filesystem_error& failure) {
        // Named by the file, as every failure of its copy.
        throw_fs_error("copie", destination, failure.code());
    }
}

File open_source(const fs::path& source, const HeldRoot* source_root, FileStat& opened, SourceFolder* last) {
    if (source_root == nullptr) return open_for_reading(source, opened);
    const fs::path relative = relative_below(source, source_root->path());
    if (relative.empty() || relative == ".")
        throw_fs_error("hors de la source", source, std::make_error_code(std::errc::invalid_argument));
    SourceFolder here;
    SourceFolder& at = last != nullptr ? *last : here;
    if (!at.folder.is_open() || at.relative != relative.parent_path()) {
        at.folder.close();
        try {
            at.folder = BeneathDir::open(*source_root, relative.parent_path());
        } catch (const fs::filesystem_error& failure) {
            // Named by the file, as every failure of its copy.
            throw_fs_error("ouverture", source, failure.code());
        }
        at.relative = relative.parent_path();
    }
    return open_for_reading_in(at.folder, relative.filename(), opened);
}

Place destination_place(const fs::path& destination, std::shared_ptr<const BeneathDir> folder) {
    return {destination, std::move(folder), destination.filename()};
}

Place destination_place(const fs::path& destination, const fs::path& dst_root) {
    if (dst_root.empty()) {
        detail::create_directories(destination.parent_path());
        return {destination, nullptr, {}};
    }
    return destination_place(destination, open_destination_folder(destination, dst_root));
}

File create_temporary(const Place& destination, TemporaryFileGuard& guard) {
    for (int attempt = 1;; ++attempt) {
        const Place place = destination.sibling(temporary_name());
        try {
            File file = place.folder ? create_exclusive_in(*place.folder, place.name) : create_exclusive(place.path);
            guard.arm(place);
            return file;
        } catch (const fs::filesystem_error& failure) {
            if (failure.code() != std::errc::file_exists || attempt == 8) throw;
        }
    }
}

std::int64_t copy_chunks(File& input, File& output, Sha256Digest* digest,
                         const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                         ChunkMode mode) {
    // The kernel moves the bytes where it can (no copy through this process);
    // still chunk by chunk, for the progress and the cancel test. With a
    // digest, the chunk the kernel moved is then read from the source, at
    // the same place (from the cache, where the kernel has just read it), and
    // digested: the digest is of the source's bytes, never of what reached
    // the temporary file, so that the verification compares the copy with
    // the source and finds a copy that the kernel or the file system damaged
    // (a faulty reflink or server-side copy). Reading the temporary file back
    // would only compare the copy with itself. The source is still read once
    // by this process, and no byte goes from this process into the kernel
    // (on the benchmark machine, writing from a buffer cost three times the
    // time of the in-kernel copy, and varied tenfold).
    if (mode.keep_holes) return copy_sparse_chunks(input, output, digest, on_bytes, cancelled, mode);
    bool in_kernel = mode.in_kernel;
    std::optional<DigestFeeder> feeder;
    std::int64_t written = 0;
    for (;;) {
        check_cancel(cancelled);
        std::size_t count = 0;
        std::optional<std::size_t> moved;
        if (in_kernel) {
            bool ended = false;
            moved = kernel_chunk(input, output, ended);
            // The end the kernel saw is confirmed by a read, not asked again.
            if (ended) in_kernel = false;
        }
        if (!feeder && (digest != nullptr || !moved)) feeder.emplace(digest, mode.digest_aside);
        if (moved) {
            count = *moved;
            if (digest != nullptr) {
                std::byte* data = feeder->buffer();
                // Fewer bytes than moved: the source was cut short meanwhile.
                if (input.read_at(written, data, count) != count)
                    throw_fs_error("lecture", input.path(), source_changed_error());
                feeder->feed(count);
            }
        } else {
            in_kernel = false;
            std::byte* data = feeder->buffer();
            count = input.read(data, CHUNK);
            if (count == 0) break;
            output.write_all(data, count);
            feeder->feed(count);
        }
        // The device writes this chunk while the next one is read and hashed.
        if (mode.start_writeback) output.start_writeback(written, static_cast<std::int64_t>(count));
        written += static_cast<std::int64_t>(count);
        if (on_bytes) on_bytes(count);
        // A short read met the end of the file already (read() reads on to it).
        if (!moved && count < CHUNK && mode.stop_at_short_read) break;
    }
    if (feeder) feeder->finish();
    return written;
}

void check_source_unchanged(const File& input, const FileStat& opened, std::int64_t copied) {
    const FileStat now = input.stat();
    const bool same = copied == opened.size && now.size == opened.size && now.mtime_ns == opened.mtime_ns &&
                      now.ctime_ns == opened.ctime_ns && now.device == opened.device && now.file_id == opened.file_id;
    if (!same) throw_fs_error("lecture", input.path(), source_changed_error());
}

namespace {

constexpr std::uint32_t SET_ID_BITS = 06000;  // set-user-ID and set-group-ID

}  // namespace

std::uint32_t kept_mode(std::uint32_t source_mode, const FileStat& source, const FileStat& copy) {
    if ((source_mode & SET_ID_BITS) == 0) return source_mode;
    if (copy.owner == source.owner && copy.group == source.group) return source_mode;
    return source_mode & ~SET_ID_BITS;
}

bool is_mode_refusal(const std::error_code& code) noexcept {
    return code == std::errc::function_not_supported || code == std::errc::not_supported ||
           code == std::errc::operation_not_supported || code == std::errc::operation_not_permitted;
}

void copy_metadata(File& output, const File& input, const FileStat& source_stat) {
    output.set_times(source_stat.atime_ns, source_stat.mtime_ns);
    output.copy_extended_attributes_from(input);
    // The copy's owner is asked only when the source has a bit that depends
    // on it.
    const std::uint32_t mode = (source_stat.mode & SET_ID_BITS) == 0
                                   ? source_stat.mode
                                   : kept_mode(source_stat.mode, source_stat, output.stat());
    try {
        output.set_mode(mode);
    } catch (const fs::filesystem_error& failure) {
        // As for extended attributes: a file system that keeps no permission
        // bits takes the copy without them.
        if (!is_mode_refusal(failure.code())) throw;
    }
}

namespace {

constexpr std::uint32_t UNKNOWN_MODE = 0xFFFFFFFFu;

void rename_place(const Place& from, const Place& to) {
    if (to.folder) {
        rename_over_in(*to.folder, from.name, to.name);
    } else {
        rename_over(from.path, to.path);
    }
}

// The permission bits of the file at `place`, if it is one (with a folder:
// a regular file, never through a link).
std::optional<std::uint32_t> mode_of(const Place& place) {
    if (place.folder) return file_mode_in(*place.folder, place.name);
    if (!entry_exists(place.path)) return std::nullopt;
    try {
        return stat_path(place.path).mode;
    } catch (const fs::filesystem_error&) {
        return UNKNOWN_MODE;  // there, unreadable: retried without bits to give back
    }
}

void set_mode_of(const Place& place, std::uint32_t mode) {
    if (place.folder) {
        set_mode_in(*place.folder, place.name, mode);
    } else {
        set_mode(place.path, mode);
    }
}

}  // namespace

void put_in_place(const Place& temporary, const Place& destination) {
    std::optional<std::uint32_t> former_mode;
    try {
        rename_place(temporary, destination);
        return;
    } catch (const fs::filesystem_error& failure) {
        if (!is_access_refusal(failure.code())) throw;
        former_mode = mode_of(destination);
        if (!former_mode) throw;
    }
    // On POSIX, mode 0200 would leave the old copy unreadable should the
    // retry fail: its former bits are put back then.
    set_mode_of(destination, 0200);
    try {
        rename_place(temporary, destination);
    } catch (const fs::filesystem_error&) {
        if (*former_mode != UNKNOWN_MODE) {
            try {
                set_mode_of(destination, *former_mode);
            } catch (const fs::filesystem_error&) {
            }
        }
        throw;
    }
}

void _copy_windows_attributes(const FileStat& source_stat, const Place& destination) noexcept {
    if constexpr (!IS_WINDOWS) return;
    const std::uint32_t kept = source_stat.attributes & WINDOWS_ATTRIBUTE_MASK;
    if ((kept & WINDOWS_ATTRIBUTE_TRIGGER) == 0) return;
    if (destination.folder) {
        set_windows_attributes_in(*destination.folder, destination.name, kept);
    } else {
        set_windows_attributes(destination.path, kept);
    }
}

}  // namespace tessarel_core::detail
