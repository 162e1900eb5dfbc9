// sha256 and verify_copy: checking a finished copy.
#include "tessarel_core.hpp"

#include "chunk_io.hpp"
#include "digest.hpp"
#include "file_io.hpp"
#include "sys_error.hpp"

#include <cstdint>

namespace tessarel_core {

std::string sha256(const fs::path& path, const CancelFlag* cancelled) {
    // The bytes as the storage device holds them, not as the cache does: the
    // copy just forced to disk is checked against what the disk kept.
    detail::FileStat opened;
    detail::File file = detail::open_from_device(path, opened);
    file.advise_sequential();
    detail::Sha256Digest digest;
    {
        // A file of several chunks is read while the chunk before is digested.
        detail::DigestFeeder feeder(&digest, opened.size > static_cast<std::int64_t>(CHUNK));
        for (;;) {
            detail::check_cancel(cancelled);
            const std::size_t count = file.read(feeder.buffer(), CHUNK);
            if (count == 0) break;
            feeder.feed(count);
        }
        feeder.finish();
    }
    file.close();
    return digest.hex_digest();
}

std::pair<bool, std::string> verify_copy(const fs::path& source, const fs::path& destination,
                                         const std::optional<std::string>& expected_hash, const CancelFlag* cancelled) {
    // Times compared in whole nanoseconds: exact, where floating-point seconds
    // of present-day dates keep only about a quarter of a microsecond.
    constexpr auto TOLERANCE_NS = static_cast<std::int64_t>(MTIME_TOLERANCE * 1e9);
    try {
        const detail::FileStat source_stat = detail::stat_path(source);
        const detail::FileStat destination_stat = detail::stat_path(destination);
        if (source_stat.size != destination_stat.size) return {false, "taille différente"};
        const std::int64_t apart = source_stat.mtime_ns > destination_stat.mtime_ns
                                       ? source_stat.mtime_ns - destination_stat.mtime_ns
                                       : destination_stat.mtime_ns - source_stat.mtime_ns;
        if (apart > TOLERANCE_NS) return {false, "date de modification différente"};
        if (expected_hash && !expected_hash->empty() && sha256(destination, cancelled) != *expected_hash)
            return {false, "empreinte SHA-256 différente"};
        return {true, ""};
    } catch (const Cancelled&) {
        throw;
    } catch (const fs::filesystem_error& failure) {
        // In the program's form, "{path} : {reason}" with the system's
        // message, never the exception's own text and its English framing:
        // the file that could not be read is named, source or copy.
        if (failure.path1().empty()) return {false, detail::failure_reason(failure)};
        return {false, disp(failure.path1()) + " : " + detail::failure_reason(failure)};
    } catch (const std::exception& failure) {
        return {false, detail::failure_reason(failure)};
    }
}

}  // namespace tessarel_core
