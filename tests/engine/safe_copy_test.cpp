// copy_file on real folders: the destination is always the old file or the
// new one, never a mix, and no temporary file survives a failure.
#include "copy_fixture.hpp"

#include "sys_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

using namespace tessarel_core;
using namespace copy_fixture;
namespace fault = tessarel_core::detail::fault;

namespace {

// The digest the empty-source test expects when a digest is asked for and the source has no bytes.
constexpr const char* EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of pattern_bytes(9 MiB + 123), computed independently.
constexpr const char* PATTERN_SHA256 = "43d34c02e3013de5f78621fd702ea285dec3396dc37d04be0513489408dc8cb9";
// With the 4 MiB chunks the eight-mebibyte test shows, this size gives three chunks (4 MiB, 4 MiB,
// then 1 MiB + 123 bytes), so a short last chunk is covered; the damage and source-change tests
// rely on there being three.
constexpr std::size_t PATTERN_SIZE = 9 * 1024 * 1024 + 123;

// 2001-09-09 01:46:40.123456789 and a day later: times no copy would invent.
constexpr std::int64_t OLD_ATIME_NS = 1000000000123456789LL;
// Both values carry digits below the microsecond, so a copy that kept times only to the second or
// the microsecond fails the equality checks.
constexpr std::int64_t OLD_MTIME_NS = 1000086400987654321LL;

// Where a destination is replaced: an old file with its own bytes and times.
struct Replacement {
    // Declared first: members are built in declaration order, so the folder exists before the
    // paths below are made from it, and it is destroyed after them.
    TempFolder folder;
    fs::path source = folder / "source.bin";
    fs::path destination = folder / "dest" / "file.bin";
    // Its size, 1 MiB + 7, matches no source size used in these tests, so a destination still
    // holding old bytes cannot pass for a copied one.
    std::string old_bytes = pattern_bytes(1024 * 1024 + 7, 99);

    explicit Replacement(std::size_t source_size) {
        write_file(source, pattern_bytes(source_size));
        fs::create_directories(destination.parent_path());
        write_file(destination, old_bytes);
        // Times are set after the write, which would otherwise move the modification time, so any
        // later change to them shows the old file was touched.
        set_times_ns(destination, OLD_ATIME_NS, OLD_MTIME_NS);
    }

    // The two things that matter after a failed or cancelled copy.
    void expect_old_file_and_no_temporary() const {
        // Times first: reading the bytes moves the access time.
        const struct stat st = stat_of(destination);
        EXPECT_EQ(ns_of(st.st_mtim), OLD_MTIME_NS);
        EXPECT_EQ(ns_of(st.st_atim), OLD_ATIME_NS);
        EXPECT_EQ(read_file(destination), old_bytes) << "the destination must keep its old bytes";
        // Any leftover temporary name in the destination's folder fails the check even when the
        // old bytes survived.
        EXPECT_TRUE(temporary_files(destination.parent_path()).empty());
    }
};

}  // namespace

TEST(CopyFile, EmptySourceGivesEmptyDestinationWithoutByteCallbacks) {
    TempFolder folder;
    write_file(folder / "empty", "");
    for (bool want_hash : {false, true}) {
        SCOPED_TRACE(want_hash);
        const fs::path destination = folder / ("copy" + std::to_string(want_hash));
        int callbacks = 0;
        const auto digest = tessarel_core::copy_file(
            folder / "empty", destination, [&](std::uint64_t) { ++callbacks; }, nullptr, want_hash);
        // No chunk is read from an empty source, so the progress callback never runs.
        EXPECT_EQ(callbacks, 0);
        EXPECT_TRUE(fs::is_regular_file(destination));
        EXPECT_EQ(fs::file_size(destination), 0u);
        if (want_hash) {
            EXPECT_EQ(digest, EMPTY_SHA256);
        } else {
            EXPECT_FALSE(digest.has_value());
        }
    }
}

TEST(CopyFile, EightMebibytesGiveTwoChunksAndThreeCancelChecks) {
    TempFolder folder;
    // 8 MiB is exactly two 4 MiB chunks, with no short remainder.
    const std::string bytes = pattern_bytes(8 * 1024 * 1024, 3);
    write_file(folder / "source", bytes);
    for (bool want_hash : {false, true}) {
        SCOPED_TRACE(want_hash);
        // Opened inside the loop, since each pass expects its own count of three.
        FaultScope faults;
        CancelFlag flag;
        std::vector<std::uint64_t> chunks;
        const fs::path destination = folder / ("copy" + std::to_string(want_hash));
        const auto digest = tessarel_core::copy_file(
            folder / "source", destination, [&](std::uint64_t count) { chunks.push_back(count); }, &flag, want_hash);
        EXPECT_EQ(chunks, (std::vector<std::uint64_t>{4194304, 4194304}));
        // Three cancel checks for two chunks: one more check than there are chunks.
        EXPECT_EQ(fault::calls(fault::Op::cancel_check), 3);
        EXPECT_EQ(read_file(destination), bytes);
        if (want_hash) {
            EXPECT_EQ(digest, sha256(folder / "source")) << "the digest is of the source's bytes";
        }
    }
}

TEST(CopyFile, CopiesBytesDigestTimesModeAndAttributes) {
    TempFolder folder;
    const fs::path source = folder / "source.bin";
    write_file(source, pattern_bytes(PATTERN_SIZE));
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // An extended attribute, where the temporary folder's file system keeps them.
    const bool xattrs = ::setxattr(source.c_str(), "user.tessarel", "photo", 5, 0) == 0;

    for (bool want_hash : {false, true}) {
        SCOPED_TRACE(want_hash);
        set_times_ns(source, OLD_ATIME_NS, OLD_MTIME_NS);  // reading the source moved its access time
        const fs::path destination = folder / "a" / "b" / ("copy" + std::to_string(want_hash));  // folders created
        std::uint64_t total = 0;
        const auto digest = tessarel_core::copy_file(
            source, destination, [&](std::uint64_t count) { total += count; }, nullptr, want_hash);
        const struct stat st = stat_of(destination);  // before reading moves the access time
        EXPECT_EQ(total, PATTERN_SIZE);
        EXPECT_EQ(read_file(destination), pattern_bytes(PATTERN_SIZE));
        if (want_hash) {
            EXPECT_EQ(digest, PATTERN_SHA256);
        }
        EXPECT_EQ(ns_of(st.st_mtim), OLD_MTIME_NS) << "modification time to the nanosecond";
        EXPECT_EQ(ns_of(st.st_atim), OLD_ATIME_NS) << "access time to the nanosecond";
        // Only the permission bits, set-id and sticky bits included, are compared; the file-type
        // bits are masked away.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (xattrs) {
            char value[16] = {};
            // getxattr returns the value's length, 5 for the five bytes written; the zeroed buffer
            // lets the value be compared as a C string.
            EXPECT_EQ(::getxattr(destination.c_str(), "user.tessarel", value, sizeof value), 5);
            EXPECT_STREQ(value, "photo");
        }
        EXPECT_TRUE(temporary_files(destination.parent_path()).empty());
    }
}

TEST(CopyFile, ReplacesAnExistingFileWhole) {
    // 5 MiB of new bytes over 1 MiB + 7 old ones: the result must be exactly the source, with no
    // old tail and no mix.
    Replacement fixture(5 * 1024 * 1024);
    tessarel_core::copy_file(fixture.source, fixture.destination);
    EXPECT_EQ(read_file(fixture.destination), read_file(fixture.source));
    EXPECT_TRUE(temporary_files(fixture.destination.parent_path()).empty());
}

TEST(CopyFile, TemporaryFileIsBesideTheTargetWithAFreshRandomName) {
    TempFolder folder;
    write_file(folder / "source", pattern_bytes(5 * 1024 * 1024));
    // A dot-prefixed name holding twelve lowercase hexadecimal digits; each name seen must also be
    // recognised by is_temp_file.
    const std::regex temporary_name(R"(\.~tessarel_[0-9a-f]{12}\.tmp)");
    std::vector<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        const fs::path destination = folder / "dest" / "file";
        // The progress callback runs while the temporary file exists, so a listing taken there
        // shows it; 5 MiB gives two callbacks per run.
        tessarel_core::copy_file(folder / "source", destination, [&](std::uint64_t) {
            // Only the first callback of each run records a name, so seen ends with one name per
            // run.
            if (seen.size() == static_cast<std::size_t>(run)) {
                const auto names = temporary_files(destination.parent_path());
                ASSERT_EQ(names.size(), 1u);
                seen.push_back(names.front());
            }
        });
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& name : seen) {
        EXPECT_TRUE(std::regex_match(name, temporary_name)) << name;
        EXPECT_TRUE(is_temp_file(name)) << name;
    }
    // Both runs copy the same source to the same destination, so differing names show the name is
    // drawn afresh for each copy.
    EXPECT_NE(seen[0], seen[1]);
}

TEST(CopyFile, CancellationKeepsTheOldFileWithItsTimes) {
    for (bool want_hash : {false, true}) {
        SCOPED_TRACE(want_hash);
        // 12 MiB gives three chunks, so a flag set after the first leaves two chunks unread.
        Replacement fixture(12 * 1024 * 1024);
        CancelFlag flag;
        int chunks = 0;
        EXPECT_THROW(tessarel_core::copy_file(
                         fixture.source, fixture.destination,
                         [&](std::uint64_t) {
                             // The flag is set in the first chunk's callback; the check before the
                             // second chunk then throws Cancelled.
                             if (++chunks == 1) flag.set();
                         },
                         &flag, want_hash),
                     Cancelled);
        EXPECT_EQ(chunks, 1) << "cancellation is noticed before the next chunk";
        fixture.expect_old_file_and_no_temporary();
    }
}

TEST(CopyFile, AnyOtherFailureInsideTheCopyPassesOnUnchanged) {
    Replacement fixture(6 * 1024 * 1024);
    // A type no copy code can know, so catching it proves the very exception passed through, not
    // one wrapped or translated.
    struct Unexpected : std::runtime_error {
        Unexpected() : std::runtime_error("progress failed") {}
    };
    EXPECT_THROW(
        tessarel_core::copy_file(fixture.source, fixture.destination, [](std::uint64_t) { throw Unexpected(); }),
        Unexpected);
    fixture.expect_old_file_and_no_temporary();
}

TEST(CopyFile, FlagAlreadySetCopiesNothing) {
    TempFolder folder;
    write_file(folder / "source", "abc");
    CancelFlag flag;
    flag.set();
    // With the flag already set, Cancelled comes before anything is made: no destination file and
    // no temporary one.
    EXPECT_THROW(tessarel_core::copy_file(folder / "source", folder / "dest", {}, &flag), Cancelled);
    EXPECT_FALSE(fs::exists(folder / "dest"));
    EXPECT_TRUE(temporary_files(folder.path()).size() == 0);
}

TEST(CopyFile, FullDestinationKeepsTheOldFile) {
    // A real full file system: 1 MiB of tmpfs holding a 200 KiB old copy.
    SmallTmpfs volume(1024);
    // When the small file system cannot be mounted, why() gives the reason and the test stops
    // here.
    ASSERT_TRUE(volume.ok()) << volume.why();
    TempFolder folder;
    const fs::path source = folder / "source";
    write_file(source, pattern_bytes(3 * 1024 * 1024));
    const fs::path destination = volume.path() / "file.bin";
    const std::string old_bytes = pattern_bytes(200 * 1024, 5);
    write_file(destination, old_bytes);
    set_times_ns(destination, OLD_ATIME_NS, OLD_MTIME_NS);

    // The old file survives the first pass, so the second pass meets the same full volume.
    for (bool want_hash : {false, true}) {
        SCOPED_TRACE(want_hash);
        try {
            tessarel_core::copy_file(source, destination, {}, nullptr, want_hash);
            ADD_FAILURE() << "a copy onto a full file system must fail";
        } catch (const fs::filesystem_error& failure) {
            // The out-of-space error raised while writing must reach the caller with its own code.
            EXPECT_EQ(failure.code(), std::errc::no_space_on_device) << failure.what();
        }
        EXPECT_EQ(read_file(destination), old_bytes);
        EXPECT_EQ(ns_of(stat_of(destination).st_mtim), OLD_MTIME_NS);
        EXPECT_TRUE(temporary_files(volume.path()).empty());
    }
}

TEST(CopyFile, InjectedFailuresLeaveOldOrNothingAndNoTemporaryFile) {
    struct Case {
        // Which kind of call fails; nth counts calls of that kind within the current FaultScope.
        fault::Op op;
        int nth;
        // The errno the failing call reports, which the thrown error must carry unchanged.
        int code;
        const char* name;
    };
    // Closes: the temporary file is closed first, then the source.
    const Case cases[] = {
        {fault::Op::write, 1, EIO, "first write"},
        {fault::Op::write, 2, ENOSPC, "second write"},
        {fault::Op::fsync, 1, EIO, "fsync"},
        {fault::Op::close, 1, EIO, "close of the temporary file"},
        {fault::Op::close, 2, EIO, "close of the source"},
        {fault::Op::rename, 1, EIO, "rename"},
        {fault::Op::rename, 1, EXDEV, "rename across devices"},
    };
    for (const Case& c : cases) {
        for (bool want_hash : {false, true}) {
            // Without an old file, a failure must leave no destination at all.
            for (bool existing : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (want_hash ? ", with digest" : "") +
                             (existing ? ", over an old file" : ", no old file"));
                // 6 MiB gives two chunks, so there is a second write for the out-of-space case to
                // fail.
                Replacement fixture(6 * 1024 * 1024);
                if (!existing) fs::remove(fixture.destination);
                // A fresh scope for each combination, so call counts and armed faults do not carry
                // over.
                FaultScope faults;
                fault::fail_nth(c.op, c.nth, c.code);
                try {
                    tessarel_core::copy_file(fixture.source, fixture.destination, {}, nullptr, want_hash);
                    ADD_FAILURE() << "the injected failure must pass on";
                } catch (const fs::filesystem_error& failure) {
                    EXPECT_EQ(failure.code().value(), c.code) << failure.what();
                }
                if (existing) {
                    fixture.expect_old_file_and_no_temporary();
                } else {
                    EXPECT_FALSE(fs::exists(fixture.destination));
                }
                EXPECT_TRUE(temporary_files(fixture.destination.parent_path()).empty());
            }
        }
    }
}

TEST(CopyFile, ReadOnlySourceOverReadOnlyDestination) {
    Replacement fixture(100);
    ASSERT_EQ(::chmod(fixture.source.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(fixture.destination.c_str(), 0444), 0);
    FaultScope faults;
    // Root bypasses permission checks, so a real rename over a read-only file
    // is never refused here (nor is it on Linux for anyone with a writable
    // folder). The refusal a Windows volume gives is injected instead.
    fault::fail_nth(fault::Op::rename, 1, EACCES);
    // The destination's permission bits just before the second rename, captured by the observer.
    unsigned mode_at_retry = 0;
    fault::set_observer([&](fault::Op op, int number) {
        // Rename number 2 is the retry; the destination's mode then shows what copy_file changed
        // after the first refusal.
        if (op == fault::Op::rename && number == 2) mode_at_retry = stat_of(fixture.destination).st_mode & 07777;
    });
    tessarel_core::copy_file(fixture.source, fixture.destination);
    EXPECT_EQ(fault::calls(fault::Op::rename), 2);
    // 0200 keeps only the owner's write bit: the read-only state was cleared before the retry.
    EXPECT_EQ(mode_at_retry, 0200u) << "the retry comes after clearing the read-only state";
    EXPECT_EQ(read_file(fixture.destination), read_file(fixture.source));
    // The source was also made 0444, so the final 0444 comes from copying its mode onto the new
    // file.
    EXPECT_EQ(stat_of(fixture.destination).st_mode & 07777, 0444u) << "read-only again, from the source's bits";
    EXPECT_TRUE(temporary_files(fixture.destination.parent_path()).empty());
}

TEST(CopyFile, RefusedRenameWithoutDestinationPassesOn) {
    Replacement fixture(100);
    // With no file at the target there is no read-only state to clear, so nothing justifies a
    // retry.
    fs::remove(fixture.destination);
    FaultScope faults;
    fault::fail_nth(fault::Op::rename, 1, EACCES);
    EXPECT_THROW(tessarel_core::copy_file(fixture.source, fixture.destination), fs::filesystem_error);
    EXPECT_EQ(fault::calls(fault::Op::rename), 1) << "no retry without a destination";
    EXPECT_EQ(fault::calls(fault::Op::set_mode), 0);
    EXPECT_FALSE(fs::exists(fixture.destination));
    EXPECT_TRUE(temporary_files(fixture.destination.parent_path()).empty());
}

TEST(CopyFile, SecondRefusalKeepsOldFileAndItsPermissions) {
    Replacement fixture(100);
    ASSERT_EQ(::chmod(fixture.destination.c_str(), 0444), 0);
    FaultScope faults;
    fault::fail_nth(fault::Op::rename, 1, EACCES);
    // The retry is refused too, with another code, so the test can tell which refusal escaped.
    fault::fail_nth(fault::Op::rename, 2, EPERM);
    try {
        tessarel_core::copy_file(fixture.source, fixture.destination);
        ADD_FAILURE() << "the second refusal must pass on";
    } catch (const fs::filesystem_error& failure) {
        // The second refusal's EPERM reaches the caller, not the first EACCES.
        EXPECT_EQ(failure.code().value(), EPERM);
    }
    EXPECT_EQ(fault::calls(fault::Op::rename), 2) << "exactly one retry";
    fixture.expect_old_file_and_no_temporary();
    // Mode 0200 would leave the old copy unreadable: its bits come back.
    EXPECT_EQ(stat_of(fixture.destination).st_mode & 07777, 0444u);
}

TEST(CopyFile, RefusedExtendedAttributesAreNoFailure) {
    TempFolder folder;
    const fs::path source = folder / "source";
    write_file(source, "contenu");
    if (::setxattr(source.c_str(), "user.tessarel", "x", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    FaultScope faults;
    // The first attribute write fails as on a file system refusing user attributes; the copy must
    // still succeed.
    fault::fail_nth(fault::Op::set_xattr, 1, ENOTSUP);
    tessarel_core::copy_file(source, folder / "dest");
    EXPECT_EQ(read_file(folder / "dest"), "contenu");
    EXPECT_EQ(fault::calls(fault::Op::set_xattr), 1);
}

TEST(CopyFile, MissingSourceFailsWithoutTouchingTheDestination) {
    // The source is written and then removed, so the old destination is in place while the source
    // is missing.
    Replacement fixture(10);
    fs::remove(fixture.source);
    try {
        tessarel_core::copy_file(fixture.source, fixture.destination);
        ADD_FAILURE() << "a missing source must fail";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    }
    fixture.expect_old_file_and_no_temporary();
}

TEST(CopyFile, SpecialSourcesAreRefusedWithoutBlocking) {
    TempFolder folder;
    const fs::path fifo = folder / "tube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(folder / "dossier");
    struct Case {
        fs::path source;
        std::string reason;
    };
    // A FIFO and /dev/null are refused with the engine's special-file reason; a folder fails with
    // the system's message for EISDIR.
    const Case cases[] = {
        {fifo, std::string(detail::SPECIAL_FILE_REASON)},
        {"/dev/null", std::string(detail::SPECIAL_FILE_REASON)},
        {folder / "dossier", std::error_code(EISDIR, std::system_category()).message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        const fs::path destination = folder / "out" / "copy";
        // Reading a FIFO without a writer blocks for ever: a regression must
        // fail here, not hang the suite.
        auto outcome = std::async(std::launch::async, [&]() -> std::string {
            try {
                tessarel_core::copy_file(c.source, destination);
                return "copied";
            } catch (const fs::filesystem_error& failure) {
                return detail::failure_reason(failure);
            }
        });
        // Ten seconds with no result is taken as a blocked read.
        if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Unblock the stuck reader by playing the writer, then fail.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            // The future must finish before failing, since its lambda refers to c and destination
            // in this frame.
            outcome.wait();
            FAIL() << "copy_file blocked on a special file";
        }
        EXPECT_EQ(outcome.get(), c.reason);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_TRUE(temporary_files(destination.parent_path()).empty());
    }
}

TEST(CopyFile, DigestIsOfTheSourceSoADamagedCopyFailsItsVerification) {
    // One byte of what a write put in the temporary file is altered, as a
    // faulty reflink or server-side copy would do it: same size, same times,
    // other bytes. Here the writes are the kernel's range copies.
    struct Case {
        std::size_t size;
        int chunk;  // the chunk whose first write is altered
        const char* name;
    };
    const Case cases[] = {
        {100, 1, "a file of one short chunk"},
        {PATTERN_SIZE, 1, "the first chunk of three"},
        {PATTERN_SIZE, 3, "the last chunk of three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path source = folder / "source";
        const fs::path destination = folder / "dest" / "copy";
        write_file(source, pattern_bytes(c.size));
        FaultScope faults;
        // For the first chunk the alteration is armed before the copy, since no callback runs
        // before that chunk's write.
        if (c.chunk == 1) fault::alter_nth_write(1);
        int chunks = 0;
        const auto digest = tessarel_core::copy_file(
            source, destination,
            [&](std::uint64_t) {
                // For the third chunk it is armed in the second chunk's callback; for chunk 1 the
                // target c.chunk - 1 is 0, which the incremented counter never equals.
                if (++chunks == c.chunk - 1) fault::alter_nth_write(1);
            },
            nullptr, true);
        ASSERT_NE(read_file(destination), read_file(source)) << "the seam must have altered the copy";
        ASSERT_TRUE(digest.has_value());
        // The digest is of the source's bytes, so it cannot match the damaged copy, and
        // verify_copy reports the mismatch.
        EXPECT_EQ(*digest, sha256(source)) << "the digest is of the bytes read from the source";
        EXPECT_EQ(verify_copy(source, destination, digest),
                  std::make_pair(false, std::string("empreinte SHA-256 différente")));
    }
}

TEST(CopyFile, SourceChangedDuringItsCopyIsNotPutInPlace) {
    // A writer changes the source while it is copied, after its first chunk
    // or after its last one; with a digest or without. The copy is not put
    // in place: the old file stays, no temporary file is left, the failure
    // says why, and the next run copies the file again.
    for (const SourceChange change : {SourceChange::rewrite_in_place, SourceChange::append}) {
        // With PATTERN_SIZE there are three chunks, so 1 changes the source mid-copy and 3 after
        // its last chunk was read.
        for (const int at_chunk : {1, 3}) {
            for (const bool want_hash : {false, true}) {
                SCOPED_TRACE(std::string(name_of(change)) + " after chunk " + std::to_string(at_chunk) +
                             (want_hash ? ", with digest" : ""));
                Replacement fixture(PATTERN_SIZE);
                int chunks = 0;
                try {
                    tessarel_core::copy_file(
                        fixture.source, fixture.destination,
                        [&](std::uint64_t) {
                            if (++chunks == at_chunk) change_on_a_writer_thread(fixture.source, change);
                        },
                        nullptr, want_hash);
                    ADD_FAILURE() << "a source changed during its copy was put in place";
                } catch (const fs::filesystem_error& failure) {
                    EXPECT_EQ(detail::failure_reason(failure), detail::SOURCE_CHANGED_REASON);
                    // path1 names the source, the file that changed, not the destination.
                    EXPECT_EQ(failure.path1(), fixture.source);
                }
                // At least at_chunk callbacks ran; the change may be noticed only after further
                // chunks.
                EXPECT_GE(chunks, at_chunk);
                fixture.expect_old_file_and_no_temporary();

                // A second copy of the now stable source succeeds and verifies, so the failure
                // left nothing in the way of a later run.
                const auto digest = tessarel_core::copy_file(fixture.source, fixture.destination, {}, nullptr, true);
                EXPECT_EQ(read_file(fixture.destination), read_file(fixture.source));
                EXPECT_EQ(verify_copy(fixture.source, fixture.destination, digest),
                          std::make_pair(true, std::string()));
            }
        }
    }
}
