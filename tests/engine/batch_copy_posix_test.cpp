// batch_copy on real folders: each file is forced to disk before its rename,
// outcomes come in list order once the renames are forced to disk, and a
// failed, cancelled or abandoned file leaves its old target and no temporary
// file.
#include "copy_fixture.hpp"

#include "sys_error.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace tessarel_core;
using namespace copy_fixture;
namespace fault = tessarel_core::detail::fault;

namespace {

constexpr std::int64_t OLD_ATIME_NS = 1000000000123456789LL;
constexpr std::int64_t OLD_MTIME_NS = 1000086400987654321LL;
constexpr std::int64_t NEW_ATIME_NS = 1100000000111111111LL;
constexpr std::int64_t NEW_MTIME_NS = 1100086400222222222LL;

// What on_file was told about one file.
struct Seen {
    std::size_t index = 0;
    CopyOutcome::Status status = CopyOutcome::Status::copied;
    std::optional<std::string> digest;
    int code = 0;        // the failure's error number
    int renames = 0;     // renames done when the outcome came
    std::string reason;  // the failure's message text
};

// A list of files to copy, each over an old copy of its own (unless asked
// otherwise), spread over two destination folders.
struct Plan {
    TempFolder folder;
    std::vector<CopyTask> items;
    std::vector<std::string> new_bytes, old_bytes;

    explicit Plan(const std::vector<std::size_t>& sizes, bool old_copies = true) {
        fs::create_directories(folder / "src");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            const fs::path source = folder / "src" / name;
            const fs::path destination = folder / "dst" / ("sub" + std::to_string(i % 2)) / name;
            new_bytes.push_back(pattern_bytes(sizes[i], static_cast<unsigned>(i + 1)));
            write_file(source, new_bytes.back());
            ::chmod(source.c_str(), 0640);
            set_times_ns(source, NEW_ATIME_NS, NEW_MTIME_NS + static_cast<std::int64_t>(i));
            old_bytes.push_back(old_copies ? pattern_bytes(1000 + i, static_cast<unsigned>(100 + i)) : std::string());
            if (old_copies) {
                fs::create_directories(destination.parent_path());
                write_file(destination, old_bytes.back());
                set_times_ns(destination, OLD_ATIME_NS, OLD_MTIME_NS);
            }
            items.push_back({source, destination, static_cast<std::int64_t>(sizes[i])});
        }
    }

    void expect_new(std::size_t i) const {
        SCOPED_TRACE("file " + std::to_string(i) + " must be the new copy");
        const struct stat st = stat_of(items[i].destination);
        EXPECT_EQ(ns_of(st.st_mtim), NEW_MTIME_NS + static_cast<std::int64_t>(i));
        EXPECT_EQ(ns_of(st.st_atim), NEW_ATIME_NS);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(read_file(items[i].destination), new_bytes[i]);
    }

    void expect_old(std::size_t i) const {
        SCOPED_TRACE("file " + std::to_string(i) + " must be untouched");
        if (old_bytes[i].empty()) {
            EXPECT_FALSE(fs::exists(items[i].destination));
            return;
        }
        const struct stat st = stat_of(items[i].destination);
        EXPECT_EQ(ns_of(st.st_mtim), OLD_MTIME_NS);
        EXPECT_EQ(ns_of(st.st_atim), OLD_ATIME_NS);
        EXPECT_EQ(read_file(items[i].destination), old_bytes[i]);
    }

    void expect_no_temporary() const {
        for (const auto& entry : fs::recursive_directory_iterator(folder / "dst"))
            EXPECT_FALSE(is_temp_file(entry.path().filename().string())) << entry.path();
    }
};

// Runs batch_copy and records every outcome; `then` may act after each one
// and says whether to go on.
struct Recorder {
    std::vector<Seen> seen;
    std::function<bool(const Seen&)> then;

    std::function<bool(const CopyOutcome&)> on_file() {
        return [this](const CopyOutcome& outcome) {
            Seen entry{outcome.index, outcome.status, outcome.digest, 0, fault::calls(fault::Op::rename), {}};
            if (outcome.status == CopyOutcome::Status::failed) {
                EXPECT_TRUE(outcome.error != nullptr);
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const fs::filesystem_error& failure) {
                    entry.code = failure.code().value();
                    entry.reason = detail::failure_reason(failure);
                } catch (...) {
                    ADD_FAILURE() << "a file's failure must be a filesystem_error";
                }
            }
            seen.push_back(entry);
            return then ? then(entry) : true;
        };
    }

    std::vector<std::size_t> indexes() const {
        std::vector<std::size_t> out;
        for (const Seen& entry : seen) out.push_back(entry.index);
        return out;
    }
    std::vector<CopyOutcome::Status> statuses() const {
        std::vector<CopyOutcome::Status> out;
        for (const Seen& entry : seen) out.push_back(entry.status);
        return out;
    }
};

using Status = CopyOutcome::Status;

std::vector<std::size_t> first_n(std::size_t n) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
}

// The three ways a file goes: a small one through the buffer in a batch, one
// of 64 KiB and more moved by the kernel in a batch, and a large one alone
// through copy_file (with large_file at 1 MiB); a small one ends the list.
const std::vector<std::size_t> PATHS_SIZES = {3000, 100000, 6 * 1024 * 1024 + 5, 5000};
const char* const PATHS_NAMES[] = {"small file in a batch", "file of 64 KiB and more in a batch", "large file alone"};

std::uint64_t bytes_before(std::size_t index) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < index; ++i) total += PATHS_SIZES[i];
    return total;
}

}  // namespace

TEST(BatchCopy, CopiesInListOrderEachFileOnDiskBeforeItsRename) {
    // Several batches of three, and a file large enough to go alone.
    const std::vector<std::size_t> sizes = {0, 1, 4096, 100000, 3 * 1024 * 1024, 70000, 5, 0};
    for (bool want_hash : {false, true}) {
        SCOPED_TRACE(want_hash ? "with digest" : "without digest");
        Plan plan(sizes);
        plan.items[7].destination = plan.folder / "dst" / "new" / "deep" / "f7.bin";  // folders made
        plan.old_bytes[7].clear();
        FaultScope faults;
        // The order of the forcing to disk and the renames, as the file layer
        // sees it (a batch is forced on a helper thread).
        std::mutex mutex;
        std::vector<fault::Op> order;
        fault::set_observer([&](fault::Op op, int) {
            std::lock_guard lock(mutex);
            if (op == fault::Op::fsync || op == fault::Op::rename) order.push_back(op);
        });
        Recorder recorder;
        std::uint64_t bytes = 0;
        BatchOptions options;
        options.want_hash = want_hash;
        options.max_files = 3;
        options.large_file = 2 * 1024 * 1024;
        const std::size_t reported = batch_copy(
            plan.items, recorder.on_file(), [&](std::uint64_t count) { bytes += count; }, nullptr, options);

        EXPECT_EQ(reported, sizes.size());
        EXPECT_EQ(recorder.indexes(), first_n(sizes.size()));
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            total += sizes[i];
            plan.expect_new(i);
            const Seen& seen = recorder.seen[i];
            EXPECT_EQ(seen.status, Status::copied);
            EXPECT_GE(seen.renames, static_cast<int>(i + 1)) << "reported after its own rename";
            if (want_hash) {
                EXPECT_EQ(seen.digest, sha256(plan.items[i].source)) << "the digest is of the source's bytes";
            } else {
                EXPECT_FALSE(seen.digest.has_value());
            }
        }
        EXPECT_EQ(bytes, total);
        plan.expect_no_temporary();
        // Every file has its own fsync, and the n-th rename comes after the n-th fsync.
        int fsyncs = 0, renames = 0;
        for (fault::Op op : order) {
            if (op == fault::Op::fsync) ++fsyncs;
            if (op == fault::Op::rename) {
                EXPECT_LE(++renames, fsyncs) << "a file renamed before it was on disk";
            }
        }
        EXPECT_EQ(fsyncs, static_cast<int>(sizes.size()));
        EXPECT_EQ(renames, static_cast<int>(sizes.size()));
    }
}

TEST(BatchCopy, ABatchIsPlacedBeforeItWouldGrowPastItsBytes) {
    // 100 KB, 100 KB, 30 KB, 100 KB under a cap of 150 KB: batches {0}, {1, 2}, {3}.
    Plan plan({100000, 100000, 30000, 100000});
    FaultScope faults;
    std::mutex mutex;
    std::string order;
    fault::set_observer([&](fault::Op op, int) {
        std::lock_guard lock(mutex);
        if (op == fault::Op::fsync) order += 'S';
        if (op == fault::Op::rename) order += 'R';
    });
    Recorder recorder;
    BatchOptions options;
    options.max_bytes = 150000;
    EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, nullptr, options), 4u);
    EXPECT_EQ(order, "SRSSRRSR");
    for (std::size_t i = 0; i < 4; ++i) plan.expect_new(i);
    plan.expect_no_temporary();
}

TEST(BatchCopy, InjectedFailureInTheMiddleOfABatchHitsThatFileAlone) {
    // Five files in one batch; the third one's operation fails.
    const std::vector<std::size_t> sizes = {3000, 5000, 7000, 9000, 11000};
    constexpr std::size_t FAILING = 2;
    struct Case {
        fault::Op op;
        int code;
        const char* name;
        bool copied;  // the file is copied all the same
    };
    const Case cases[] = {
        {fault::Op::write, EIO, "write", false},
        {fault::Op::write, ENOSPC, "write on a full device", false},
        {fault::Op::close, EIO, "close of the source", false},
        {fault::Op::fsync, EIO, "fsync", false},
        {fault::Op::close, EIO, "close of the temporary file", false},
        {fault::Op::rename, EIO, "rename", false},
        {fault::Op::rename, EACCES, "refused rename, retried once", true},
    };
    for (const Case& c : cases) {
        for (bool want_hash : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (want_hash ? ", with digest" : ""));
            BatchOptions options;
            options.want_hash = want_hash;
            // Which call of the operation belongs to the failing file: the
            // writes are counted in a first, clean run (the last write call
            // before a file's byte callback is that file's).
            int nth = 0;
            {
                Plan dry(sizes);
                FaultScope faults;
                std::vector<int> writes_after;
                Recorder recorder;
                batch_copy(
                    dry.items, recorder.on_file(),
                    [&](std::uint64_t) { writes_after.push_back(fault::calls(fault::Op::write)); }, nullptr, options);
                ASSERT_EQ(writes_after.size(), sizes.size());
                if (c.op == fault::Op::write) nth = writes_after[FAILING];
            }
            // Staging closes each source in turn; the temporary files are closed after their fsyncs.
            if (c.op == fault::Op::close)
                nth = std::string(c.name).find("source") != std::string::npos
                          ? static_cast<int>(FAILING) + 1
                          : static_cast<int>(sizes.size() + FAILING) + 1;
            if (c.op == fault::Op::fsync || c.op == fault::Op::rename) nth = static_cast<int>(FAILING) + 1;

            Plan plan(sizes);
            FaultScope faults;
            fault::fail_nth(c.op, nth, c.code);
            Recorder recorder;
            EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, nullptr, options), sizes.size());
            EXPECT_EQ(recorder.indexes(), first_n(sizes.size()));
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                if (i == FAILING && !c.copied) {
                    EXPECT_EQ(recorder.seen[i].status, Status::failed);
                    EXPECT_EQ(recorder.seen[i].code, c.code);
                    plan.expect_old(i);
                } else {
                    EXPECT_EQ(recorder.seen[i].status, Status::copied);
                    plan.expect_new(i);
                }
            }
            plan.expect_no_temporary();
        }
    }
}

TEST(BatchCopy, FullDeviceFailsTheFilesThatDoNotFitAndKeepsTheirTargets) {
    // A real full file system: 512 KiB of tmpfs, ten files of 100 KiB
    // written in one batch, so the temporary files fill it up part-way.
    SmallTmpfs volume(512);
    ASSERT_TRUE(volume.ok()) << volume.why();
    TempFolder sources;
    std::vector<CopyTask> items;
    for (int i = 0; i < 10; ++i) {
        const fs::path source = sources / ("f" + std::to_string(i));
        write_file(source, pattern_bytes(100 * 1024, static_cast<unsigned>(i)));
        items.push_back({source, volume.path() / ("f" + std::to_string(i)), 100 * 1024});
    }
    const std::string old_bytes = "ancienne copie";
    write_file(items[9].destination, old_bytes);

    Recorder recorder;
    EXPECT_EQ(batch_copy(items, recorder.on_file()), items.size());
    EXPECT_EQ(recorder.indexes(), first_n(items.size()));
    std::size_t copied = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const Seen& seen = recorder.seen[i];
        if (seen.status == Status::copied) {
            EXPECT_EQ(copied, i) << "the files that fit come first";
            ++copied;
            EXPECT_EQ(read_file(items[i].destination), read_file(items[i].source));
        } else {
            EXPECT_EQ(seen.status, Status::failed);
            EXPECT_EQ(seen.code, ENOSPC);
        }
    }
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, 9u);
    EXPECT_EQ(read_file(items[9].destination), old_bytes);
    EXPECT_TRUE(temporary_files(volume.path()).empty());
}

TEST(BatchCopy, MissingSourceFailsAloneWithTheSystemsReason) {
    Plan plan({100, 200, 300});
    fs::remove(plan.items[1].source);
    Recorder recorder;
    batch_copy(plan.items, recorder.on_file());
    EXPECT_EQ(recorder.statuses(), (std::vector<Status>{Status::copied, Status::failed, Status::copied}));
    EXPECT_EQ(recorder.seen[1].code, ENOENT);
    plan.expect_new(0);
    plan.expect_old(1);
    plan.expect_new(2);
    plan.expect_no_temporary();
}

TEST(BatchCopy, CancelWhileABatchIsWrittenKeepsEveryUnrenamedTarget) {
    // Six one-chunk files; the flag is set on a chunk's byte callback, and
    // noticed before the next read.
    struct Case {
        const char* name;
        std::size_t max_files;
        int missing;  // a source that fails, or -1
        int cancel_at_chunk;
        std::vector<Status> expected;
        std::size_t copied;  // the files put in place, the first ones
    };
    const Case cases[] = {
        {"nothing forced yet: the batch being written goes", 3, -1, 2, {Status::cancelled}, 0},
        {"the batch being forced goes too; the batches placed stay",
         2,
         -1,
         5,
         {Status::copied, Status::copied, Status::cancelled},
         2},
        {"a failure before the cancel is still reported",
         2,
         2,
         4,
         {Status::copied, Status::copied, Status::failed, Status::cancelled},
         2},
    };
    for (const Case& c : cases) {
        for (bool want_hash : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (want_hash ? ", with digest" : ""));
            Plan plan({1000, 2000, 3000, 4000, 5000, 6000});
            if (c.missing >= 0) fs::remove(plan.items[static_cast<std::size_t>(c.missing)].source);
            CancelFlag flag;
            int chunks = 0;
            Recorder recorder;
            BatchOptions options;
            options.want_hash = want_hash;
            options.max_files = c.max_files;
            const std::size_t reported = batch_copy(
                plan.items, recorder.on_file(),
                [&](std::uint64_t) {
                    if (++chunks == c.cancel_at_chunk) flag.set();
                },
                &flag, options);
            EXPECT_EQ(recorder.statuses(), c.expected);
            EXPECT_EQ(reported, c.expected.size());
            for (std::size_t i = 0; i < 6; ++i) {
                if (i < c.copied) {
                    plan.expect_new(i);
                } else {
                    plan.expect_old(i);
                }
            }
            plan.expect_no_temporary();
        }
    }
}

TEST(BatchCopy, CancelBeforeARenameAbandonsTheRestOfTheBatch) {
    Plan plan({100, 200, 300, 400, 500});
    CancelFlag flag;
    Recorder recorder;
    // Set while the second file is being renamed: the third one's rename
    // finds it.
    FaultScope faults;
    fault::set_observer([&](fault::Op op, int number) {
        if (op == fault::Op::rename && number == 2) flag.set();
    });
    EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, &flag), 3u);
    EXPECT_EQ(recorder.statuses(), (std::vector<Status>{Status::copied, Status::copied, Status::cancelled}));
    plan.expect_new(0);
    plan.expect_new(1);
    for (std::size_t i = 2; i < 5; ++i) plan.expect_old(i);
    plan.expect_no_temporary();
}

TEST(BatchCopy, FlagAlreadySetCopiesNothing) {
    Plan plan({10, 20}, false);
    CancelFlag flag;
    flag.set();
    Recorder recorder;
    EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, &flag), 1u);
    EXPECT_EQ(recorder.statuses(), (std::vector<Status>{Status::cancelled}));
    plan.expect_old(0);
    plan.expect_old(1);
}

TEST(BatchCopy, CancelDuringALargeFileFinishesTheBatchBeforeIt) {
    // Files 0 and 1 are staged; file 2 goes alone and is cancelled after its first chunk.
    Plan plan({100, 200, 6 * 1024 * 1024, 300});
    CancelFlag flag;
    Recorder recorder;
    BatchOptions options;
    options.large_file = 1024 * 1024;
    int chunks = 0;
    batch_copy(
        plan.items, recorder.on_file(),
        [&](std::uint64_t count) {
            if (count == CHUNK && ++chunks == 1) flag.set();
        },
        &flag, options);
    EXPECT_EQ(recorder.statuses(), (std::vector<Status>{Status::copied, Status::copied, Status::cancelled}));
    plan.expect_new(0);
    plan.expect_new(1);
    plan.expect_old(2);
    plan.expect_old(3);
    plan.expect_no_temporary();
}

TEST(BatchCopy, OnFileCanStopTheRun) {
    // Batches of two. The files of later batches are never renamed; a file
    // of the same batch as the one that stopped the run was renamed with it,
    // before the batch was reported, and stays in place whole, unreported.
    struct Case {
        std::size_t stop_at;
        std::size_t placed;  // the first files in place
    };
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 4}}) {
        SCOPED_TRACE("stop at " + std::to_string(c.stop_at));
        Plan plan({100, 200, 300, 400, 500, 600});
        Recorder recorder;
        recorder.then = [&](const Seen& seen) { return seen.index < c.stop_at; };
        BatchOptions options;
        options.max_files = 2;
        EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, nullptr, options), c.stop_at + 1);
        EXPECT_EQ(recorder.indexes(), first_n(c.stop_at + 1));
        for (std::size_t i = 0; i < 6; ++i) {
            if (i < c.placed) {
                plan.expect_new(i);
            } else {
                plan.expect_old(i);
            }
        }
        plan.expect_no_temporary();
    }
}

TEST(BatchCopy, FailuresOfTheCallbacksPassOnAndLeaveNoTemporaryFile) {
    struct Unexpected : std::runtime_error {
        Unexpected() : std::runtime_error("callback failed") {}
    };
    // Batches of two: when the fourth file is written, the first batch is
    // being forced to disk on the helper thread.
    for (bool from_on_file : {true, false}) {
        SCOPED_TRACE(from_on_file ? "on_file" : "on_bytes");
        Plan plan({100, 200, 300, 400, 500});
        int calls = 0;
        Recorder recorder;
        recorder.then = [&](const Seen&) -> bool {
            if (from_on_file) throw Unexpected();
            return true;
        };
        BatchOptions options;
        options.max_files = 2;
        EXPECT_THROW(batch_copy(
                         plan.items, recorder.on_file(),
                         [&](std::uint64_t) {
                             if (!from_on_file && ++calls == 4) throw Unexpected();
                         },
                         nullptr, options),
                     Unexpected);
        // A failing on_file stops the run at the first outcome: the first
        // batch was renamed and forced to disk before it was reported.
        if (from_on_file) {
            plan.expect_new(0);
            plan.expect_new(1);
        } else {
            plan.expect_old(0);
            plan.expect_old(1);
        }
        for (std::size_t i = 2; i < 5; ++i) plan.expect_old(i);
        plan.expect_no_temporary();
    }
}

TEST(BatchCopy, AFailureWhileABatchIsForcedAsideHitsThatFileAlone) {
    // Batches of two, each forced on the helper thread while the next is
    // written; the fourth fsync is the second file's of the second batch.
    Plan plan({100, 200, 300, 400, 500, 600});
    FaultScope faults;
    fault::fail_nth(fault::Op::fsync, 4, EIO);
    Recorder recorder;
    BatchOptions options;
    options.max_files = 2;
    EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, nullptr, options), 6u);
    EXPECT_EQ(recorder.statuses(), (std::vector<Status>{Status::copied, Status::copied, Status::copied, Status::failed,
                                                        Status::copied, Status::copied}));
    EXPECT_EQ(recorder.seen[3].code, EIO);
    for (std::size_t i = 0; i < 6; ++i) {
        if (i == 3) {
            plan.expect_old(i);
        } else {
            plan.expect_new(i);
        }
    }
    plan.expect_no_temporary();
}

TEST(BatchCopy, DigestIsOfTheSourceSoADamagedCopyFailsItsVerification) {
    // One byte of what the first write of one file put in its temporary file
    // is altered, as a faulty reflink or server-side copy would do it.
    for (std::size_t damaged = 0; damaged < 3; ++damaged) {
        SCOPED_TRACE(PATHS_NAMES[damaged]);
        Plan plan(PATHS_SIZES);
        FaultScope faults;
        // The first write after the byte callbacks of the files before it is its own.
        const std::uint64_t before = bytes_before(damaged);
        if (before == 0) fault::alter_nth_write(1);
        std::uint64_t bytes = 0;
        Recorder recorder;
        BatchOptions options;
        options.want_hash = true;
        options.large_file = 1024 * 1024;
        batch_copy(
            plan.items, recorder.on_file(),
            [&](std::uint64_t count) {
                bytes += count;
                if (before > 0 && bytes == before) fault::alter_nth_write(1);
            },
            nullptr, options);
        ASSERT_EQ(recorder.statuses(), std::vector<Status>(PATHS_SIZES.size(), Status::copied));
        for (std::size_t i = 0; i < PATHS_SIZES.size(); ++i) {
            SCOPED_TRACE(i);
            const CopyTask& item = plan.items[i];
            EXPECT_EQ(recorder.seen[i].digest, sha256(item.source)) << "the digest is of the source's bytes";
            if (i == damaged) {
                ASSERT_NE(read_file(item.destination), plan.new_bytes[i]) << "the seam must have altered the copy";
                EXPECT_EQ(verify_copy(item.source, item.destination, recorder.seen[i].digest),
                          std::make_pair(false, std::string("empreinte SHA-256 différente")));
            } else {
                EXPECT_EQ(verify_copy(item.source, item.destination, recorder.seen[i].digest),
                          std::make_pair(true, std::string()));
            }
        }
    }
}

TEST(BatchCopy, ASourceChangedDuringItsCopyFailsAloneAndKeepsItsTarget) {
    // A writer changes one source after its first chunk was copied; that
    // file is reported failed with the reason, its target keeps its old
    // bytes, the others are copied, and the next run copies it again.
    for (std::size_t changed = 0; changed < 3; ++changed) {
        for (const SourceChange change : {SourceChange::rewrite_in_place, SourceChange::append}) {
            for (const bool want_hash : {false, true}) {
                SCOPED_TRACE(std::string(PATHS_NAMES[changed]) + ", " + name_of(change) +
                             (want_hash ? ", with digest" : ""));
                Plan plan(PATHS_SIZES);
                const std::uint64_t before = bytes_before(changed);
                std::uint64_t bytes = 0;
                bool done = false;
                Recorder recorder;
                BatchOptions options;
                options.want_hash = want_hash;
                options.large_file = 1024 * 1024;
                EXPECT_EQ(batch_copy(
                              plan.items, recorder.on_file(),
                              [&](std::uint64_t count) {
                                  bytes += count;
                                  if (!done && bytes > before) {
                                      done = true;
                                      change_on_a_writer_thread(plan.items[changed].source, change);
                                  }
                              },
                              nullptr, options),
                          PATHS_SIZES.size());
                ASSERT_TRUE(done);
                for (std::size_t i = 0; i < PATHS_SIZES.size(); ++i) {
                    if (i == changed) {
                        EXPECT_EQ(recorder.seen[i].status, Status::failed);
                        EXPECT_EQ(recorder.seen[i].reason, detail::SOURCE_CHANGED_REASON);
                        plan.expect_old(i);
                    } else {
                        EXPECT_EQ(recorder.seen[i].status, Status::copied);
                        plan.expect_new(i);
                    }
                }
                plan.expect_no_temporary();

                Recorder again;
                batch_copy(std::span(plan.items).subspan(changed, 1), again.on_file(), {}, nullptr, options);
                EXPECT_EQ(again.statuses(), std::vector<Status>{Status::copied});
                EXPECT_EQ(read_file(plan.items[changed].destination), read_file(plan.items[changed].source));
            }
        }
    }
}

TEST(BatchCopy, AFileIsReportedOnlyOnceItsRenameIsOnDisk) {
    // Batches of two over two folders, and a file large enough to go alone,
    // placed by path or below the destination root: before any outcome
    // reaches on_file, every rename done so far is followed by the forcing
    // of a folder to disk, so a power cut cannot take back a reported copy.
    for (bool below_root : {false, true}) {
        SCOPED_TRACE(below_root ? "below the destination root" : "by path");
        Plan plan(PATHS_SIZES);
        FaultScope faults;
        std::mutex mutex;
        std::string order;  // R: a rename, D: a folder forced to disk, F: an outcome
        std::vector<std::string> renamed_into;
        fault::set_observer([&](fault::Op op, int) {
            std::lock_guard lock(mutex);
            if (op == fault::Op::rename) order += 'R';
            if (op == fault::Op::sync_folder) order += 'D';
        });
        Recorder recorder;
        recorder.then = [&](const Seen&) {
            std::lock_guard lock(mutex);
            order += 'F';
            return true;
        };
        BatchOptions options;
        options.max_files = 2;
        options.large_file = 1024 * 1024;
        if (below_root) options.destination_root = plan.folder / "dst";
        EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, nullptr, options), PATHS_SIZES.size());
        EXPECT_EQ(recorder.statuses(), std::vector<Status>(PATHS_SIZES.size(), Status::copied));
        bool rename_not_on_disk = false;
        for (char step : order) {
            if (step == 'R') rename_not_on_disk = true;
            if (step == 'D') rename_not_on_disk = false;
            if (step == 'F') {
                EXPECT_FALSE(rename_not_on_disk) << "an outcome came before its rename was on disk: " << order;
            }
        }
        // Files 0 and 1 (two folders), file 2 alone, file 3.
        EXPECT_EQ(order, "RRDDFFRDFRDF");
        for (std::size_t i = 0; i < PATHS_SIZES.size(); ++i) plan.expect_new(i);
        plan.expect_no_temporary();
    }
}

TEST(BatchCopy, AFolderThatCannotBeForcedToDiskFailsTheFilesRenamedIntoIt) {
    // Files 0 and 2 go to sub0, 1 and 3 to sub1; file 2 goes alone (large).
    // The folders are forced to disk in the order the batch first renamed
    // into them: sub0, sub1 for the first batch, sub0 for file 2, sub1 for
    // file 3. A file whose folder fails is in place, but not known to stay
    // so: it is reported failed with the system's error, never as copied.
    struct Case {
        int nth;
        std::vector<Status> expected;
    };
    const Case cases[] = {
        {1, {Status::failed, Status::copied, Status::copied, Status::copied}},
        {2, {Status::copied, Status::failed, Status::copied, Status::copied}},
        {3, {Status::copied, Status::copied, Status::failed, Status::copied}},
        {4, {Status::copied, Status::copied, Status::copied, Status::failed}},
    };
    for (bool below_root : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(below_root ? "below the root" : "by path") + ", folder sync " +
                         std::to_string(c.nth));
            Plan plan(PATHS_SIZES);
            FaultScope faults;
            fault::fail_nth(fault::Op::sync_folder, c.nth, EIO);
            Recorder recorder;
            BatchOptions options;
            options.max_files = 2;
            options.large_file = 1024 * 1024;
            if (below_root) options.destination_root = plan.folder / "dst";
            EXPECT_EQ(batch_copy(plan.items, recorder.on_file(), {}, nullptr, options), PATHS_SIZES.size());
            EXPECT_EQ(recorder.statuses(), c.expected);
            for (std::size_t i = 0; i < PATHS_SIZES.size(); ++i) {
                if (c.expected[i] == Status::failed) {
                    EXPECT_EQ(recorder.seen[i].code, EIO);
                    EXPECT_EQ(recorder.seen[i].reason, std::strerror(EIO));
                }
                plan.expect_new(i);
            }
            plan.expect_no_temporary();
        }
    }
}
