// copy_file: a copy that never writes into the destination file itself. The
// bytes go to a temporary file beside it, which gets the source's metadata,
// is forced to disk and is then renamed over the destination in one step.
// Given the destination root, every step acts in the destination's folder
// held open below it (see Place), never through a link.
#include "tessarel_core.hpp"

#include "copy_steps.hpp"
#include "digest.hpp"
#include "file_io.hpp"

#include <string>

namespace tessarel_core {

std::optional<std::string> copy_file(const fs::path& source, const fs::path& destination,
                                     const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                                     bool want_hash, const fs::path& destination_root) {
    return detail::copy_one_file(source, detail::destination_place(destination, destination_root), on_bytes, cancelled,
                                 want_hash);
}

namespace detail {

std::optional<std::string> copy_one_file(const fs::path& source, const Place& destination,
                                         const std::function<void(std::uint64_t)>& on_bytes,
                                         const CancelFlag* cancelled, bool want_hash, const HeldRoot* source_root,
                                         const std::function<void(File&)>& force,
                                         const std::function<void(const fs::path&)>& before_place) {
    std::optional<detail::Sha256Digest> digest;
    if (want_hash) digest.emplace();

    // From here on every way out but the successful one deletes the temporary file.
    detail::TemporaryFileGuard guard;
    detail::FileStat source_stat;
    detail::File input = detail::open_source(source, source_root, source_stat);
    input.advise_sequential();
    detail::File output = detail::create_temporary(destination, guard);

    detail::ChunkMode mode;
    mode.digest_aside = source_stat.size > static_cast<std::int64_t>(CHUNK);
    mode.keep_holes = detail::keep_holes_for(source_stat, output);
    const std::int64_t copied =
        detail::copy_chunks(input, output, digest ? &*digest : nullptr, on_bytes, cancelled, mode);

    // The metadata goes on before the fsync, so that it reaches the disk with
    // the content: a renamed file never carries the copy's own times.
    detail::copy_metadata(output, input, source_stat);
    // A source changed while it was read is not put in place: its copy may
    // mix two versions. The target keeps its old bytes; the next run copies
    // the file again.
    detail::check_source_unchanged(input, source_stat, copied);
    // Once cancelled, nothing more is started: neither the fsync, which may
    // take seconds on a slow device, nor the rename of a copy cancelled
    // while it was forced. (Outside the chunk loop: not one of its tests.)
    const auto stop_if_cancelled = [cancelled] {
        if (cancelled != nullptr && cancelled->is_set()) throw Cancelled();
    };
    stop_if_cancelled();
    if (force) {
        force(output);
    } else {
        output.sync();
    }
    output.close();
    input.close();

    stop_if_cancelled();
    if (before_place) before_place(destination.path);
    detail::put_in_place(guard.place(), destination);
    guard.dismiss();
    detail::_copy_windows_attributes(source_stat, destination);

    if (digest) return digest->hex_digest();
    return std::nullopt;
}

}  // namespace detail

}  // namespace tessarel_core
