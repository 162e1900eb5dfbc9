// Forcing many files and folders to disk at once on POSIX systems: on Linux
// their fsyncs are handed to the kernel together (asynchronous I/O), their
// written pages started towards the device a window at a time; elsewhere,
// and for whatever the kernel does not take, one plain fsync each.
#include "file_io.hpp"

#include "fault_injection.hpp"
#include "fd_sync_posix.hpp"
#include "tessarel_core.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#ifdef __linux__
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#endif

namespace tessarel_core::detail {

using fault::Op;

namespace {

// At most this many fsyncs are in flight at once, and as many descriptors of
// folders open for them.
constexpr std::size_t AIO_CAPACITY = 256;

// What fsync_all gives a descriptor whose fsync it did not start, or whose
// fsync it stopped waiting for, having been told to stop.
constexpr int NOT_STARTED = -2;

// How often a wait for fsyncs handed over together asks whether to stop.
constexpr long STOP_POLL_NS = 50'000'000;

#ifdef __linux__
// One asynchronous-I/O context per thread, made at its first use and given
// back when the thread ends: making and destroying one per batch would cost
// more than the batch's fsyncs, since the destruction waits for a grace
// period of the kernel.
class AioContext {
public:
    AioContext() = default;
    AioContext(const AioContext&) = delete;
    AioContext& operator=(const AioContext&) = delete;
    ~AioContext() { reset(); }

    // The context, or 0 when the kernel offers none (then never asked again).
    aio_context_t get() noexcept {
        if (!tried_) {
            tried_ = true;
            if (::syscall(SYS_io_setup, static_cast<long>(AIO_CAPACITY), &context_) != 0) context_ = 0;
        }
        return context_;
    }
    // Destroys the context, waiting for anything still in flight; the next
    // get() makes a new one.
    void reset() noexcept {
        if (context_ != 0) ::syscall(SYS_io_destroy, context_);
        context_ = 0;
        tried_ = false;
    }
    // Gives the context up without destroying it, which would wait for the
    // fsyncs still in flight: they end on their own, holding the files they
    // were given, and the kernel frees the context when the process ends.
    // The next get() makes a new one; once the process's share of contexts
    // is spent, the fsyncs go one by one.
    void abandon() noexcept {
        context_ = 0;
        tried_ = false;
    }

private:
    aio_context_t context_ = 0;
    bool tried_ = false;
};

thread_local AioContext aio_context;

// Hands the fsyncs of fds[first, first + count) to the kernel together and
// waits for them all. codes[i] gets 0 or the error number of each one done,
// on_done(i) told at once; it stays -1 for a descriptor the kernel did not
// take. With `stop`, asked every STOP_POLL_NS while the fsyncs run: once it is
// true, they are left to end on their own (their context given up) and each
// one not heard of gets NOT_STARTED, its file left as if never forced.
void fsync_chunk(aio_context_t context, const std::vector<int>& fds, std::size_t first, std::size_t count,
                 std::vector<int>& codes, const SyncControl& control) {
    std::vector<iocb> blocks(count);
    std::vector<iocb*> queue;
    queue.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        if (fds[first + k] < 0) continue;
        blocks[k] = iocb{};
        blocks[k].aio_fildes = static_cast<std::uint32_t>(fds[first + k]);
        blocks[k].aio_lio_opcode = IOCB_CMD_FSYNC;
        blocks[k].aio_data = first + k;
        queue.push_back(&blocks[k]);
    }
    std::size_t submitted = 0;
    while (submitted < queue.size()) {
        const long taken =
            ::syscall(SYS_io_submit, context, static_cast<long>(queue.size() - submitted), queue.data() + submitted);
        if (taken > 0) {
            submitted += static_cast<std::size_t>(taken);
        } else if (taken < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // a kernel without asynchronous fsync, or out of resources: the rest one by one
        }
    }
    std::vector<io_event> events(submitted);
    std::vector<bool> heard(count, false);
    std::size_t done = 0;
    while (done < submitted) {
        timespec pause{0, STOP_POLL_NS};
        const long got = ::syscall(SYS_io_getevents, context, 1L, static_cast<long>(submitted - done),
                                   events.data() + done, control.stop ? &pause : nullptr);
        if (got < 0 && errno != EINTR) {
            // Not expected once submitted: the context goes, after what is in
            // flight, and the descriptors not heard of get a plain fsync.
            aio_context.reset();
            break;
        }
        for (long e = 0; e < std::max(got, 0L); ++e) {
            const io_event& event = events[done + static_cast<std::size_t>(e)];
            const auto index = static_cast<std::size_t>(event.data);
            heard[index - first] = true;
            const auto result = static_cast<long long>(event.res);
            // A file system that takes no asynchronous fsync: a plain one.
            if (result == -EINVAL || result == -EOPNOTSUPP) continue;
            codes[index] = result < 0 ? static_cast<int>(-result) : 0;
            if (control.on_done) control.on_done(index);
        }
        done += static_cast<std::size_t>(std::max(got, 0L));
        if (done < submitted && control.stop && control.stop()) {
            // A server or a device that takes them one after the other would
            // keep the caller waiting for all of them.
            aio_context.abandon();
            for (std::size_t k = 0; k < submitted; ++k) {
                const auto index = static_cast<std::size_t>(queue[k]->aio_data);
                if (!heard[index - first]) codes[index] = NOT_STARTED;
            }
            return;
        }
    }
}
#endif

// fsync of every descriptor of `fds` that is not negative; returns for each
// 0 or the error number. On Linux they go to the kernel together,
// AIO_CAPACITY at a time; whatever it does not take gets a plain fsync, one
// after the other. `control` is asked before each group handed over and each
// plain fsync (NOT_STARTED for those it stopped), and told of each one done.
std::vector<int> fsync_all(const std::vector<int>& fds, const SyncControl& control = {}) {
    std::vector<int> codes(fds.size(), 0);
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i] >= 0) codes[i] = -1;  // not done yet
    const auto stopped = [&] { return control.stop && control.stop(); };
#ifdef __linux__
    for (std::size_t first = 0; first < fds.size() && fds.size() > 1; first += AIO_CAPACITY) {
        if (stopped()) break;
        const aio_context_t context = aio_context.get();
        if (context == 0) break;
        fsync_chunk(context, fds, first, std::min(AIO_CAPACITY, fds.size() - first), codes, control);
    }
#endif
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (codes[i] != -1) continue;
        if (stopped()) {
            for (std::size_t k = i; k < fds.size(); ++k)
                if (codes[k] == -1) codes[k] = NOT_STARTED;
            break;
        }
        codes[i] = fsync_fd(fds[i]);
        if (control.on_done) control.on_done(i);
    }
    return codes;
}

}  // namespace

std::vector<std::exception_ptr> sync_files(std::span<File* const> files, const SyncControl& control) {
    std::vector<std::exception_ptr> failures(files.size());
    std::vector<int> fds;
    fds.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Stopped before any fsync is handed over: none starts.
        if (control.stop && control.stop()) {
            for (std::size_t k = 0; k < files.size(); ++k)
                if (!failures[k]) failures[k] = std::make_exception_ptr(Cancelled());
            return failures;
        }
        // The seam sees one fsync per file, in order, before any is done.
        if (const int injected = fault::on_call(Op::fsync)) {
            failures[i] = sync_failure(files[i]->path(), injected);
            fds.push_back(-1);
        } else {
            fds.push_back(fd_of(files[i]->handle_));
        }
    }
    const std::vector<int> codes = fsync_all(fds, control);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (fds[i] < 0 || codes[i] == 0) continue;
        failures[i] =
            codes[i] == NOT_STARTED ? std::make_exception_ptr(Cancelled()) : sync_failure(files[i]->path(), codes[i]);
    }
    return failures;
}

bool write_out_files(std::span<File* const> files, std::span<const std::uint64_t> sizes, std::uint64_t window,
                     const SyncControl& control) {
#ifdef __linux__
    struct Range {
        std::size_t file;
        std::uint64_t offset, length;
        bool last;  // the file's last range
    };
    std::deque<Range> in_flight;
    std::uint64_t in_flight_bytes = 0;
    window = std::max<std::uint64_t>(window, 1);
    const auto stopped = [&] { return control.stop && control.stop(); };
    const auto done = [&](std::size_t file) {
        if (control.on_done) control.on_done(file);
    };
    // Waits for the oldest range started; its writeback errors stay for the fsync.
    const auto wait_oldest = [&] {
        const Range range = in_flight.front();
        in_flight.pop_front();
        in_flight_bytes -= range.length;
        if (range.length != 0) {
            fault::on_call(Op::write_out);
            ::sync_file_range(fd_of(files[range.file]->handle_), static_cast<off64_t>(range.offset),
                              static_cast<off64_t>(range.length),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
        if (range.last) done(range.file);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (sizes[i] == 0) {
            // Nothing to write out: done once the files before it are.
            if (in_flight.empty()) {
                done(i);
            } else {
                in_flight.push_back({i, 0, 0, true});
            }
            continue;
        }
        for (std::uint64_t offset = 0; offset < sizes[i]; offset += window) {
            if (stopped()) return false;
            const std::uint64_t length = std::min(window, sizes[i] - offset);
            fault::on_call(Op::write_out);
            ::sync_file_range(fd_of(files[i]->handle_), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                              SYNC_FILE_RANGE_WRITE);
            in_flight.push_back({i, offset, length, offset + length >= sizes[i]});
            in_flight_bytes += length;
            while (in_flight_bytes >= window) {
                if (stopped()) return false;
                wait_oldest();
            }
        }
    }
    while (!in_flight.empty()) {
        if (stopped()) return false;
        wait_oldest();
    }
    return true;
#else
    (void)files;
    (void)sizes;
    (void)window;
    (void)control;
    return false;
#endif
}

std::vector<std::error_code> sync_directories(std::span<const fs::path> folders) {
    std::vector<std::error_code> errors(folders.size());
    for (std::size_t first = 0; first < folders.size(); first += AIO_CAPACITY) {
        const std::size_t count = std::min(AIO_CAPACITY, folders.size() - first);
        std::vector<int> fds(count, -1);
        for (std::size_t k = 0; k < count; ++k) {
            // The seam sees one sync per folder, in order, before any is done.
            if (const int injected = fault::on_call(Op::sync_folder)) {
                errors[first + k] = {injected, std::system_category()};
                continue;
            }
            fds[k] = ::open(folders[first + k].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fds[k] < 0) errors[first + k] = {errno, std::system_category()};
        }
        const std::vector<int> codes = fsync_all(fds);
        for (std::size_t k = 0; k < count; ++k) {
            if (fds[k] < 0) continue;
            int code = codes[k];
            // Some file systems (network, FUSE) cannot sync a folder: nothing more can be done there.
            if (code == EINVAL || code == EOPNOTSUPP || code == ENOTSUP) code = 0;
            if (::close(fds[k]) != 0 && code == 0) code = errno;
            if (code != 0) errors[first + k] = {code, std::system_category()};
        }
    }
    return errors;
}


// Folders held open, forced to disk together as sync_directories does.
std::vector<std::error_code> sync_directories_in(std::span<const BeneathDir* const> folders) {
    std::vector<std::error_code> errors(folders.size());
    for (std::size_t first = 0; first < folders.size(); first += AIO_CAPACITY) {
        const std::size_t count = std::min(AIO_CAPACITY, folders.size() - first);
        std::vector<int> fds(count);
        std::vector<int> injected(count, 0);
        for (std::size_t k = 0; k < count; ++k) {
            // The seam sees one sync per folder, in order, before any is done.
            injected[k] = fault::on_call(Op::sync_folder);
            fds[k] = injected[k] != 0 ? -1 : folders[first + k]->native_handle();
        }
        const std::vector<int> codes = fsync_all(fds);
        for (std::size_t k = 0; k < count; ++k) {
            const int code = injected[k] != 0 ? injected[k] : codes[k];
            // Some file systems (network, FUSE) cannot sync a folder: nothing more can be done there.
            if (code != 0 && code != EINVAL && code != EOPNOTSUPP && code != ENOTSUP)
                errors[first + k] = {code, std::system_category()};
        }
    }
    return errors;
}

}  // namespace tessarel_core::detail
