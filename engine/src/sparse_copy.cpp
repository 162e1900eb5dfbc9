// The copy of a sparse file (a virtual machine's disk, a database, a download
// in progress) onto a destination that keeps holes: only the data ranges are
// written, each at its own place, so the copy takes the room of the data and
// not of the size, and costs the time of the data. The digest still covers
// every byte, the holes as the zeros any reader sees.
#include "copy_steps.hpp"

#include "chunk_io.hpp"
#include "sys_error.hpp"

#include <algorithm>
#include <cstring>

namespace tessarel_core::detail {

bool keep_holes_for(const FileStat& source, const File& output) noexcept {
    return source.allocated < source.size && output.keeps_holes();
}

namespace {

// Moves up to `wanted` bytes of the current data range inside the kernel, at
// both files' positions: the count moved (0: the kernel could not, or saw the
// end; the caller then reads), setting `in_kernel` false when the kernel
// cannot do it at all.
std::size_t kernel_range(File& input, File& output, std::size_t wanted, bool& in_kernel) {
    std::size_t done = 0;
    while (done < wanted) {
        const auto moved = output.copy_range_from(input, wanted - done);
        if (!moved) in_kernel = false;
        if (!moved || *moved == 0) break;
        done += *moved;
    }
    return done;
}

}  // namespace

std::int64_t copy_sparse_chunks(File& input, File& output, Sha256Digest* digest,
                                const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                                ChunkMode mode) {
    const std::int64_t size = input.stat().size;
    DigestFeeder feeder(digest, mode.digest_aside);
    bool in_kernel = mode.in_kernel;
    std::int64_t position = 0;
    std::int64_t data_start = -1;  // where the next data begins, once looked up
    std::int64_t data_end = 0;     // the end of the data range `position` lies in
    for (;;) {
        check_cancel(cancelled);
        if (position >= size) break;
        if (position >= data_end) {
            if (data_start < position) {
                const auto found = input.next_data(position);
                data_start = found ? std::min(*found, size) : size;
            }
            if (data_start > position) {
                // In a hole: nothing is written; its zeros go to the digest.
                const auto count =
                    static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(CHUNK), data_start - position));
                if (digest != nullptr) {
                    std::memset(feeder.buffer(), 0, count);
                    feeder.feed(count);
                }
                position += static_cast<std::int64_t>(count);
                if (on_bytes) on_bytes(count);
                continue;
            }
            data_end = std::min(input.next_hole(position), size);
            if (data_end <= position) data_end = size;
            input.seek(position);
            output.seek(position);
        }
        const auto wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(CHUNK), data_end - position));
        std::size_t count = in_kernel ? kernel_range(input, output, wanted, in_kernel) : 0;
        if (count > 0) {
            if (digest != nullptr) {
                std::byte* data = feeder.buffer();
                // Fewer bytes than moved: the source was cut short meanwhile.
                if (input.read_at(position, data, count) != count)
                    throw_fs_error("lecture", input.path(), source_changed_error());
                feeder.feed(count);
            }
        } else {
            std::byte* data = feeder.buffer();
            count = input.read(data, wanted);
            // The source ended early: it shrank, which the check of the source
            // after the copy reports.
            if (count == 0) break;
            output.write_all(data, count);
            feeder.feed(count);
        }
        if (mode.start_writeback) output.start_writeback(position, static_cast<std::int64_t>(count));
        position += static_cast<std::int64_t>(count);
        if (on_bytes) on_bytes(count);
    }
    // A hole at the end: the size says where the file ends.
    output.set_size(position);
    feeder.finish();
    return position;
}

}  // namespace tessarel_core::detail
