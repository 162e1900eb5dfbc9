// A run that keeps versions, killed by SIGKILL at random moments: every old
// file of the destination is, byte for byte, either still in place or in the
// run's folder of versions, and a replaced file is never half written. A
// second run then finishes the backup and keeps what the first left in place.
//
// The run is the real worker, in a child process made by fork(); the parent
// kills it after a random delay drawn from the length of a whole run.
#include "archiving_run.hpp"
#include "archiving_seams.hpp"
#include "backup_test_support.hpp"
#include "kept_versions.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

using backup_test::Folder;
using backup_test::write_all;

constexpr const char* FIRST_RUN = "2026-03-01_10-00-00";
constexpr const char* SECOND_RUN = "2026-03-01_11-00-00";

// The bytes of a regular file; none for anything else or nothing there.
std::optional<std::string> read_regular(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A content of `size` bytes that names its file and its version, so that no
// two contents are alike and a half-written file matches none.
std::string content_of(const std::string& relative, const char* version, std::size_t size) {
    std::string text = std::string(version) + ":" + relative + ";";
    std::string content;
    content.reserve(size);
    while (content.size() < size) content += text;
    content.resize(size);
    return content;
}

// The backup: files the source changed (their old version at the
// destination) and files the source no longer has.
struct Fixture {
    fs::path source, destination;
    std::map<std::string, std::string> old_files;  // destination's, by relative path
    std::map<std::string, std::string> new_files;  // source's, by relative path

    explicit Fixture(const fs::path& folder) : source(folder / "src"), destination(folder / "dst") {
        for (int index = 0; index < 24; ++index) {
            const std::string relative = (index % 3 == 0   ? "a/"
                                          : index % 3 == 1 ? "b/c/"
                                                           : "") +
                                         std::string("changed_") + std::to_string(index) + ".bin";
            const std::size_t size = 20000 + static_cast<std::size_t>(index) * 9973;
            old_files[relative] = content_of(relative, "old", size);
            new_files[relative] = content_of(relative, "new", size + 17);
        }
        for (int index = 0; index < 24; ++index) {
            const std::string relative =
                (index % 2 == 0 ? "gone/" : "b/") + std::string("gone_") + std::to_string(index) + ".bin";
            old_files[relative] = content_of(relative, "old", 5000 + static_cast<std::size_t>(index) * 7919);
        }
        for (const auto& [relative, content] : old_files) write_all(destination / relative, content);
        for (const auto& [relative, content] : new_files) write_all(source / relative, content);
    }
};

// Analyses and runs a Mirror that keeps versions under `run_name`.
void run_mirror(const Fixture& fixture, const char* run_name) {
    backup_test::run_mirror(fixture.source, fixture.destination, std::string(run_name));
}

// Runs the first run in a child process, killed after `delay` (none: left
// to finish); returns how long it lived.
std::chrono::steady_clock::duration run_child(const Fixture& fixture, std::optional<std::chrono::microseconds> delay) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Each chunk written takes a little longer, so that a run lasts
        // long enough for the kill to fall anywhere in it.
        archiving_seams().on_bytes = [](std::uint64_t) { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
        try {
            run_mirror(fixture, FIRST_RUN);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::chrono::steady_clock::now() - start;
}

// Every old file is in place or kept, byte for byte, and a file in place is
// the old or the new version, never a mix.
void expect_nothing_lost(const Fixture& fixture, const std::vector<const char*>& runs, const std::string& when) {
    for (const auto& [relative, old_content] : fixture.old_files) {
        const std::optional<std::string> in_place = read_regular(fixture.destination / relative);
        bool kept = false;
        for (const char* run : runs)
            kept = kept || read_regular(fixture.destination / ".tessarel_versions" / run / relative) == old_content;
        EXPECT_TRUE(in_place == old_content || kept) << when << ": the old " << relative << " is lost";
        const auto changed = fixture.new_files.find(relative);
        if (in_place && changed != fixture.new_files.end()) {
            EXPECT_TRUE(*in_place == old_content || *in_place == changed->second)
                << when << ": " << relative << " is neither its old nor its new version";
        }
    }
}

TEST(KeptVersionsKill, AKilledRunNeverLosesAnOldFile) {
    // How long a whole run takes here: the kills fall within it.
    Folder measure;
    const Fixture whole(measure.root());
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(run_child(whole, std::nullopt));
    expect_nothing_lost(whole, {FIRST_RUN}, "a whole run");
    for (const auto& [relative, content] : whole.new_files)
        EXPECT_EQ(read_regular(whole.destination / relative), content);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, length.count());
    for (int trial = 0; trial < 12; ++trial) {
        Folder folder;
        const Fixture fixture(folder.root());
        const std::chrono::microseconds delay(moment(random));
        run_child(fixture, delay);
        const std::string when = "seed " + std::to_string(seed) + ", killed after " + std::to_string(delay.count()) +
                                 " µs of " + std::to_string(length.count());
        expect_nothing_lost(fixture, {FIRST_RUN}, when);

        // The next run finishes the backup; what the first left in place is
        // kept by the second.
        run_mirror(fixture, SECOND_RUN);
        expect_nothing_lost(fixture, {FIRST_RUN, SECOND_RUN}, when + ", then run again");
        for (const auto& [relative, content] : fixture.new_files)
            EXPECT_EQ(read_regular(fixture.destination / relative), content) << when << ": " << relative;
        for (const auto& [relative, content] : fixture.old_files) {
            if (!fixture.new_files.contains(relative)) {
                EXPECT_FALSE(fs::exists(fixture.destination / relative)) << when << ": " << relative;
            }
        }
        if (HasFailure()) break;
    }
}

}  // namespace
