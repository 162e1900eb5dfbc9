// Copies a file or a tree as the archiving run does, and prints the elapsed
// time, the throughput and the peak memory.
//
//   bench_copy [--hash] [--verify] [--batch] [--batch-files N] [--batch-mib M]
//              [--large-mib L] SOURCE DESTINATION
//
// A tree is first analysed (archive mode) into its plan; the destination's
// folders are made, shallowest first; then the new and changed files are
// copied in the plan's order: one copy_file per file (a temporary file, its
// fsync and its rename), then one sync per destination folder; or, with
// --batch, through batch_copy, which forces the small files to disk by
// batches of N files or M MiB and copies files of L MiB or more alone.
// --hash asks for the digest of the bytes copied; --verify checks each copy
// with verify_copy (against that digest with --hash). The time printed runs
// from the analysis to the last folder synced.
#include "tessarel_core.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tessarel_core;

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_copy [--hash] [--verify] [--batch] [--batch-files N] [--batch-mib M] [--large-mib L] "
                 "SOURCE DESTINATION\n");
    return 2;
}

struct Counters {
    std::uint64_t bytes = 0;
    std::size_t copied = 0;
    int failures = 0;
};

void report_failure(Counters& counters, const fs::path& path, const std::string& reason) {
    ++counters.failures;
    std::fprintf(stderr, "%s : %s\n", disp(path).c_str(), reason.c_str());
}

void verify(Counters& counters, const CopyTask& item, const std::optional<std::string>& digest) {
    const auto [ok, reason] = verify_copy(item.source, item.destination, digest);
    if (!ok) report_failure(counters, item.destination, reason);
}

}  // namespace

int main(int argc, char** argv) {
    bool want_hash = false;
    bool check = false;
    bool batched = false;
    BatchOptions options;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--hash") == 0) {
            want_hash = true;
        } else if (std::strcmp(argv[i], "--verify") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--batch") == 0) {
            batched = true;
        } else if (std::strcmp(argv[i], "--batch-files") == 0 && has_value) {
            options.max_files = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        } else if (std::strcmp(argv[i], "--batch-mib") == 0 && has_value) {
            options.max_bytes = static_cast<std::uint64_t>(std::max(1, std::atoi(argv[++i]))) << 20;
        } else if (std::strcmp(argv[i], "--large-mib") == 0 && has_value) {
            options.large_file = static_cast<std::int64_t>(std::max(1, std::atoi(argv[++i]))) << 20;
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            paths.emplace_back(argv[i]);
        }
    }
    if (paths.size() != 2) return usage();
    const fs::path source = fs::absolute(paths[0]);
    fs::path destination = fs::absolute(paths[1]);
    options.want_hash = want_hash;

    const auto start = std::chrono::steady_clock::now();
    // The plan as the archiving run holds it: the analysis's lists, each
    // file's full paths made when its turn comes (a single file: one task).
    std::optional<AnalysisResult> result;
    std::optional<CopyTask> single;
    // Every copy is placed below the destination as the archiving run places
    // it: in its folder opened from this root without following a link.
    fs::path root = destination;
    if (fs::is_directory(source)) {
        result = analyse(source, destination, false);
        if (!result) return 1;
        for (const std::string& error : result->errors) std::fprintf(stderr, "%s\n", error.c_str());
        // The destination's folders, shallowest first, as the archiving run makes them.
        std::vector<fs::path> folders;
        for (const fs::path& folder : result->source_dirs.paths()) folders.push_back(folder);
        std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
            return std::distance(a.begin(), a.end()) < std::distance(b.begin(), b.end());
        });
        fs::create_directories(destination);
        for (const fs::path& folder : folders) {
            std::error_code ignored;
            fs::create_directories(destination / folder, ignored);
        }
    } else {
        if (fs::is_directory(destination)) destination /= source.filename();
        root = destination.parent_path();
        single = CopyTask{source, destination, static_cast<std::int64_t>(fs::file_size(source))};
    }
    options.destination_root = root;
    const double plan_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Counters counters;
    const auto on_bytes = [&counters](std::uint64_t count) { counters.bytes += count; };
    const std::size_t count = single ? 1 : result->new_.size() + result->update.size();
    const auto task_at = [&](std::size_t index) {
        if (single) return *single;
        const std::size_t new_count = result->new_.size();
        return result->task_of(index < new_count ? result->new_[index] : result->update[index - new_count]);
    };
    if (batched) {
        batch_copy(
            count, task_at,
            [&](const CopyOutcome& outcome) {
                const CopyTask item = task_at(outcome.index);
                if (outcome.status == CopyOutcome::Status::failed) {
                    try {
                        std::rethrow_exception(outcome.error);
                    } catch (const std::exception& failure) {
                        report_failure(counters, item.destination, failure.what());
                    }
                    return true;
                }
                if (outcome.status != CopyOutcome::Status::copied) return false;
                ++counters.copied;
                if (check) verify(counters, item, outcome.digest);
                return true;
            },
            on_bytes, nullptr, options);
    } else {
        std::set<fs::path> folders;
        for (std::size_t index = 0; index < count; ++index) {
            const CopyTask item = task_at(index);
            try {
                const auto digest = copy_file(item.source, item.destination, on_bytes, nullptr, want_hash, root);
                ++counters.copied;
                folders.insert(item.destination.parent_path());
                if (check) verify(counters, item, digest);
            } catch (const std::exception& failure) {
                report_failure(counters, item.destination, failure.what());
            }
        }
        for (const fs::path& folder : folders) sync_folder(folder);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("files %zu, copied %zu, bytes %llu, failures %d, mode %s, hash %s, verify %s\n", count, counters.copied,
                static_cast<unsigned long long>(counters.bytes), counters.failures, batched ? "batch" : "per-file",
                want_hash ? "yes" : "no", check ? "yes" : "no");
    std::printf("elapsed %.3f s (plan %.3f s), %.1f MiB/s, %.0f files/s, peak RSS %ld KiB\n", seconds, plan_seconds,
                seconds > 0 ? counters.bytes / seconds / 1048576.0 : 0.0, seconds > 0 ? count / seconds : 0.0,
                peak_rss_kib());
    return counters.failures == 0 && counters.copied == count ? 0 : 1;
}
