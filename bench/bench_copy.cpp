// Copies a file or a tree with copy_file as the archiving run does (one
// temporary file, fsync and rename per file, then one sync per destination
// folder), and prints the elapsed time, the throughput and the peak memory.
//
//   bench_copy [--hash] [--verify] SOURCE DESTINATION
//
// --hash asks copy_file for the digest of the bytes copied; --verify checks
// each copy with verify_copy (against that digest with --hash).
#include "tessarel_core.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int usage() {
    std::fprintf(stderr, "usage: bench_copy [--hash] [--verify] SOURCE DESTINATION\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool want_hash = false;
    bool verify = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hash") == 0)
            want_hash = true;
        else if (std::strcmp(argv[i], "--verify") == 0)
            verify = true;
        else if (argv[i][0] == '-')
            return usage();
        else
            paths.emplace_back(argv[i]);
    }
    if (paths.size() != 2) return usage();
    const fs::path source = paths[0];
    fs::path destination = paths[1];

    // The plan: (source file, destination file) pairs.
    std::vector<std::pair<fs::path, fs::path>> plan;
    if (fs::is_directory(source)) {
        for (const auto& entry : fs::recursive_directory_iterator(source))
            if (entry.is_regular_file())
                plan.emplace_back(entry.path(), destination / fs::relative(entry.path(), source));
    } else {
        if (fs::is_directory(destination)) destination /= source.filename();
        plan.emplace_back(source, destination);
    }

    std::uint64_t bytes = 0;
    int failures = 0;
    std::set<fs::path> folders;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [from, to] : plan) {
        try {
            const auto digest = tessarel_core::copy_file(
                from, to, [&](std::uint64_t count) { bytes += count; }, nullptr, want_hash);
            folders.insert(to.parent_path());
            if (verify) {
                const auto [ok, reason] = tessarel_core::verify_copy(from, to, digest);
                if (!ok) {
                    ++failures;
                    std::fprintf(stderr, "%s : %s\n", to.c_str(), reason.c_str());
                }
            }
        } catch (const std::exception& failure) {
            ++failures;
            std::fprintf(stderr, "%s : %s\n", to.c_str(), failure.what());
        }
    }
    for (const fs::path& folder : folders) tessarel_core::sync_folder(folder.empty() ? fs::path(".") : folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("files %zu, bytes %llu, failures %d, hash %s, verify %s\n", plan.size(),
                static_cast<unsigned long long>(bytes), failures, want_hash ? "yes" : "no", verify ? "yes" : "no");
    std::printf("elapsed %.3f s, %.1f MiB/s, %.0f files/s, peak RSS %ld KiB\n", seconds,
                seconds > 0 ? bytes / seconds / 1048576.0 : 0.0, seconds > 0 ? plan.size() / seconds : 0.0,
                peak_rss_kib());
    return failures == 0 ? 0 : 1;
}
