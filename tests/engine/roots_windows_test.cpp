// The roots of a backup on Windows: one folder whatever the letter case it is
// typed in, known by its volume serial number and file ID, and held for a
// run so that it can be neither renamed nor replaced.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "beneath.hpp"
#include "windows_fixture.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

using namespace tessarel_core;
using namespace windows_fixture;

namespace {

// The same path with every letter in upper case.
fs::path upper_case(const fs::path& path) {
    std::wstring text = path.native();
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
    return fs::path(text);
}

}  // namespace

// The destination retyped in another letter case passes the same-folder
// check; every copy, deletion and folder made below it must then work too,
// not fail with "hors de la destination".
TEST(WindowsRoots, ADestinationRetypedInAnotherCaseIsTheSameDestination) {
    TempFolder temp;
    const fs::path root = temp / "Archives";
    write_file(root / "vieux.txt", "vieux");
    write_file(temp / "Source" / "a.txt", "alpha");
    write_file(temp / "Source" / "Photos" / "b.jpg", "beta");
    const fs::path typed = upper_case(root);

    EXPECT_EQ(file_identity(typed), file_identity(root));
    EXPECT_TRUE(file_identity(root).has_value());
    EXPECT_NE(file_identity(temp / "Source"), file_identity(root));
    EXPECT_TRUE(is_inside(typed / "x", root));
    EXPECT_TRUE(is_inside(root, typed));
    EXPECT_FALSE(is_inside(temp / "Source", typed));

    EXPECT_EQ(detail::relative_below(ext(root / "Photos" / "b.jpg"), ext(typed)), fs::path("Photos") / "b.jpg");
    EXPECT_NO_THROW(remove_destination_file(ext(typed), ext(root / "vieux.txt")));
    EXPECT_FALSE(is_present(root / "vieux.txt"));
    EXPECT_EQ(create_destination_dirs(ext(typed), ext(root / "Neuf")).size(), 1u);

    const std::vector<CopyTask> tasks = {
        {ext(temp / "Source" / "a.txt"), ext(root / "a.txt"), 5},
        {ext(temp / "Source" / "Photos" / "b.jpg"), ext(root / "Photos" / "b.jpg"), 4}};
    for (const bool held : {false, true}) {
        BatchOptions options;
        if (held) {
            options.held_destination = std::make_shared<const HeldRoot>(HeldRoot::open(ext(typed)));
            options.held_source = std::make_shared<const HeldRoot>(HeldRoot::open(ext(upper_case(temp / "Source"))));
        } else {
            options.destination_root = ext(typed);
        }
        std::size_t copied = 0;
        batch_copy(
            tasks,
            [&](const CopyOutcome& outcome) {
                if (outcome.status == CopyOutcome::Status::copied) ++copied;
                return true;
            },
            {}, nullptr, options);
        EXPECT_EQ(copied, tasks.size()) << held;
        EXPECT_EQ(read_file(root / "Photos" / "b.jpg"), "beta");
    }
}

// A held root is the folder analysed or is refused; while held it cannot be
// renamed away, and it says when its path no longer leads to it.
TEST(WindowsRoots, AHeldRootIsTheFolderAnalysed) {
    TempFolder temp;
    write_file(temp / "dst" / "a.txt", "a");
    make_folders(temp / "autre");
    const std::optional<FileIdentity> analysed = file_identity(temp / "dst");
    ASSERT_TRUE(analysed.has_value());

    {
        const HeldRoot held = HeldRoot::open(ext(temp / "dst"), analysed);
        EXPECT_EQ(held.identity(), *analysed);
        EXPECT_FALSE(held.check());
        EXPECT_FALSE(MoveFileExW(wide(temp / "dst").c_str(), wide(temp / "deplace").c_str(), 0));
    }
    ASSERT_TRUE(MoveFileExW(wide(temp / "dst").c_str(), wide(temp / "deplace").c_str(), 0));
    ASSERT_TRUE(MoveFileExW(wide(temp / "autre").c_str(), wide(temp / "dst").c_str(), 0));
    try {
        HeldRoot::open(ext(temp / "dst"), analysed);
        ADD_FAILURE() << "another folder was taken for the one analysed";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code().message(), ROOT_CHANGED_REASON);
    }
}
