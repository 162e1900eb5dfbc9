// batch_copy on Windows, on real folders: the Win32 file layer under the
// batches (FlushFileBuffers file after file, a batch forced on a helper
// thread while the next one is written), long paths and accented names, the
// read-only retry of the rename, the Windows attributes, and what a failure
// or a cancel in the middle of a batch leaves behind: the old target, and no
// temporary file.
#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "file_io.hpp"
#include "sys_error.hpp"
#include "tessarel_core.hpp"

#include "windows_fixture.hpp"

#include <windows.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace tessarel_core;
using namespace windows_fixture;
namespace fault = tessarel_core::detail::fault;

namespace {

constexpr DWORD TRIGGER_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr std::uint64_t ONE_HOUR = 36000000000ULL;             // in 100 ns ticks
constexpr std::uint64_t SOURCE_TICKS = 133500000000000000ULL;  // early 2024

using Status = CopyOutcome::Status;

// Every temporary file below `folder`, at any depth.
std::vector<std::string> temporary_files_below(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder)) {
        const fs::path child = folder / u8(name);
        if ((attributes_of(child) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            for (std::string& below : temporary_files_below(child)) found.push_back(std::move(below));
        } else if (is_temp_file(name)) {
            found.push_back(disp(child));
        }
    }
    return found;
}

// Whether this system refuses a rename over a read-only file, as Windows does.
bool rename_over_read_only_is_refused(const fs::path& scratch) {
    write_file(scratch / "a", "a");
    write_file(scratch / "b", "b");
    set_attributes(scratch / "b", FILE_ATTRIBUTE_READONLY);
    return !MoveFileExW(wide(scratch / "a").c_str(), wide(scratch / "b").c_str(), MOVEFILE_REPLACE_EXISTING) &&
           GetLastError() == ERROR_ACCESS_DENIED;
}

// One file of a plan.
struct PlannedFile {
    const char* name;  // UTF-8, relative to the source and destination roots
    std::size_t size;
    DWORD source_attributes = 0;  // given to the source once written; 0: as created
    bool old_copy = true;         // an older copy is at the target
    DWORD target_attributes = 0;  // given to the older copy
};

// Sources with distinct contents and times, each over an older copy of its
// own unless asked otherwise. The items carry extended-length paths, as the
// archiving run passes them.
struct Plan {
    TempFolder temp;
    fs::path source_root, destination_root;
    std::vector<CopyTask> items;
    std::vector<std::string> new_bytes, old_bytes;
    std::vector<std::uint64_t> old_ticks;
    std::vector<bool> had_old_copy;

    explicit Plan(const std::vector<PlannedFile>& files, std::size_t root_length = 0) {
        const fs::path base = root_length > 0 ? long_folder(temp.path(), root_length) : temp.path();
        source_root = base / "source";
        destination_root = base / "archives";
        make_folders(destination_root);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const PlannedFile& file = files[i];
            const fs::path source = source_root / u8(file.name);
            const fs::path destination = destination_root / u8(file.name);
            new_bytes.push_back(pattern_bytes(file.size, static_cast<unsigned>(i + 1)));
            write_file(source, new_bytes.back());
            set_write_ticks(source, SOURCE_TICKS + i * 10000000ULL);
            if (file.source_attributes != 0) set_attributes(source, file.source_attributes);
            old_bytes.push_back(pattern_bytes(1000 + i, static_cast<unsigned>(100 + i)));
            old_ticks.push_back(SOURCE_TICKS - ONE_HOUR);
            had_old_copy.push_back(file.old_copy);
            if (file.old_copy) {
                write_file(destination, old_bytes.back());
                set_write_ticks(destination, old_ticks.back());
                if (file.target_attributes != 0) set_attributes(destination, file.target_attributes);
            }
            items.push_back({ext(source), ext(destination), static_cast<std::int64_t>(file.size)});
        }
    }

    void expect_new(std::size_t i) const {
        SCOPED_TRACE("file " + std::to_string(i) + " must be the new copy");
        const fs::path& source = items[i].source;
        const fs::path& destination = items[i].destination;
        EXPECT_EQ(read_file(destination), new_bytes[i]);
        EXPECT_EQ(write_ticks(destination), write_ticks(source));
        // A hidden or system source gives its four attributes exactly; any
        // other leaves the destination as the rename left it, read-only or
        // not from the source's permission bits.
        const DWORD kept = attributes_of(source) & KEPT_ATTRIBUTES;
        const DWORD got = attributes_of(destination);
        if ((kept & TRIGGER_ATTRIBUTES) != 0) {
            EXPECT_EQ(got & KEPT_ATTRIBUTES, kept);
        } else {
            EXPECT_EQ(got & (FILE_ATTRIBUTE_READONLY | TRIGGER_ATTRIBUTES), kept & FILE_ATTRIBUTE_READONLY);
        }
    }

    void expect_old(std::size_t i) const {
        SCOPED_TRACE("file " + std::to_string(i) + " must be untouched");
        const fs::path& destination = items[i].destination;
        if (!had_old_copy[i]) {
            EXPECT_FALSE(is_present(destination));
            return;
        }
        EXPECT_EQ(read_file(destination), old_bytes[i]);
        EXPECT_EQ(write_ticks(destination), old_ticks[i]);
    }

    void expect_no_temporary() const { EXPECT_EQ(temporary_files_below(destination_root), std::vector<std::string>()); }
};

// What on_file was told about one file.
struct Seen {
    std::size_t index = 0;
    Status status = Status::copied;
    std::optional<std::string> digest;
    std::error_code code;  // a failure's
    std::string what;
};

// Records every outcome of a batch_copy run. A file reported copied must be
// in place already, and the next one not yet: the outcome comes right after
// its own rename.
struct Recorder {
    const Plan& plan;
    std::vector<Seen> seen;

    std::function<bool(const CopyOutcome&)> on_file() {
        return [this](const CopyOutcome& outcome) {
            Seen entry{outcome.index, outcome.status, outcome.digest, {}, {}};
            if (outcome.status == Status::failed) {
                EXPECT_TRUE(outcome.error != nullptr);
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const fs::filesystem_error& failure) {
                    entry.code = failure.code();
                    entry.what = failure.what();
                } catch (...) {
                    ADD_FAILURE() << "a file's failure must be a filesystem_error";
                }
            }
            // The files of a batch are all renamed, and their folders forced
            // to disk, before the first of them is reported: the next file
            // of the same batch may already be in place.
            if (outcome.status == Status::copied) {
                EXPECT_EQ(read_file(plan.items[outcome.index].destination), plan.new_bytes[outcome.index])
                    << "file " << outcome.index << " reported before its rename";
            }
            seen.push_back(std::move(entry));
            return true;
        };
    }

    std::vector<std::size_t> indexes() const {
        std::vector<std::size_t> out;
        for (const Seen& entry : seen) out.push_back(entry.index);
        return out;
    }
    std::vector<Status> statuses() const {
        std::vector<Status> out;
        for (const Seen& entry : seen) out.push_back(entry.status);
        return out;
    }
};

std::vector<std::size_t> first_n(std::size_t n) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
}

// A small file and one of 64 KiB and more in a batch, a large one alone
// through copy_file (with large_file at 1 MiB), and a small one to end.
const std::vector<PlannedFile> THREE_WAYS = {
    {"Courrier/lettre.txt", 3000},
    {"Photos/IMG_0001.jpg", 100000},
    {"Vidéos/été.mp4", 6 * MIB + 5},
    {"Courrier/fin.txt", 5000},
};
const char* const THREE_WAYS_NAMES[] = {"small file in a batch", "file of 64 KiB and more in a batch",
                                        "large file alone"};

std::uint64_t bytes_before(std::size_t index) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < index; ++i) total += THREE_WAYS[i].size;
    return total;
}

}  // namespace

TEST(WindowsBatchCopy, CopiesEveryFileInListOrderWithItsTimesAndAttributes) {
    // Batches of three: {0, 1, 2} forced on the helper thread while {3, 4}
    // is written, {3, 4} finished before the large file 5 goes alone through
    // copy_file, then {6, 7}. Every path is over 300 characters.
    const DWORD hidden_system = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    const DWORD hidden_read_only = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    Plan plan(
        {
            {"Été 2024.jpg", 70000, FILE_ATTRIBUTE_ARCHIVE},
            {"Relevé de compte.pdf", 0},
            {"Noël/carte de vœux.txt", 3000, FILE_ATTRIBUTE_READONLY, true, FILE_ATTRIBUTE_READONLY},
            {"desktop.ini", 40, hidden_system},
            {"Ça/va/très bien.txt", 5, 0, false},
            {"Vidéo de l’été.mp4", 3 * MIB + 17},
            {"café.doc", 4096, hidden_read_only},
            {"œuvre.txt", 1},
        },
        300);
    ASSERT_GT(disp(plan.items[0].destination).size(), 300u);
    for (const std::size_t i : {3, 6}) {
        const DWORD wanted = i == 3 ? hidden_system : hidden_read_only;
        const DWORD got = attributes_of(plan.items[i].source) & KEPT_ATTRIBUTES;
        if ((got & TRIGGER_ATTRIBUTES) != (wanted & TRIGGER_ATTRIBUTES)) {
            // Wine keeps hidden and system in an extended attribute of the
            // Unix file; a file system without them loses those two bits.
            std::cout << "[ NOTE     ] this system does not keep the hidden and system attributes (0x" << std::hex
                      << got << " for 0x" << wanted << std::dec << "): each destination must match its source\n";
        }
    }

    FaultScope faults;
    if (!rename_over_read_only_is_refused(plan.temp / "essai")) {
        // Wine keeps the read-only attribute in the Unix permission bits, and
        // Linux lets a rename replace a file without write permission. The
        // refusal that Windows gives is injected on file 2's first rename
        // (files are renamed in list order); the retry that follows is real.
        std::cout << "[ NOTE     ] this system renames over a read-only file without refusing (Wine): "
                     "the first refusal is injected\n";
        fault::fail_nth(fault::Op::rename, 3, EACCES);
    }

    Recorder recorder{plan, {}};
    std::uint64_t bytes = 0;
    BatchOptions options;
    options.want_hash = true;
    options.max_files = 3;
    options.large_file = 2 * MIB;
    const std::size_t reported = batch_copy(
        plan.items, recorder.on_file(), [&](std::uint64_t count) { bytes += count; }, nullptr, options);

    EXPECT_EQ(reported, plan.items.size());
    EXPECT_EQ(recorder.indexes(), first_n(plan.items.size()));
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        EXPECT_EQ(recorder.seen[i].status, Status::copied) << i << ": " << recorder.seen[i].what;
        EXPECT_EQ(recorder.seen[i].digest, sha256(plan.items[i].source))
            << i << ": the digest is of the source's bytes";
        plan.expect_new(i);
        total += plan.new_bytes[i].size();
    }
    EXPECT_EQ(bytes, total);
    // The read-only target: one refused rename, its read-only state cleared,
    // one retry; the new copy is read-only again from the source.
    EXPECT_EQ(fault::calls(fault::Op::rename), static_cast<int>(plan.items.size()) + 1);
    EXPECT_EQ(fault::calls(fault::Op::set_mode), 1);
    EXPECT_NE(attributes_of(plan.items[2].destination) & FILE_ATTRIBUTE_READONLY, 0u);
    // One FlushFileBuffers per file.
    EXPECT_EQ(fault::calls(fault::Op::fsync), static_cast<int>(plan.items.size()));
    plan.expect_no_temporary();
}

TEST(WindowsBatchCopy, AFailureInTheMiddleOfABatchHitsThatFileAlone) {
    // Six files in batches of three; file 1 fails, in the middle of the
    // first batch, which is forced on the helper thread while the second is
    // written. Every file is one WriteFile and one FlushFileBuffers, in list
    // order, so file 1's are the second calls of each.
    constexpr std::size_t FAILING = 1;
    enum class Kind { missing_source, held_target, injected };
    struct Case {
        const char* name;
        Kind kind;
        fault::Op op;
        int code;
        bool read_only_source;  // the temporary file carries the read-only attribute once written
    };
    const Case cases[] = {
        {"missing source", Kind::missing_source, fault::Op::write, 0, false},
        {"target held open by another program", Kind::held_target, fault::Op::write, 0, false},
        {"WriteFile fails", Kind::injected, fault::Op::write, EIO, false},
        {"WriteFile finds the disk full", Kind::injected, fault::Op::write, ENOSPC, false},
        {"FlushFileBuffers fails", Kind::injected, fault::Op::fsync, EIO, false},
        {"FlushFileBuffers fails on a read-only source's copy", Kind::injected, fault::Op::fsync, EIO, true},
        {"the rename of a read-only source's copy fails", Kind::injected, fault::Op::rename, EIO, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD failing_attributes = c.read_only_source ? FILE_ATTRIBUTE_READONLY : 0;
        Plan plan({
            {"Comptes/Facture n°1.pdf", 3000},
            {"Comptes/Facture n°2 — été.pdf", 5000, failing_attributes},
            {"Comptes/Facture n°3.pdf", 7000},
            {"Photos/Fête/IMG_0001.jpg", 9000},
            {"Photos/Fête/IMG_0002.jpg", 11000},
            {"Photos/Fête/IMG_0003.jpg", 13000},
        });
        FaultScope faults;
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.kind == Kind::missing_source) {
            ASSERT_TRUE(DeleteFileW(wide(plan.items[FAILING].source).c_str()));
        }
        if (c.kind == Kind::held_target) {
            // Opened without sharing deletion: the rename over it is a
            // sharing violation, retried once and refused again.
            held = CreateFileW(wide(plan.items[FAILING].destination).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        if (c.kind == Kind::injected) fault::fail_nth(c.op, static_cast<int>(FAILING) + 1, c.code);

        Recorder recorder{plan, {}};
        BatchOptions options;
        options.max_files = 3;
        const std::size_t reported = batch_copy(plan.items, recorder.on_file(), {}, nullptr, options);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

        EXPECT_EQ(reported, plan.items.size());
        ASSERT_EQ(recorder.indexes(), first_n(plan.items.size()));
        for (std::size_t i = 0; i < plan.items.size(); ++i) {
            const Seen& seen = recorder.seen[i];
            if (i != FAILING) {
                EXPECT_EQ(seen.status, Status::copied) << i << ": " << seen.what;
                plan.expect_new(i);
                continue;
            }
            EXPECT_EQ(seen.status, Status::failed);
            switch (c.kind) {
                case Kind::missing_source:
                    EXPECT_EQ(seen.code.value(), static_cast<int>(ERROR_FILE_NOT_FOUND)) << seen.what;
                    EXPECT_EQ(seen.code.message(), system_message(ERROR_FILE_NOT_FOUND));
                    break;
                case Kind::held_target:
                    EXPECT_TRUE(detail::is_access_refusal(seen.code)) << seen.what;
                    EXPECT_EQ(seen.code.message(), system_message(static_cast<DWORD>(seen.code.value())));
                    break;
                case Kind::injected:
                    EXPECT_EQ(seen.code, std::error_code(c.code, std::generic_category())) << seen.what;
                    break;
            }
            plan.expect_old(i);
        }
        plan.expect_no_temporary();
    }
}

TEST(WindowsBatchCopy, CancelInTheMiddleOfABatchKeepsEveryTargetNotRenamed) {
    // Eight one-chunk files in batches of three: {0, 1, 2}, {3, 4, 5}, {6, 7}.
    // The flag is set from on_bytes while a file is written; that file's
    // copy ends (its one chunk was the last), the next file's first chunk
    // sees the flag. File 4 has a read-only source: once written, its
    // temporary file carries the read-only attribute, which Windows deletes
    // no file with.
    struct Case {
        const char* name;
        int missing;          // a source that is missing, or -1
        int cancel_at_chunk;  // the flag is set on this chunk (one per file present)
        std::vector<Status> expected;
        std::size_t copied;  // the first files, put in place
    };
    const Case cases[] = {
        {"in the first batch: nothing forced yet", -1, 2, {Status::cancelled}, 0},
        {"in the second batch: the first, forced aside meanwhile, is not renamed either",
         -1,
         5,
         {Status::cancelled},
         0},
        {"in the third batch: the first is in place, the second is abandoned",
         -1,
         7,
         {Status::copied, Status::copied, Status::copied, Status::cancelled},
         3},
        {"a failure before the first file not renamed is still reported",
         3,
         6,
         {Status::copied, Status::copied, Status::copied, Status::failed, Status::cancelled},
         3},
    };
    for (const Case& c : cases) {
        for (const bool want_hash : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (want_hash ? ", with digest" : ""));
            Plan plan({
                {"Été/IMG_0001.jpg", 1000},
                {"Été/IMG_0002.jpg", 2000},
                {"Été/IMG_0003.jpg", 3000},
                {"Hiver/Noël 1.jpg", 4000},
                {"Hiver/Noël 2.jpg", 5000, FILE_ATTRIBUTE_READONLY},
                {"Hiver/Noël 3.jpg", 6000},
                {"Printemps/Pâques.jpg", 7000},
                {"Printemps/Mémo.txt", 8000, 0, false},
            });
            if (c.missing >= 0) {
                ASSERT_TRUE(DeleteFileW(wide(plan.items[static_cast<std::size_t>(c.missing)].source).c_str()));
            }
            CancelFlag flag;
            int chunks = 0;
            Recorder recorder{plan, {}};
            BatchOptions options;
            options.want_hash = want_hash;
            options.max_files = 3;
            const std::size_t reported = batch_copy(
                plan.items, recorder.on_file(),
                [&](std::uint64_t) {
                    if (++chunks == c.cancel_at_chunk) flag.set();
                },
                &flag, options);

            // The outcome reported cancelled is the first file not renamed,
            // and nothing comes after it.
            EXPECT_EQ(recorder.statuses(), c.expected);
            EXPECT_EQ(reported, c.expected.size());
            EXPECT_EQ(recorder.indexes(), first_n(c.expected.size()));
            for (std::size_t i = 0; i < plan.items.size(); ++i) {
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

TEST(WindowsBatchCopy, DigestIsOfTheSourceSoADamagedCopyFailsItsVerification) {
    // One byte of what the first WriteFile of one file put in its temporary
    // file is altered, as a faulty disk or file system would do it.
    for (std::size_t damaged = 0; damaged < 3; ++damaged) {
        SCOPED_TRACE(THREE_WAYS_NAMES[damaged]);
        Plan plan(THREE_WAYS);
        FaultScope faults;
        // The first write after the byte callbacks of the files before it is its own.
        const std::uint64_t before = bytes_before(damaged);
        if (before == 0) fault::alter_nth_write(1);
        std::uint64_t bytes = 0;
        std::vector<CopyOutcome> outcomes;
        BatchOptions options;
        options.want_hash = true;
        options.large_file = MIB;
        batch_copy(
            plan.items,
            [&](const CopyOutcome& outcome) {
                outcomes.push_back(outcome);
                return true;
            },
            [&](std::uint64_t count) {
                bytes += count;
                if (before > 0 && bytes == before) fault::alter_nth_write(1);
            },
            nullptr, options);
        ASSERT_EQ(outcomes.size(), THREE_WAYS.size());
        for (std::size_t i = 0; i < THREE_WAYS.size(); ++i) {
            SCOPED_TRACE(i);
            const CopyTask& item = plan.items[i];
            ASSERT_EQ(outcomes[i].status, Status::copied);
            EXPECT_EQ(outcomes[i].digest, sha256(item.source)) << "the digest is of the source's bytes";
            if (i == damaged) {
                ASSERT_NE(read_file(item.destination), plan.new_bytes[i]) << "the seam must have altered the copy";
                EXPECT_EQ(verify_copy(item.source, item.destination, outcomes[i].digest),
                          std::make_pair(false, std::string("empreinte SHA-256 différente")));
            } else {
                EXPECT_EQ(verify_copy(item.source, item.destination, outcomes[i].digest),
                          std::make_pair(true, std::string()));
            }
        }
    }
}

TEST(WindowsBatchCopy, ASourceChangedDuringItsCopyFailsAloneAndKeepsItsTarget) {
    // Another program changes one source after its first chunk was copied;
    // that file is reported failed with the reason, its target keeps its old
    // bytes, the others are copied, and the next run copies it again.
    for (std::size_t changed = 0; changed < 3; ++changed) {
        for (const SourceChange change : {SourceChange::rewrite_in_place, SourceChange::append}) {
            SCOPED_TRACE(std::string(THREE_WAYS_NAMES[changed]) + ", " + name_of(change));
            Plan plan(THREE_WAYS);
            const std::uint64_t before = bytes_before(changed);
            std::uint64_t bytes = 0;
            bool done = false;
            Recorder recorder{plan, {}};
            BatchOptions options;
            options.want_hash = true;
            options.large_file = MIB;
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
                      THREE_WAYS.size());
            ASSERT_TRUE(done);
            ASSERT_EQ(recorder.indexes(), first_n(THREE_WAYS.size()));
            for (std::size_t i = 0; i < THREE_WAYS.size(); ++i) {
                if (i == changed) {
                    EXPECT_EQ(recorder.seen[i].status, Status::failed);
                    EXPECT_EQ(recorder.seen[i].code.message(), detail::SOURCE_CHANGED_REASON) << recorder.seen[i].what;
                    plan.expect_old(i);
                } else {
                    EXPECT_EQ(recorder.seen[i].status, Status::copied) << i << ": " << recorder.seen[i].what;
                    plan.expect_new(i);
                }
            }
            plan.expect_no_temporary();

            std::vector<Status> again;
            batch_copy(
                std::span(plan.items).subspan(changed, 1),
                [&](const CopyOutcome& outcome) {
                    again.push_back(outcome.status);
                    return true;
                },
                {}, nullptr, options);
            EXPECT_EQ(again, std::vector<Status>{Status::copied});
            EXPECT_EQ(read_file(plan.items[changed].destination), read_file(plan.items[changed].source));
        }
    }
}
