// Runs the tree analysis on two given folders and prints its time, its
// counts, how many file entries its helper thread read and the process's
// peak memory.
//
//   bench_analyse SRC DST [--mirror] [--repeat N] [--one-thread]
//
// Each repetition is timed on its own; run it twice or use --repeat to see
// the warm-cache figure. --one-thread makes every metadata read on the
// calling thread, to compare with the shared reads at the same load.
#include "tessarel_core.hpp"

#include "analysis_internal.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int usage_error() {
    std::fprintf(stderr, "usage: bench_analyse SRC DST [--mirror] [--repeat N] [--one-thread]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessarel_core;
    if (argc < 3) return usage_error();
    const fs::path source = fs::absolute(argv[1]);
    const fs::path destination = fs::absolute(argv[2]);
    bool mirror = false;
    int repeat = 1;
    std::atomic<std::size_t> helper_reads{0};
    detail::AnalysisTuning tuning;
    tuning.helper_reads = &helper_reads;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mirror") == 0) {
            mirror = true;
        } else if (std::strcmp(argv[i], "--one-thread") == 0) {
            tuning.helper_thread = false;
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            return usage_error();
        }
    }

    long rss_before = peak_rss_kib();
    std::size_t notices = 0;
    for (int run = 1; run <= repeat; ++run) {
        auto start = std::chrono::steady_clock::now();
        helper_reads = 0;
        std::optional<AnalysisResult> result = detail::analyse_with_clock(
            source, destination, mirror, [&notices](const std::string&) { ++notices; }, nullptr,
            &detail::steady_seconds, tuning);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            std::fprintf(stderr, "analysis returned no result\n");
            return 1;
        }
        std::printf(
            "run %d: %.3f s  mode=%s scanned=%lld new=%zu update=%zu same=%lld delete=%zu stale=%zu errors=%zu "
            "folders=%zu source_dirs=%zu copy=%s delete=%s needed=%s helper_reads=%zu\n",
            run, seconds, mirror ? "mirror" : "archive", static_cast<long long>(result->scanned), result->new_.size(),
            result->update.size(), static_cast<long long>(result->same), result->delete_.size(), result->stale.size(),
            result->errors.size(), result->folders.size(), result->source_dirs.size(),
            human_size(static_cast<double>(result->copy_bytes)).c_str(),
            human_size(static_cast<double>(result->delete_bytes)).c_str(),
            human_size(static_cast<double>(result->needed_bytes)).c_str(), helper_reads.load());
        std::fflush(stdout);
    }
    long rss_after = peak_rss_kib();
    std::printf("notices passed: %zu\npeak RSS: %ld KiB (%ld KiB before the first run)\n", notices, rss_after,
                rss_before);
    return 0;
}
