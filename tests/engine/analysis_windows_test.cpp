// The tree analysis on Windows: the Win32 walk beyond the old path-length
// limit, relative paths compared without regard to letter case, and error
// lines carrying the system's message.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "destination_rules.hpp"
#include "windows_fixture.hpp"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tessarel_core;
using namespace windows_fixture;

namespace {

constexpr std::uint64_t SECOND = 10000000;  // in 100 ns ticks

std::vector<std::string> readable(const AnalysisResult& plan, const std::vector<CopyItem>& items,
                                  bool destination = false) {
    std::vector<std::string> texts;
    for (const CopyItem& item : items)
        texts.push_back(disp(destination ? plan.destination_of(item) : plan.source_of(item)));
    return texts;
}

std::string text(const fs::path& path) { return disp(path); }

// The worked example of the design: a source and an older destination.
struct ExampleTrees {
    fs::path source, destination;

    explicit ExampleTrees(const fs::path& base) : source(base / "Src"), destination(base / "Dst") {
        write_file(source / "a.txt", std::string(100, 'a'));
        write_file(source / "Photos" / "p1.jpg", std::string(5000, 'p'));
        write_file(source / "Photos" / "2024" / "p2.jpg", std::string(7000, 'q'));
        make_folders(source / "Vide");
        write_file(destination / "a.txt", std::string(100, 'a'));
        set_write_ticks(destination / "a.txt", write_ticks(source / "a.txt") - SECOND);
        write_file(destination / "Photos" / "p1.jpg", std::string(4000, 'p'));
        write_file(destination / "old.doc", std::string(300, 'o'));
        write_file(destination / ".~tessarel_0123456789ab.tmp", "reste");
        write_file(destination / "Rapport_Tessarel_2025-01-01_10-00-00.txt", "rapport");
    }
};

}  // namespace

TEST(WindowsAnalysis, AnalysisAndCopyInsideAFolderOverThreeHundredCharacters) {
    TempFolder temp;
    const fs::path base = long_folder(temp.path(), 300);
    ExampleTrees trees(base);
    ASSERT_GT(disp(trees.source).size(), 300u);

    std::vector<std::string> notices;
    const auto result =
        analyse(trees.source, trees.destination, true, [&](const std::string& notice) { notices.push_back(notice); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->errors, std::vector<std::string>());
    EXPECT_EQ(result->same, 1);
    EXPECT_EQ(result->scanned, 3);
    EXPECT_EQ(readable(*result, result->update), std::vector<std::string>{text(trees.source / "Photos" / "p1.jpg")});
    EXPECT_EQ(readable(*result, result->new_),
              std::vector<std::string>{text(trees.source / "Photos" / "2024" / "p2.jpg")});
    EXPECT_EQ(readable(*result, result->new_, true),
              std::vector<std::string>{text(trees.destination / "Photos" / "2024" / "p2.jpg")});
    ASSERT_EQ(result->delete_.size(), 1u);
    EXPECT_EQ(disp(result->destination_of(result->delete_[0])), text(trees.destination / "old.doc"));
    EXPECT_EQ(result->delete_[0].size, 300);
    ASSERT_EQ(result->stale.size(), 1u);
    EXPECT_EQ(disp(result->stale[0]), text(trees.destination / ".~tessarel_0123456789ab.tmp"));
    // Plan paths are in the extended form, for the file operations to come.
    EXPECT_EQ(result->source_of(result->update[0]).native().rfind(L"\\\\?\\", 0), 0u);
    EXPECT_EQ(result->source_dirs.size(), 4u);
    for (const char* folder : {".", "Photos", "Photos/2024", "Vide"})
        EXPECT_TRUE(result->source_dirs.contains(folder)) << folder;
    ASSERT_EQ(result->folders.size(), 3u);
    EXPECT_EQ(result->folders[0].first, fs::path("."));
    EXPECT_EQ(result->folders[0].second.bytes, 12100);
    EXPECT_EQ(result->needed_bytes, 12700);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "Analyse terminée : 3 fichier(s) source examinés.");

    // Carry the plan out as the archiving run does, then nothing is left to do.
    for (const fs::path& stale : result->stale) EXPECT_EQ(DeleteFileW(stale.c_str()), TRUE);
    for (const DeleteItem& item : result->delete_) EXPECT_EQ(DeleteFileW(result->destination_of(item).c_str()), TRUE);
    for (const auto* items : {&result->new_, &result->update}) {
        for (const CopyItem& planned : *items) {
            const CopyTask item = result->task_of(planned);
            const auto digest = tessarel_core::copy_file(item.source, item.destination, {}, nullptr, true);
            EXPECT_TRUE(verify_copy(item.source, item.destination, digest).first) << disp(item.source);
        }
    }
    const auto after = analyse(trees.source, trees.destination, true);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->new_.empty());
    EXPECT_TRUE(after->update.empty());
    EXPECT_TRUE(after->delete_.empty());
    EXPECT_TRUE(after->stale.empty());
    EXPECT_EQ(after->same, 3);
    EXPECT_EQ(read_file(trees.destination / "Photos" / "2024" / "p2.jpg"), std::string(7000, 'q'));
}

TEST(WindowsAnalysis, CounterpartDifferingOnlyInLetterCaseIsCompared) {
    TempFolder temp;
    const fs::path source = temp / "Src";
    const fs::path destination = temp / "Dst";
    write_file(source / "Photos" / "img.jpg", std::string(10, 'i'));
    write_file(source / "Photos" / "Vacances" / "plage.jpg", std::string(20, 'p'));
    write_file(destination / "photos" / "IMG.JPG", std::string(10, 'i'));
    set_write_ticks(destination / "photos" / "IMG.JPG", write_ticks(source / "Photos" / "img.jpg"));
    write_file(destination / "PHOTOS" / "vacances" / "PLAGE.JPG", std::string(15, 'p'));

    for (bool mirror : {false, true}) {
        const auto result = analyse(source, destination, mirror);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->errors, std::vector<std::string>()) << mirror;
        EXPECT_TRUE(result->new_.empty()) << mirror;
        EXPECT_TRUE(result->delete_.empty()) << mirror;
        EXPECT_EQ(result->same, 1) << mirror;
        ASSERT_EQ(result->update.size(), 1u) << mirror;
        EXPECT_EQ(disp(result->source_of(result->update[0])), text(source / "Photos" / "Vacances" / "plage.jpg"));

        if (mirror) {
            // The archiving run's tidy-up keeps the destination's folders.
            tessarel_core::copy_file(result->source_of(result->update[0]), result->destination_of(result->update[0]));
            remove_empty_dirs(ext(destination), result->source_dirs);
            EXPECT_TRUE(is_present(destination / "photos" / "vacances"));
            EXPECT_EQ(read_file(destination / "photos" / "vacances" / "plage.jpg"), std::string(20, 'p'));
        }
    }
}

// Windows ignores letter case for accented letters too: a counterpart that
// the file system finds must also be recognised by the mirror walk, or it
// would be compared as up to date and then deleted.
TEST(WindowsAnalysis, LetterCaseIsIgnoredBeyondAsciiToo) {
    TempFolder temp;
    const fs::path source = temp / "Src";
    const fs::path destination = temp / "Dst";
    write_file(source / u8("Été") / u8("Élan.jpg"), "e");
    write_file(destination / u8("ÉTÉ") / u8("élan.jpg"), "e");
    set_write_ticks(destination / u8("ÉTÉ") / u8("élan.jpg"), write_ticks(source / u8("Été") / u8("Élan.jpg")));

    const auto result = analyse(source, destination, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->same, 1);
    EXPECT_TRUE(result->new_.empty());
    // Deleting it would delete the only copy of a file the source has.
    EXPECT_TRUE(result->delete_.empty());
    EXPECT_TRUE(result->source_dirs.contains(u8("éTé")));
}

// Every Windows destination ignores letter case unless its folder is marked
// case-sensitive, which no folder made here is: a renamed-by-case file keeps
// its copy, and two source names of one spelling would be one error line.
TEST(WindowsAnalysis, DestinationsIgnoreLetterCaseUnlessMarked) {
    TempFolder temp;
    make_folders(temp / "Dst");
    EXPECT_TRUE(detail::destination_rules(temp / "Dst").folds_case);
    EXPECT_TRUE(detail::destination_rules(temp / "Dst" / "Pas encore").folds_case);

    const fs::path source = temp / "Src";
    write_file(source / "Notes.txt", "n");
    write_file(temp / "Dst" / "notes.txt", "n");
    set_write_ticks(temp / "Dst" / "notes.txt", write_ticks(source / "Notes.txt"));
    const auto result = analyse(source, temp / "Dst", true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->errors, std::vector<std::string>());
    EXPECT_EQ(result->same, 1);
    EXPECT_TRUE(result->delete_.empty());
}

TEST(WindowsAnalysis, DestinationFailuresAreErrorLinesWithTheSystemsText) {
    TempFolder temp;
    const fs::path source = temp / "Src";
    const fs::path destination = temp / "Dst";
    write_file(source / "Photos" / "p.jpg", "p");
    write_file(source / "a.txt", "a");
    // In the destination, a file stands where the source has a folder.
    write_file(destination / "Photos", "pas un dossier");

    const auto result = analyse(source, destination, true);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->errors.size(), 1u);
    EXPECT_EQ(result->errors[0], text(ext(source / "Photos" / "p.jpg")) + " : " + system_message(ERROR_DIRECTORY));
    EXPECT_EQ(result->scanned, 2);
    EXPECT_EQ(result->new_.size(), 1u);  // a.txt
    // The file in the way has no source counterpart of its kind: a mirror deletes it.
    ASSERT_EQ(result->delete_.size(), 1u);
    EXPECT_EQ(disp(result->destination_of(result->delete_[0])), text(destination / "Photos"));
}

TEST(WindowsAnalysis, MissingDestinationPlansEverythingAsNew) {
    TempFolder temp;
    ExampleTrees trees(temp.path());
    const auto result = analyse(trees.source, temp / "Absent" / "Dst", true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->errors, std::vector<std::string>());
    EXPECT_EQ(result->new_.size(), 3u);
    EXPECT_TRUE(result->delete_.empty());
    EXPECT_TRUE(result->stale.empty());
}

TEST(WindowsAnalysis, CancellationGivesNoResult) {
    TempFolder temp;
    ExampleTrees trees(temp.path());
    CancelFlag cancel;
    cancel.set();
    EXPECT_FALSE(analyse(trees.source, trees.destination, true, {}, &cancel).has_value());
}

// A file whose name holds an unpaired UTF-16 surrogate (NTFS takes any
// units) is planned and copied under its very own name, not one with U+FFFD
// in its place that could never be opened. Wine refuses such names (it keeps
// names as UTF-8 on the Linux side): the test then has nothing to work on.
TEST(WindowsAnalysis, NameWithAnUnpairedSurrogateIsPlannedAndCopiedUnderItsOwnName) {
    TempFolder temp;
    const fs::path source = temp / "Src";
    const fs::path destination = temp / "Dst";
    const std::wstring name = {L'p', wchar_t(0xD800), L'.', L'j', L'p', L'g'};
    make_folders(source);
    const HANDLE file = CreateFileW((wide(source) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system refuses unpaired surrogates in names";
    DWORD written = 0;
    WriteFile(file, "surrogat", 8, &written, nullptr);
    CloseHandle(file);

    const auto result = analyse(source, destination, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->errors, std::vector<std::string>());
    ASSERT_EQ(result->new_.size(), 1u);
    const CopyTask item = result->task_of(result->new_[0]);
    EXPECT_EQ(item.source.native(), wide(source) + L"\\" + name);
    EXPECT_EQ(item.destination.native(), wide(destination) + L"\\" + name);
    EXPECT_EQ(item.size, 8);
    EXPECT_EQ(disp(item.source), disp(source) + "\\p\xEF\xBF\xBD.jpg");

    make_folders(destination);
    const auto digest = tessarel_core::copy_file(item.source, item.destination, {}, nullptr, true);
    EXPECT_TRUE(verify_copy(item.source, item.destination, digest).first);
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((wide(destination) + L"\\*.jpg").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(found.cFileName), name);
    FindClose(find);

    // The copy is its counterpart: up to date, and never listed for deletion.
    const auto after = analyse(source, destination, true);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->same, 1);
    EXPECT_TRUE(after->new_.empty());
    EXPECT_TRUE(after->delete_.empty());
}
