// The safe copy, its verification, the digest and the mirror tidy-up on
// Windows: Win32 file layer, long paths, the read-only retry of the rename,
// the hidden and system attributes, and the system's own error texts.
#include <gtest/gtest.h>

#include "fault_injection.hpp"
#include "file_io.hpp"
#include "sys_error.hpp"
#include "tessarel_core.hpp"

#include "windows_fixture.hpp"

#include <windows.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

using namespace tessarel_core;
using namespace windows_fixture;
namespace fault = tessarel_core::detail::fault;

namespace {

std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder))
        if (name.rfind(TEMP_PREFIX, 0) == 0) found.push_back(name);
    return found;
}

// A source with content and an older destination beside it.
struct CopyPair {
    TempFolder temp;
    fs::path source = temp / "source" / u8("Relevé.pdf");
    fs::path destination = temp / "archives" / u8("Relevé.pdf");
    std::string new_content = pattern_bytes(3 * MIB + 17, 1);
    std::string old_content = pattern_bytes(MIB, 2);

    CopyPair() {
        write_file(source, new_content);
        write_file(destination, old_content);
        set_write_ticks(destination, write_ticks(source) - 36000000000ULL);  // an hour earlier
    }
};

}  // namespace

TEST(WindowsCopy, CopiesDeepInsideAFolderOverThreeHundredCharacters) {
    TempFolder temp;
    const fs::path deep = long_folder(temp.path(), 300);
    const fs::path source = deep / "source" / u8("Été 2024.jpg");
    const fs::path destination = deep / "archives" / "sous-dossier" / u8("Été 2024.jpg");
    ASSERT_GT(disp(destination).size(), 300u);
    const std::string content = pattern_bytes(9 * MIB + 5);
    write_file(source, content);

    std::vector<std::uint64_t> chunks;
    const auto digest = tessarel_core::copy_file(
        ext(source), ext(destination), [&](std::uint64_t n) { chunks.push_back(n); }, nullptr, true);

    EXPECT_EQ(read_file(destination), content);
    EXPECT_EQ(chunks, (std::vector<std::uint64_t>{CHUNK, CHUNK, MIB + 5}));
    EXPECT_EQ(write_ticks(destination), write_ticks(source));
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, sha256(ext(source)));
    EXPECT_EQ(verify_copy(ext(source), ext(destination), digest), std::make_pair(true, std::string()));
    EXPECT_TRUE(temporary_files(destination.parent_path()).empty());
    // The plain form of a long path is taken to the extended form by the engine.
    const auto again = tessarel_core::copy_file(source, destination, {}, nullptr, true);
    EXPECT_EQ(again, digest);
}

TEST(WindowsCopy, DigestsComeFromTheSystemAndMatchTheKnownValues) {
    TempFolder temp;
    write_file(temp / "vide", "");
    write_file(temp / "abc", "abc");
    EXPECT_EQ(sha256(temp / "vide"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256(temp / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto empty = tessarel_core::copy_file(temp / "vide", temp / "copie" / "vide", {}, nullptr, true);
    EXPECT_EQ(empty, sha256(temp / "vide"));
}

TEST(WindowsCopy, ReadOnlyDestinationIsReplacedThroughTheRetry) {
    CopyPair pair;
    set_attributes(pair.source, FILE_ATTRIBUTE_READONLY);
    set_attributes(pair.destination, FILE_ATTRIBUTE_READONLY);

    // Whether the retry is needed depends on what the system does with a
    // rename over a read-only file: Windows refuses it.
    write_file(pair.temp / "essai" / "a", "a");
    write_file(pair.temp / "essai" / "b", "b");
    set_attributes(pair.temp / "essai" / "b", FILE_ATTRIBUTE_READONLY);
    const bool refused = !MoveFileExW(wide(pair.temp / "essai" / "a").c_str(), wide(pair.temp / "essai" / "b").c_str(),
                                      MOVEFILE_REPLACE_EXISTING) &&
                         GetLastError() == ERROR_ACCESS_DENIED;

    FaultScope faults;
    if (!refused) {
        // Wine keeps the read-only attribute in the Unix permission bits, and
        // Linux lets a rename replace a file without write permission. The
        // refusal that Windows gives is injected instead; the retry that
        // follows is real.
        std::cout << "[ NOTE     ] this system renames over a read-only file without refusing (Wine): "
                     "the first refusal is injected\n";
        fault::fail_nth(fault::Op::rename, 1, EACCES);
    }

    tessarel_core::copy_file(pair.source, pair.destination);

    EXPECT_EQ(read_file(pair.destination), pair.new_content);
    EXPECT_EQ(fault::calls(fault::Op::rename), 2);
    EXPECT_EQ(fault::calls(fault::Op::set_mode), 1);
    // Read-only again, from the source's permission bits.
    EXPECT_NE(attributes_of(pair.destination) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(temporary_files(pair.destination.parent_path()).empty());
}

TEST(WindowsCopy, DestinationHeldOpenIsRefusedOnceRetriedAndKept) {
    CopyPair pair;
    set_attributes(pair.destination, FILE_ATTRIBUTE_READONLY);
    // Another program holds the destination open without sharing deletion:
    // a sharing violation for the rename, an access refusal like any other.
    const HANDLE held = CreateFileW(wide(pair.destination).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    FaultScope faults;
    try {
        tessarel_core::copy_file(pair.source, pair.destination);
        ADD_FAILURE() << "the rename over a file held open succeeded";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_TRUE(detail::is_access_refusal(failure.code())) << failure.what();
        EXPECT_EQ(failure.code().message(), system_message(static_cast<DWORD>(failure.code().value())));
    }
    CloseHandle(held);

    EXPECT_EQ(fault::calls(fault::Op::rename), 2);  // exactly one retry
    // Read-only cleared before the retry, and given back once it failed.
    EXPECT_EQ(fault::calls(fault::Op::set_mode), 2);
    EXPECT_EQ(read_file(pair.destination), pair.old_content);
    // The old copy keeps its read-only state: it was given back after the retry failed.
    EXPECT_NE(attributes_of(pair.destination) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(temporary_files(pair.destination.parent_path()).empty());
}

TEST(WindowsCopy, HiddenSourceGivesExactlyItsAttributesToTheDestination) {
    TempFolder temp;
    const fs::path source = temp / "source" / "desktop.ini";
    const fs::path destination = temp / "archives" / "desktop.ini";
    write_file(source, "[.ShellClassInfo]\r\n");
    const DWORD wanted = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    set_attributes(source, wanted);
    const DWORD source_attributes = attributes_of(source) & KEPT_ATTRIBUTES;
    if (source_attributes != wanted) {
        // Wine keeps hidden and system in an extended attribute of the Unix
        // file; a file system without them loses those two bits.
        std::cout << "[ NOTE     ] this system does not keep the hidden and system attributes (got 0x" << std::hex
                  << source_attributes << std::dec << "): the destination must simply match the source\n";
    }

    tessarel_core::copy_file(source, destination);

    EXPECT_EQ(attributes_of(destination) & KEPT_ATTRIBUTES, source_attributes);
    EXPECT_EQ(read_file(destination), "[.ShellClassInfo]\r\n");
}

TEST(WindowsCopy, HiddenReadOnlySourceKeepsAllFourBits) {
    TempFolder temp;
    const fs::path source = temp / "a" / "cache.db";
    const fs::path destination = temp / "b" / "cache.db";
    write_file(source, "x");
    set_attributes(source, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    const DWORD source_attributes = attributes_of(source) & KEPT_ATTRIBUTES;
    tessarel_core::copy_file(source, destination);
    EXPECT_EQ(attributes_of(destination) & KEPT_ATTRIBUTES, source_attributes);
    EXPECT_NE(attributes_of(destination) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(WindowsCopy, OrdinarySourceLeavesTheAttributesAsTheRenameLeftThem) {
    CopyPair pair;
    set_attributes(pair.source, FILE_ATTRIBUTE_NORMAL);
    tessarel_core::copy_file(pair.source, pair.destination);
    const DWORD after = attributes_of(pair.destination);
    EXPECT_EQ(after & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), 0u);
}

TEST(WindowsCopy, CancellationLeavesTheOldFileIntact) {
    CopyPair pair;
    const std::uint64_t old_ticks = write_ticks(pair.destination);
    CancelFlag cancel;
    int chunks = 0;
    EXPECT_THROW(tessarel_core::copy_file(
                     pair.source, pair.destination,
                     [&](std::uint64_t) {
                         ++chunks;
                         cancel.set();
                     },
                     &cancel, true),
                 Cancelled);
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(read_file(pair.destination), pair.old_content);
    EXPECT_EQ(write_ticks(pair.destination), old_ticks);
    EXPECT_TRUE(temporary_files(pair.destination.parent_path()).empty());
}

TEST(WindowsCopy, FailuresCarryTheSystemsMessage) {
    TempFolder temp;
    try {
        tessarel_core::copy_file(temp / "absent.txt", temp / "copie" / "absent.txt");
        ADD_FAILURE() << "a missing source was copied";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code().value(), static_cast<int>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(failure.code().message(), system_message(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(failure.code().message().empty());
        EXPECT_TRUE(failure.code() == std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(is_present(temp / "copie" / "absent.txt"));

    // A folder is no source.
    make_folders(temp / "dossier");
    EXPECT_THROW(tessarel_core::copy_file(temp / "dossier", temp / "copie" / "dossier"), fs::filesystem_error);

    // A vanished destination fails the verification with the system's text.
    write_file(temp / "seul.txt", "x");
    const auto outcome = verify_copy(temp / "seul.txt", temp / "parti.txt");
    EXPECT_FALSE(outcome.first);
    EXPECT_NE(outcome.second.find(system_message(ERROR_FILE_NOT_FOUND)), std::string::npos) << outcome.second;
}

// A read-only source makes its temporary file read-only once the metadata is
// copied, and Windows deletes no read-only file: the failures after that
// point must still leave no temporary file.
TEST(WindowsCopy, InjectedFailuresLeaveTheOldFileAndNoTemporaryFile) {
    for (const bool read_only : {false, true}) {
        for (fault::Op op : {fault::Op::write, fault::Op::fsync, fault::Op::close, fault::Op::rename}) {
            CopyPair pair;
            if (read_only) set_attributes(pair.source, FILE_ATTRIBUTE_READONLY);
            FaultScope faults;
            // Two refusals: the rename and its read-only retry both fail.
            fault::fail_nth(op, 1, op == fault::Op::rename ? EACCES : EIO);
            if (op == fault::Op::rename) fault::fail_nth(op, 2, EACCES);
            const std::string label = std::to_string(static_cast<int>(op)) + (read_only ? " read-only" : "");
            EXPECT_THROW(tessarel_core::copy_file(pair.source, pair.destination), fs::filesystem_error) << label;
            EXPECT_EQ(read_file(pair.destination), pair.old_content) << label;
            EXPECT_TRUE(temporary_files(pair.destination.parent_path()).empty()) << label;
        }
    }
}

TEST(WindowsCopy, DigestIsOfTheSourceSoADamagedCopyFailsItsVerification) {
    // One byte of what a WriteFile put in the temporary file is altered, as
    // a faulty disk or file system would do it: same size, same times.
    CopyPair pair;
    FaultScope faults;
    fault::alter_nth_write(1);
    const auto digest = tessarel_core::copy_file(pair.source, pair.destination, {}, nullptr, true);
    ASSERT_NE(read_file(pair.destination), pair.new_content) << "the seam must have altered the copy";
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, sha256(ext(pair.source))) << "the digest is of the bytes read from the source";
    EXPECT_EQ(verify_copy(pair.source, pair.destination, digest),
              std::make_pair(false, std::string("empreinte SHA-256 différente")));
}

TEST(WindowsCopy, SourceChangedDuringItsCopyIsNotPutInPlace) {
    // Another program changes the source after its one chunk was copied.
    // The copy is not put in place: the old file stays with its time, no
    // temporary file is left, the failure says why, and the next run copies
    // the file again.
    for (const SourceChange change : {SourceChange::rewrite_in_place, SourceChange::append}) {
        for (const bool want_hash : {false, true}) {
            SCOPED_TRACE(std::string(name_of(change)) + (want_hash ? ", with digest" : ""));
            CopyPair pair;
            const std::uint64_t old_ticks = write_ticks(pair.destination);
            int chunks = 0;
            try {
                tessarel_core::copy_file(
                    pair.source, pair.destination,
                    [&](std::uint64_t) {
                        if (++chunks == 1) change_on_a_writer_thread(pair.source, change);
                    },
                    nullptr, want_hash);
                ADD_FAILURE() << "a source changed during its copy was put in place";
            } catch (const fs::filesystem_error& failure) {
                EXPECT_EQ(failure.code().message(), detail::SOURCE_CHANGED_REASON) << failure.what();
            }
            EXPECT_EQ(read_file(pair.destination), pair.old_content);
            EXPECT_EQ(write_ticks(pair.destination), old_ticks);
            EXPECT_TRUE(temporary_files(pair.destination.parent_path()).empty());

            const auto digest = tessarel_core::copy_file(pair.source, pair.destination, {}, nullptr, true);
            EXPECT_EQ(read_file(pair.destination), read_file(pair.source));
            EXPECT_EQ(verify_copy(pair.source, pair.destination, digest), std::make_pair(true, std::string()));
        }
    }
}

TEST(WindowsRemoveEmptyDirs, KeepsSourceFoldersWhateverTheirLetterCase) {
    TempFolder temp;
    const fs::path root = long_folder(temp / "dst", 280);
    for (const char* folder : {"photos/2024", "A/B/C", "Rapports", "Vide"}) make_folders(root / folder);
    write_file(root / "Rapports" / "Rapport_Tessarel_2025-01-01_10-00-00.txt", "rapport");

    RelPathSet keep;
    keep.insert(".");
    keep.insert("Photos");
    keep.insert("PHOTOS/2024");
    remove_empty_dirs(ext(root), keep);

    EXPECT_TRUE(is_present(root / "photos" / "2024"));
    EXPECT_FALSE(is_present(root / "A"));  // the whole empty chain
    EXPECT_TRUE(is_present(root / "Rapports"));
    EXPECT_FALSE(is_present(root / "Vide"));
    EXPECT_TRUE(is_present(root));
}

TEST(WindowsSyncFolder, IsNothingForAFolderAndFailsForAMissingOne) {
    TempFolder temp;
    EXPECT_NO_THROW(sync_folder(temp.path()));
    EXPECT_THROW(sync_folder(temp / "absent"), fs::filesystem_error);
}

// Given the destination root, every copy is placed in its folder held open
// below it: over long paths, into a folder it makes, over a read-only file
// through the retry, by copy_file and by batch_copy (small files and a file
// copied alone). (Wine makes no junctions or links to folders: the refusal
// of a folder swapped for one is tested on POSIX only.)
TEST(WindowsCopy, CopiesBelowTheRootGivenInTheFolderHeld) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batch_copy" : "copy_file");
        TempFolder temp;
        const fs::path deep = long_folder(temp.path(), 300);
        const fs::path root = deep / "archives";
        const std::vector<std::pair<std::string, std::size_t>> files{
            {"a.txt", 100}, {"Sous/Neuf/b.txt", 70 * 1024}, {"Sous/c.bin", 2 * MIB + 3}, {"d.txt", 5}};
        std::vector<CopyTask> items;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path source = deep / "source" / u8(files[i].first);
            write_file(source, pattern_bytes(files[i].second, static_cast<unsigned>(i)));
            items.push_back({ext(source), ext(root / u8(files[i].first)), static_cast<std::int64_t>(files[i].second)});
        }
        write_file(root / "d.txt", "ancien");
        set_attributes(root / "d.txt", FILE_ATTRIBUTE_READONLY);
        ASSERT_GT(disp(items[1].destination).size(), 300u);

        FaultScope faults;
        fault::fail_nth(fault::Op::rename, 4, EACCES);  // d.txt: the retry clears its read-only state
        std::vector<bool> copied;
        if (batched) {
            BatchOptions options;
            options.large_file = MIB;
            options.destination_root = ext(root);
            batch_copy(
                items,
                [&](const CopyOutcome& outcome) {
                    copied.push_back(outcome.status == CopyOutcome::Status::copied);
                    return true;
                },
                {}, nullptr, options);
        } else {
            for (const CopyTask& item : items) {
                tessarel_core::copy_file(item.source, item.destination, {}, nullptr, false, ext(root));
                copied.push_back(true);
            }
        }
        EXPECT_EQ(copied, std::vector<bool>(files.size(), true));
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(read_file(root / u8(files[i].first)), pattern_bytes(files[i].second, static_cast<unsigned>(i)))
                << files[i].first;
        EXPECT_EQ(fault::calls(fault::Op::rename), 5);
        EXPECT_TRUE(temporary_files(root).empty());
        EXPECT_TRUE(temporary_files(root / "Sous" / "Neuf").empty());
        try {
            tessarel_core::copy_file(items[0].source, ext(temp / "ailleurs.txt"), {}, nullptr, false, ext(root));
            ADD_FAILURE() << "copied outside the root";
        } catch (const fs::filesystem_error& failure) {
            EXPECT_EQ(failure.code(), std::errc::invalid_argument);
        }
        EXPECT_FALSE(is_present(temp / "ailleurs.txt"));
    }
}
