// batch_copy: the safe copy of many files, forced to disk together.
//
// A batch goes through three passes. Staging: each file is copied into its
// own temporary file beside its target, which gets the source's metadata and
// stays open. Forcing: the files' content is written out to the device a few
// MiB at a time (Linux), then one syncfs writes the rest of the batch and
// commits the file system's journal once; the fsyncs of the files, handed to
// the kernel together, find them written already and cost little, and still
// report each file's own error (each temporary file was opened before
// anything of it was written). The cancel flag stops the forcing between any
// two of these calls. Placing: in list order, each file's temporary file is closed and
// renamed over its target; then the folders renamed into are forced to disk,
// and only then are the outcomes reported, in list order: a file shown as
// copied has its rename on the device, and a power cut cannot take back what
// the log and the report already say. A batch is forced on a helper thread
// while the next one is staged, so that the waits for the device overlap with
// the copying; it is placed before the next one is handed over.
//
// Given the destination root, each file is placed in its folder opened below
// the root without following a link (copy_steps.hpp, Place); the folders of
// the batch being staged are kept by parent path, each held by the files
// placed in it until their renames are done, and count with the files
// against the batch's share of the limit of open files.
#include "tessarel_core.hpp"

#include "copy_steps.hpp"
#include "digest.hpp"
#include "disk_forcer.hpp"
#include "file_io.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace tessarel_core {

namespace {

using detail::DiskForcer;
using detail::File;
using detail::FileStat;

// One file of the batch being staged; one not renamed when it is destroyed,
// whatever ends the run, takes its temporary file with it.
struct Staged {
    Staged() = default;
    Staged(Staged&&) noexcept = default;
    ~Staged() { discard(); }

    std::size_t index = 0;
    fs::path destination;
    detail::Place target;  // where the file goes (holding its folder, when one is held)
    detail::TemporaryFileGuard guard;
    File output;
    FileStat source_stat;
    std::optional<std::string> digest;
    std::uint64_t bytes = 0;   // written into the temporary file
    std::exception_ptr error;  // set: this file failed, its temporary file is gone

    // Closes and deletes the temporary file (Windows deletes no open file);
    // ignores any failure.
    void discard() noexcept {
        output = File();
        guard.remove_now();
    }
    void fail(std::exception_ptr failure) noexcept {
        discard();
        error = std::move(failure);
    }
};

// Below this size, reading and writing through the buffer takes fewer system
// calls than moving the bytes in the kernel, and no more time.
constexpr std::int64_t SMALL_FILE = 64 * 1024;

// Files a batch may hold open at once: a quarter of the process's limit of
// open files leaves the rest of the program its share.
std::size_t open_file_budget(std::size_t wanted) {
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        wanted = std::min<std::size_t>(wanted, static_cast<std::size_t>(limit.rlim_cur / 4));
#endif
    return std::max<std::size_t>(wanted, 1);
}

// True when `failure` is a Cancelled: a file whose forcing to disk was not
// started, the cancel flag having been set.
bool is_cancel(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

class BatchRun {
public:
    BatchRun(std::size_t count, const std::function<CopyTask(std::size_t)>& task_at,
             const std::function<bool(const CopyOutcome&)>& on_file, const std::function<void(std::uint64_t)>& on_bytes,
             const CancelFlag* cancelled, const BatchOptions& options)
        : count_(count),
          task_at_(task_at),
          on_file_(on_file),
          on_bytes_(on_bytes),
          cancelled_(cancelled),
          options_(options),
          max_files_(open_file_budget(options.max_files)),
          open_budget_(open_file_budget(std::numeric_limits<std::size_t>::max())),
          byte_callback_(make_byte_callback()) {
        staged_.reserve(max_files_);  // no reallocation: a file being staged is held by reference
    }

    // The forcer's thread goes first: it may be working on the pending batch.
    ~BatchRun() { forcer_.reset(); }

    std::size_t run() {
        copy_all();
        return reported_;
    }

private:
    void copy_all() {
        for (std::size_t index = 0; index < count_; ++index) {
            CopyTask task = task_at_(index);
            if (task.size >= options_.large_file) {
                if (!hand_over() || !place_pending() || !copy_alone(index, task)) return;
                continue;
            }
            // A batch is handed over before it would grow past max_bytes.
            const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, task.size));
            if (!staged_.empty() && staged_bytes_ + size > options_.max_bytes && !hand_over()) return;
            if (!stage(index, std::move(task))) {
                stop_while_staging();
                return;
            }
            poll_forcing();
            if ((staged_.size() >= max_files_ || staged_.size() + batch_folders_.size() >= open_budget_ ||
                 staged_bytes_ >= options_.max_bytes) &&
                !hand_over())
                return;
        }
        if (hand_over()) place_pending();
    }

    // Tells on_forcing how the forcing under way goes, when that is due; the
    // writing of the next batch calls it after each file and each chunk.
    void poll_forcing() {
        if (!forcer_ || !options_.on_forcing) return;
        if (const std::optional<ForcingProgress> progress = forcer_->due()) tell_forcing(*progress);
    }

    // on_forcing, remembering that it failed: its failure passes on instead
    // of counting as a file's.
    void tell_forcing(const ForcingProgress& progress) {
        try {
            options_.on_forcing(progress);
        } catch (...) {
            callback_failed_ = true;
            throw;
        }
    }

    // The waits for a forcing to disk tell on_forcing, when given.
    std::function<void(const ForcingProgress&)> forcing_tick() {
        if (!options_.on_forcing) return {};
        return [this](const ForcingProgress& progress) { tell_forcing(progress); };
    }

    DiskForcer& forcer() {
        if (!forcer_) forcer_ = std::make_unique<DiskForcer>(cancelled_);
        return *forcer_;
    }

    // The byte callback, remembering that it failed: its failure passes on
    // instead of counting as the file's. Each chunk written also tells the
    // progress of the forcing under way aside, when due.
    std::function<void(std::uint64_t)> make_byte_callback() {
        if (!on_bytes_ && !options_.on_forcing) return {};
        return [this](std::uint64_t count) {
            poll_forcing();
            if (!on_bytes_) return;
            try {
                on_bytes_(count);
            } catch (...) {
                callback_failed_ = true;
                throw;
            }
        };
    }

    // True when the files are placed below a root (held or given by path).
    bool below_root() const noexcept { return options_.held_destination || !options_.destination_root.empty(); }

    // The destination root: the one held for the run, or the one given by
    // path, opened once for the whole call. A root that cannot be opened
    // fails the file that needed it, and is tried again for the next.
    const HeldRoot& held_root() {
        if (options_.held_destination) return *options_.held_destination;
        if (!opened_root_.is_open()) opened_root_ = HeldRoot::open(options_.destination_root);
        return opened_root_;
    }

    bool report(CopyOutcome outcome) {
        ++reported_;
        return on_file_(outcome);
    }

    // The destination's folder with its missing ancestors, as copy_file
    // makes it; one folder holds many files in a row, so the last one made
    // is not made again.
    void make_folder(const fs::path& folder) {
        if (folder == last_folder_) return;
        detail::create_directories(folder);
        last_folder_ = folder;
    }

    // The place of `destination`: by path, its folder made; or below the
    // root, in the folder this batch holds for it, opened (and made) for the
    // first of its files.
    detail::Place target_of(const fs::path& destination) {
        if (!below_root()) {
            make_folder(destination.parent_path());
            return {destination, nullptr, {}};
        }
        const fs::path folder = destination.parent_path();
        auto found = batch_folders_.find(folder);
        if (found == batch_folders_.end()) {
            // A folder that cannot be opened so fails this file alone, and
            // is tried again for the next one.
            found = batch_folders_.emplace(folder, detail::open_destination_folder(destination, held_root())).first;
        }
        return detail::destination_place(destination, found->second);
    }

    File create_temporary(Staged& file, const fs::path& destination) {
        try {
            return detail::create_temporary(file.target, file.guard);
        } catch (const fs::filesystem_error& failure) {
            // The folder made for an earlier file is gone: made again, as
            // copy_file would have done.
            if (failure.code() != std::errc::no_such_file_or_directory) throw;
        }
        const fs::path folder = destination.parent_path();
        last_folder_.clear();
        batch_folders_.erase(folder);
        file.target = target_of(destination);
        return detail::create_temporary(file.target, file.guard);
    }

    // Writes file `index` into its temporary file. False when the cancel flag
    // stopped it (its temporary file is gone); a failure is kept as the
    // file's outcome.
    bool stage(std::size_t index, CopyTask item) {
        Staged& file = staged_.emplace_back();
        file.index = index;
        file.destination = std::move(item.destination);
        try {
            file.target = target_of(file.destination);
            std::optional<detail::Sha256Digest> digest;
            if (options_.want_hash) digest.emplace();
            File input =
                detail::open_source(item.source, options_.held_source.get(), file.source_stat, &source_folder_);
            file.output = create_temporary(file, file.destination);
            // A small file goes through the buffer and starts no writeback of
            // its own: the batch's syncfs writes them all at once. A file of
            // several chunks is copied as copy_file does it, its writeback
            // started chunk by chunk, so the device works while it is read.
            const std::int64_t size = file.source_stat.size;
            const bool several_chunks = size > static_cast<std::int64_t>(CHUNK);
            detail::ChunkMode mode{size >= SMALL_FILE, several_chunks, several_chunks, true};
            mode.keep_holes = detail::keep_holes_for(file.source_stat, file.output);
            const std::int64_t copied =
                detail::copy_chunks(input, file.output, digest ? &*digest : nullptr, byte_callback_, cancelled_, mode);
            file.bytes = static_cast<std::uint64_t>(copied);
            staged_bytes_ += file.bytes;
            detail::copy_metadata(file.output, input, file.source_stat);
            detail::check_source_unchanged(input, file.source_stat, copied);
            input.close();
            if (digest) file.digest = digest->hex_digest();
        } catch (const Cancelled&) {
            file.discard();
            return false;
        } catch (...) {
            if (callback_failed_) throw;
            file.fail(std::current_exception());
        }
        return true;
    }

    // The staged batch goes to be forced to disk on the helper thread, after
    // the batch forced before it is placed; a last batch too, so that this
    // thread tells the progress while it waits. False when the run stops.
    bool hand_over() {
        if (!place_pending()) return false;
        if (staged_.empty()) return true;
        pending_ = std::move(staged_);
        staged_ = std::vector<Staged>();
        // Its files hold their folders until their renames.
        batch_folders_.clear();
        staged_.reserve(max_files_);
        staged_bytes_ = 0;
        std::vector<File*> files;
        std::vector<std::uint64_t> bytes;
        fs::path folder;
        for (Staged& file : pending_) {
            if (file.error) continue;
            files.push_back(&file.output);
            bytes.push_back(file.bytes);
            if (folder.empty()) folder = file.guard.path().parent_path();
        }
        if (files.empty()) return true;
        forcer().start(std::move(files), std::move(bytes), std::move(folder));
        return true;
    }

    // Waits for the pending batch to be on disk (or for the call under way,
    // once the cancel flag is set), then closes and renames its files in list
    // order, testing the cancel flag before each rename, forces the folders
    // renamed into to disk, and reports the files in list order, the first
    // one found cancelled (or not forced for the flag) last. False when the
    // run stops here.
    bool place_pending() {
        if (pending_.empty()) return true;
        std::vector<std::exception_ptr> failures;
        bool forced = false;
        for (const Staged& file : pending_) forced = forced || !file.error;
        if (forced) failures = forcer_->wait(forcing_tick());
        std::vector<Staged> batch = std::move(pending_);
        pending_ = std::vector<Staged>();
        std::size_t synced = 0;
        // The files before `placed` were renamed or failed; the one at
        // `placed`, if any, was stopped by the cancel flag.
        std::size_t placed = 0;
        for (; placed < batch.size(); ++placed) {
            Staged& file = batch[placed];
            if (!file.error) {
                const std::exception_ptr& failure = failures[synced++];
                // Not forced to disk, the flag having stopped the forcing.
                if (failure && is_cancel(failure)) break;
                if (failure) file.fail(failure);
            }
            if (file.error) continue;
            if (cancelled_ != nullptr && cancelled_->is_set()) break;
            try {
                file.output.close();
                if (options_.before_replace) options_.before_replace(file.destination);
                detail::put_in_place(file.guard.place(), file.target);
                file.guard.dismiss();
                detail::_copy_windows_attributes(file.source_stat, file.target);
            } catch (...) {
                file.fail(std::current_exception());
            }
        }
        make_renames_durable(std::span(batch).first(placed));
        for (std::size_t k = 0; k < placed; ++k) {
            Staged& file = batch[k];
            CopyOutcome outcome{file.index, CopyOutcome::Status::copied, std::nullopt, nullptr};
            if (file.error) {
                outcome.status = CopyOutcome::Status::failed;
                outcome.error = file.error;
            } else {
                outcome.digest = std::move(file.digest);
            }
            if (!report(std::move(outcome))) return false;
        }
        if (placed == batch.size()) return true;
        report({batch[placed].index, CopyOutcome::Status::cancelled, std::nullopt, nullptr});
        return false;
    }

    // Forces the folders that the renamed files of `files` went into to the
    // storage device, each once, their fsyncs handed over together: until
    // then a power cut may take a rename back, leaving the old file in place.
    // A file whose folder cannot be forced to disk fails with that error: it
    // is in place, but not known to stay so.
    void make_renames_durable(std::span<Staged> files) {
        std::vector<fs::path> paths;
        std::vector<const detail::BeneathDir*> held;
        std::map<std::pair<fs::path, const detail::BeneathDir*>, std::size_t> known;
        std::vector<std::size_t> folder_of(files.size(), 0);
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (files[k].error) continue;
            const detail::BeneathDir* folder = files[k].target.folder.get();
            fs::path parent = files[k].destination.parent_path();
            const auto [found, added] = known.emplace(std::make_pair(parent, folder), paths.size());
            if (added) {
                paths.push_back(std::move(parent));
                held.push_back(folder);
            }
            folder_of[k] = found->second;
        }
        if (paths.empty()) return;
        std::vector<std::error_code> errors;
        if (!below_root()) {
            errors = detail::sync_directories(paths);
        } else {
            errors = detail::sync_directories_in(held);
        }
        for (std::size_t k = 0; k < files.size(); ++k) {
            if (files[k].error || !errors[folder_of[k]]) continue;
            files[k].fail(std::make_exception_ptr(
                fs::filesystem_error("écriture du dossier sur le disque", paths[folder_of[k]], errors[folder_of[k]])));
        }
    }

    // The cancel flag stopped the staging: nothing staged since the last
    // batch placed is renamed. The batch being forced, then the one being
    // staged, are reported in order up to the first file that had not failed
    // already, which is reported cancelled; every temporary file goes.
    void stop_while_staging() {
        // The pending batch reports its failures and stops at its first other
        // file, the flag being set.
        if (!place_pending()) return;
        for (Staged& file : staged_) {
            if (!file.error) {
                report({file.index, CopyOutcome::Status::cancelled, std::nullopt, nullptr});
                break;
            }
            if (!report({file.index, CopyOutcome::Status::failed, std::nullopt, file.error})) break;
        }
        staged_.clear();
        batch_folders_.clear();
    }

    // A large file, through copy_file in its place in the list, forced to
    // disk on the helper thread; reported once its folder is forced to disk,
    // as a batch's files are.
    bool copy_alone(std::size_t index, const CopyTask& item) {
        CopyOutcome outcome{index, CopyOutcome::Status::copied, std::nullopt, nullptr};
        try {
            const detail::Place target =
                below_root() ? detail::destination_place(item.destination,
                                                         detail::open_destination_folder(item.destination, held_root()))
                             : detail::destination_place(item.destination, fs::path());
            // Its fsync goes to the helper thread, so that this one tells the
            // progress meanwhile.
            const auto force = [this, &item](File& output) {
                forcer().start({&output}, {static_cast<std::uint64_t>(std::max<std::int64_t>(0, item.size))},
                               fs::path());
                const std::vector<std::exception_ptr> failures = forcer_->wait(forcing_tick());
                if (failures.front()) std::rethrow_exception(failures.front());
            };
            outcome.digest = detail::copy_one_file(item.source, target, byte_callback_, cancelled_, options_.want_hash,
                                                   options_.held_source.get(), force,
                                                   options_.before_replace);
            std::error_code error;
            if (target.folder) {
                const detail::BeneathDir* folder = target.folder.get();
                error = detail::sync_directories_in(std::span(&folder, 1)).front();
            } else {
                const fs::path parent = item.destination.parent_path();
                error = detail::sync_directories(std::span(&parent, 1)).front();
            }
            if (error)
                throw fs::filesystem_error("écriture du dossier sur le disque", item.destination.parent_path(), error);
        } catch (const Cancelled&) {
            report({index, CopyOutcome::Status::cancelled, std::nullopt, nullptr});
            return false;
        } catch (...) {
            if (callback_failed_) throw;
            outcome.status = CopyOutcome::Status::failed;
            outcome.error = std::current_exception();
        }
        return report(std::move(outcome));
    }

    const std::size_t count_;
    const std::function<CopyTask(std::size_t)>& task_at_;
    const std::function<bool(const CopyOutcome&)>& on_file_;
    const std::function<void(std::uint64_t)>& on_bytes_;
    const CancelFlag* cancelled_;
    const BatchOptions& options_;
    const std::size_t max_files_;
    // Files and folders a batch may hold open at once (the folders held
    // below the root count too).
    const std::size_t open_budget_;
    const std::function<void(std::uint64_t)> byte_callback_;

    // Destroyed with the run, whatever ends it: every temporary file not
    // renamed is closed and deleted. The batch being staged, and the one
    // being forced to disk with what its forcing gave.
    std::vector<Staged> staged_;
    std::uint64_t staged_bytes_ = 0;
    std::vector<Staged> pending_;
    std::unique_ptr<DiskForcer> forcer_;
    std::size_t reported_ = 0;
    fs::path last_folder_;
    // Below the root: the folders held for the batch being staged, by path.
    std::map<fs::path, std::shared_ptr<const detail::BeneathDir>> batch_folders_;
    HeldRoot opened_root_;                // the root given by path, once opened
    detail::SourceFolder source_folder_;  // the source folder of the last file staged
    bool callback_failed_ = false;
};

}  // namespace

std::size_t batch_copy(std::size_t count, const std::function<CopyTask(std::size_t)>& task_at,
                       const std::function<bool(const CopyOutcome&)>& on_file,
                       const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                       const BatchOptions& options) {
    BatchRun run(count, task_at, on_file, on_bytes, cancelled, options);
    return run.run();
}

std::size_t batch_copy(std::span<const CopyTask> tasks, const std::function<bool(const CopyOutcome&)>& on_file,
                       const std::function<void(std::uint64_t)>& on_bytes, const CancelFlag* cancelled,
                       const BatchOptions& options) {
    return batch_copy(
        tasks.size(), [tasks](std::size_t index) { return tasks[index]; }, on_file, on_bytes, cancelled, options);
}

}  // namespace tessarel_core
