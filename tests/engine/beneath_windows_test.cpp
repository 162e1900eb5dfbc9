// The destination's confined folder operations on Windows, on real folders
// with extended-length paths: deletion of files only, folder creation, a
// held chain that cannot be swapped, and directory links where the system
// lets a test make them.
#include <gtest/gtest.h>

#include "beneath.hpp"
#include "windows_fixture.hpp"

#include <windows.h>

using namespace tessarel_core;
using namespace windows_fixture;

namespace {

// A directory symbolic link at `link` to `target`, or false when the system
// refuses to make one (no privilege, or not supported).
bool make_folder_link(const fs::path& link, const fs::path& target) {
    const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) return false;
    // Some systems make something that is no reparse point: not a link then.
    const DWORD attributes = attributes_of(link);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

TEST(WindowsBeneath, DeletesFilesOnlyAndCreatesFoldersOnLongPaths) {
    TempFolder temp;
    const fs::path root = long_folder(temp / "dst", 280);
    write_file(root / "fichier", "x");
    make_folders(root / "vide");
    write_file(root / "plein" / "f", "y");

    struct Case {
        const char* name;
        bool deleted;
    };
    for (const Case& c : {Case{"fichier", true}, Case{"vide", false}, Case{"plein", false}, Case{"absent", false}}) {
        SCOPED_TRACE(c.name);
        const bool was_there = is_present(root / c.name);
        if (c.deleted) {
            EXPECT_NO_THROW(remove_destination_file(ext(root), ext(root / c.name)));
        } else {
            EXPECT_THROW(remove_destination_file(ext(root), ext(root / c.name)), fs::filesystem_error);
        }
        EXPECT_EQ(is_present(root / c.name), was_there && !c.deleted);
    }

    EXPECT_EQ(create_destination_dirs(ext(root), ext(root / "plein" / "a" / "b")).size(), 2u);
    EXPECT_TRUE(is_present(root / "plein" / "a" / "b"));
    EXPECT_TRUE(create_destination_dirs(ext(root), ext(root / "plein" / "a" / "b")).empty());
    EXPECT_THROW(create_destination_dirs(ext(root), ext(root / "plein" / "f" / "x")), fs::filesystem_error);
    EXPECT_THROW(remove_destination_file(ext(root), ext(temp / "ailleurs")), fs::filesystem_error);
}

// While a folder is held, no one can rename it away and put something else
// in its place.
TEST(WindowsBeneath, AHeldFolderCannotBeSwapped) {
    TempFolder temp;
    write_file(temp / "dst" / "A" / "f", "x");
    {
        const detail::BeneathDir held = detail::BeneathDir::open(ext(temp / "dst"), "A");
        EXPECT_FALSE(MoveFileExW(wide(temp / "dst" / "A").c_str(), wide(temp / "A_avant").c_str(), 0));
        EXPECT_FALSE(MoveFileExW(wide(temp / "dst").c_str(), wide(temp / "dst_avant").c_str(), 0));
        EXPECT_FALSE(held.remove_file("f"));
    }
    EXPECT_FALSE(is_present(temp / "dst" / "A" / "f"));
    EXPECT_TRUE(MoveFileExW(wide(temp / "dst" / "A").c_str(), wide(temp / "A_avant").c_str(), 0));
}

// A directory link in the destination is never followed: the analysis says
// so and plans nothing through it, and the confined operations refuse it.
TEST(WindowsBeneath, DirectoryLinksInTheDestinationAreNotFollowed) {
    TempFolder temp;
    write_file(temp / "src" / "Photos" / "a.txt", "nouveau");
    write_file(temp / "dehors" / "vieux.txt", "dehors");
    make_folders(temp / "dst");
    if (!make_folder_link(temp / "dst" / "Photos", temp / "dehors"))
        GTEST_SKIP() << "this system makes no directory symbolic links";

    const std::optional<AnalysisResult> r = analyse(temp / "src", temp / "dst", true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errors, std::vector<std::string>{disp(ext(temp / "dst" / "Photos")) +
                                                  " : lien vers un dossier, non suivi dans la destination"});
    EXPECT_TRUE(r->new_.empty());
    EXPECT_TRUE(r->delete_.empty());

    EXPECT_THROW(remove_destination_file(ext(temp / "dst"), ext(temp / "dst" / "Photos" / "vieux.txt")),
                 fs::filesystem_error);
    EXPECT_THROW(create_destination_dirs(ext(temp / "dst"), ext(temp / "dst" / "Photos" / "Neuf")),
                 fs::filesystem_error);
    remove_empty_dirs(ext(temp / "dst"), RelPathSet());
    EXPECT_EQ(read_file(temp / "dehors" / "vieux.txt"), "dehors");
    EXPECT_FALSE(is_present(temp / "dehors" / "Neuf"));
}
