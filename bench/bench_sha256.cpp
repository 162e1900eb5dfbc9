// Digests files with sha256 and prints each digest, then the elapsed time,
// the throughput and the peak memory.
//
//   bench_sha256 FILE...
#include "tessarel_core.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

// Digests the files in argument order and stops with exit 1 at the first one that throws. Exit 2
// means no file was given.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_sha256 FILE...\n");
        return 2;
    }
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < argc; ++i) {
        try {
            const std::string digest = tessarel_core::sha256(argv[i]);
            // The size is read only after the digest succeeds, so a failed file adds nothing. The
            // total feeds the MiB/s figure, which is bytes / seconds / 1048576.
            bytes += std::filesystem::file_size(argv[i]);
            std::printf("%s  %s\n", digest.c_str(), argv[i]);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s : %s\n", argv[i], failure.what());
            return 1;
        }
    }
    // The elapsed time covers digesting and printing every file.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A zero elapsed time gives 0.0 MiB/s rather than a division by zero.
    std::printf("bytes %llu, elapsed %.3f s, %.1f MiB/s, peak RSS %ld KiB\n", static_cast<unsigned long long>(bytes),
                seconds, seconds > 0 ? bytes / seconds / 1048576.0 : 0.0, usage.ru_maxrss);
    return 0;
}
