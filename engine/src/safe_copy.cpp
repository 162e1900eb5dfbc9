// copy_file: a copy that never writes into the destination file itself. The
// bytes go to a temporary file beside it, which gets the source's metadata,
// is forced to disk and is then renamed over the destination in one step.
#include "tessarel_core.hpp"

#include "chunk_io.hpp"
#include "digest.hpp"
#include "file_io.hpp"

#include <array>
#include <random>
#include <string>

namespace tessarel_core {

namespace {

using detail::File;
using detail::FileStat;

// TEMP_PREFIX, the first 12 hexadecimal digits of a fresh random version-4
// UUID, TEMP_SUFFIX.
std::string temporary_name() {
    std::random_device device;
    std::array<unsigned char, 16> uuid{};
    for (std::size_t i = 0; i < uuid.size(); i += 4) {
        const std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j) uuid[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);  // version 4
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string name(TEMP_PREFIX);
    for (std::size_t i = 0; i < 6; ++i) {
        name.push_back(DIGITS[uuid[i] >> 4]);
        name.push_back(DIGITS[uuid[i] & 0x0f]);
    }
    name.append(TEMP_SUFFIX);
    return name;
}

// Deletes the temporary file when the copy does not reach its end, whatever
// the reason; the deletion's own failure is ignored. Declared before the open
// files so that they are closed first (Windows deletes no open file).
class TemporaryFileGuard {
public:
    ~TemporaryFileGuard() {
        if (!path_.empty()) detail::remove_file_quietly(path_);
    }
    void arm(const fs::path& path) { path_ = path; }
    void dismiss() noexcept { path_.clear(); }

private:
    fs::path path_;
};

// Creates the temporary file in `folder` and arms the guard with it. A name
// already taken (a 48-bit coincidence) is never touched: another is drawn.
File create_temporary(const fs::path& folder, TemporaryFileGuard& guard) {
    for (int attempt = 1;; ++attempt) {
        const fs::path path = folder / temporary_name();
        try {
            File file = detail::create_exclusive(path);
            guard.arm(path);
            return file;
        } catch (const fs::filesystem_error& failure) {
            if (failure.code() != std::errc::file_exists || attempt == 8) throw;
        }
    }
}

// Moves the next chunk inside the kernel: up to CHUNK bytes, fewer only at the
// source's end. No value when the kernel cannot move it here or reported the
// end: the caller confirms with an ordinary read (some file systems report no
// bytes for content they do have).
std::optional<std::size_t> kernel_chunk(File& input, File& output) {
    std::size_t done = 0;
    while (done < CHUNK) {
        const auto moved = output.copy_range_from(input, CHUNK - done);
        if (!moved || *moved == 0) break;
        done += *moved;
    }
    if (done == 0) return std::nullopt;
    return done;
}

// Puts the temporary file in place. An access refusal over an existing
// destination is retried once after making the destination writable by its
// owner (clearing the read-only attribute on Windows). Should the retry fail,
// the destination gets its former permission bits back before the failure
// passes on: on POSIX, mode 0200 would leave the old copy unreadable.
void put_in_place(const fs::path& temporary, const fs::path& destination) {
    try {
        detail::rename_over(temporary, destination);
        return;
    } catch (const fs::filesystem_error& failure) {
        if (!detail::is_access_refusal(failure.code()) || !detail::entry_exists(destination)) throw;
    }
    std::optional<std::uint32_t> former_mode;
    try {
        former_mode = detail::stat_path(destination).mode;
    } catch (const fs::filesystem_error&) {
    }
    detail::set_mode(destination, 0200);
    try {
        detail::rename_over(temporary, destination);
    } catch (const fs::filesystem_error&) {
        if (former_mode) {
            try {
                detail::set_mode(destination, *former_mode);
            } catch (const fs::filesystem_error&) {
            }
        }
        throw;
    }
}

// Read-only, hidden, system and archive; and the two that call for the step.
constexpr std::uint32_t WINDOWS_ATTRIBUTE_MASK = 0x27;
constexpr std::uint32_t WINDOWS_ATTRIBUTE_TRIGGER = 0x6;

// On Windows, a hidden or system source gives the destination exactly its
// read-only, hidden, system and archive attributes; the result is ignored and
// any failure swallowed. Nothing happens elsewhere.
void _copy_windows_attributes(const FileStat& source_stat, const fs::path& destination) noexcept {
    if constexpr (!IS_WINDOWS) return;
    const std::uint32_t kept = source_stat.attributes & WINDOWS_ATTRIBUTE_MASK;
    if ((kept & WINDOWS_ATTRIBUTE_TRIGGER) != 0) detail::set_windows_attributes(destination, kept);
}

}  // namespace

std::optional<std::string> copy_file(const fs::path& source, const fs::path& destination,
                                     const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                                     bool want_hash) {
    const fs::path folder = destination.parent_path();
    detail::create_directories(folder);

    std::optional<detail::Sha256Digest> digest;
    if (want_hash) digest.emplace();

    // From here on every way out but the successful one deletes the temporary file.
    TemporaryFileGuard guard;
    FileStat source_stat;
    File input = detail::open_for_reading(source, source_stat);
    input.advise_sequential();
    File output = create_temporary(folder, guard);

    // Without a digest the kernel moves the bytes (no copy through this
    // process); still chunk by chunk, for the progress and the cancel test.
    bool in_kernel = !want_hash;
    std::optional<detail::ChunkBuffer> buffer;
    std::int64_t written = 0;
    for (;;) {
        detail::check_cancel(cancelled);
        std::size_t count = 0;
        std::optional<std::size_t> moved;
        if (in_kernel) moved = kernel_chunk(input, output);
        if (moved) {
            count = *moved;
        } else {
            in_kernel = false;
            if (!buffer) buffer.emplace();
            count = input.read(buffer->data(), CHUNK);
            if (count == 0) break;
            output.write_all(buffer->data(), count);
            if (digest) digest->update(buffer->data(), count);
        }
        // The device writes this chunk while the next one is read and hashed.
        output.start_writeback(written, static_cast<std::int64_t>(count));
        written += static_cast<std::int64_t>(count);
        if (on_bytes) on_bytes(count);
    }

    // The metadata goes on before the fsync, so that it reaches the disk with
    // the content: a renamed file never carries the copy's own times.
    output.set_times(source_stat.atime_ns, source_stat.mtime_ns);
    output.copy_extended_attributes_from(input);
    output.set_mode(source_stat.mode);
    output.sync();
    output.close();
    input.close();

    put_in_place(output.path(), destination);
    guard.dismiss();
    _copy_windows_attributes(source_stat, destination);

    if (digest) return digest->hex_digest();
    return std::nullopt;
}

}  // namespace tessarel_core
