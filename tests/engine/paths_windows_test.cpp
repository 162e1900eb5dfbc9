// The path forms on Windows, through the system's full-path function, and
// the case-blind containment test, on real folders.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "paths_detail.hpp"
#include "sys_error.hpp"
#include "wide_text_windows.hpp"
#include "windows_fixture.hpp"

#include <windows.h>

#include <string>

using namespace tessarel_core;
using windows_fixture::TempFolder;
using windows_fixture::u8;

namespace {

std::string text_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Makes `folder` the current directory for the life of the object.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

}  // namespace

TEST(WindowsPathForms, ExtendedAndReadableFormsFollowTheTable) {
    struct Case {
        const char* input;
        const char* extended;
        const char* readable;
    };
    const Case cases[] = {
        {R"(C:\Users\Ana\Photos)", R"(\\?\C:\Users\Ana\Photos)", R"(C:\Users\Ana\Photos)"},
        {"D:/Sauvegardes/", R"(\\?\D:\Sauvegardes)", R"(D:\Sauvegardes)"},
        {R"(\\nas\partage\docs)", R"(\\?\UNC\nas\partage\docs)", R"(\\nas\partage\docs)"},
        {R"(\\?\C:\Données)", R"(\\?\C:\Données)", R"(C:\Données)"},
        {R"(\\?\UNC\nas\partage)", R"(\\?\UNC\nas\partage)", R"(\\nas\partage)"},
        {R"(C:\a\.\b\..\c\\d\)", R"(\\?\C:\a\c\d)", R"(C:\a\c\d)"},
        {R"(E:\Photos\Été 2024)", R"(\\?\E:\Photos\Été 2024)", R"(E:\Photos\Été 2024)"},
        {"C:/", R"(\\?\C:\)", R"(C:\)"},
    };
    for (const Case& c : cases) {
        const fs::path extended = ext(u8(c.input));
        EXPECT_EQ(text_of(extended), c.extended) << c.input;
        EXPECT_EQ(disp(extended), c.readable) << c.input;
        // Never a second prefix.
        EXPECT_EQ(text_of(ext(extended)), c.extended) << c.input;
    }
}

TEST(WindowsPathForms, RelativePathsAreTakenFromTheCurrentDirectory) {
    TempFolder temp;
    CurrentDirectory inside(temp.path());
    const std::string current = disp(temp.path());
    EXPECT_EQ(text_of(ext("Photos")), R"(\\?\)" + current + R"(\Photos)");
    EXPECT_EQ(text_of(ext("Photos/2024/./")), R"(\\?\)" + current + R"(\Photos\2024)");
    EXPECT_EQ(disp(ext("Photos")), current + R"(\Photos)");
}

// A name may end in spaces or dots (made through the extended form, or by
// another system on a shared disk); the full-path function trims them, which
// would name another folder: "backup" for "backup ".
TEST(WindowsPathForms, ExtendedFormKeepsEveryUnitOfTheNames) {
    struct Case {
        const char* input;
        const char* extended;
    };
    const Case cases[] = {
        {R"(C:\Sauvegardes\backup )", R"(\\?\C:\Sauvegardes\backup )"},
        {R"(C:\Sauvegardes\backup \)", R"(\\?\C:\Sauvegardes\backup )"},
        {R"(C:\a.\b. \c..)", R"(\\?\C:\a.\b. \c..)"},
        {R"(C:/x/./y/../z )", R"(\\?\C:\x\z )"},
        {R"(\\nas\partage\photos )", R"(\\?\UNC\nas\partage\photos )"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(ext(u8(c.input))), c.extended) << c.input;

    TempFolder temp;
    CurrentDirectory inside(temp.path());
    EXPECT_EQ(text_of(ext("relatif ")), R"(\\?\)" + disp(temp.path()) + R"(\relatif )");
    // On real folders: the file written through "backup " lands there, not
    // in "backup" beside it.
    fs::create_directory(ext(temp.path() / "backup"));
    fs::create_directory(ext(temp.path() / "backup "));
    windows_fixture::write_file(ext(temp.path() / "backup " / "a.txt"), "a");
    EXPECT_TRUE(fs::exists(ext(temp.path() / "backup " / "a.txt")));
    EXPECT_FALSE(fs::exists(ext(temp.path() / "backup" / "a.txt")));
}

TEST(WindowsPathForms, SizeTextIsTheSameOnWindows) {
    EXPECT_EQ(human_size(1048575), "1024,00 Ko");
    EXPECT_EQ(human_size(123456789), "117,74 Mo");
    EXPECT_EQ(human_size(1125899906842624.0), "1024,00 To");
}

TEST(WindowsIsInside, IgnoresLetterCaseAndThePathForm) {
    TempFolder temp;
    windows_fixture::make_folders(temp / "Data" / "x" / "y");
    windows_fixture::make_folders(temp / "Data2");

    EXPECT_TRUE(is_inside(temp / "data" / "x", temp / "DATA"));
    EXPECT_TRUE(is_inside(temp / "DATA", temp / "data"));
    EXPECT_TRUE(is_inside(temp / "Data" / "X" / "absent", temp / "data"));
    EXPECT_FALSE(is_inside(temp / "Data2", temp / "Data"));  // not a text prefix
    EXPECT_FALSE(is_inside(temp / "data", temp / "Data" / "x"));
    // The extended form on one side only changes nothing.
    EXPECT_TRUE(is_inside(ext(temp / "Data" / "x"), temp / "data"));
    EXPECT_TRUE(is_inside(temp / "Data" / "x", ext(temp / "DATA")));
    // Paths on a drive that need not exist: compared as text, case ignored.
    EXPECT_TRUE(is_inside(R"(q:\data\x)", R"(Q:\DATA)"));
    EXPECT_FALSE(is_inside(R"(Q:\Data2)", R"(Q:\Data)"));
    EXPECT_TRUE(is_inside(R"(\\nas\Partage\Photos)", R"(\\NAS\partage)"));
}

// Windows ignores letter case for every letter: a destination inside the
// source must be refused whatever letters its name holds, or a mirror would
// list the source's own files for deletion.
TEST(WindowsIsInside, IgnoresLetterCaseOfEveryLetter) {
    TempFolder temp;
    windows_fixture::make_folders(temp / u8("Données") / "Photos");
    struct Case {
        fs::path child, parent;
        bool inside;
    };
    const Case cases[] = {
        {temp / u8("Données") / "Photos", temp / u8("DONNÉES"), true},
        {temp / u8("DONNÉES") / "Photos", temp / u8("données"), true},
        {temp / u8("données"), temp / u8("DONNÉES") / "Photos", false},
        {temp / u8("DonnéesX"), temp / u8("DONNÉES"), false},
        // On a drive that need not exist, compared as text.
        {u8(R"(Q:\Données\Photos)"), u8(R"(Q:\DONNÉES)"), true},
        {u8(R"(q:\ŒUVRES\Été)"), u8(R"(Q:\œuvres\ÉTÉ)"), true},
        {u8(R"(Q:\ΑΘΗΝΑ\2024)"), u8(R"(Q:\αθηνα)"), true},
        {u8(R"(Q:\Été2)"), u8(R"(Q:\ÉTÉ)"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_inside(c.child, c.parent), c.inside) << disp(c.child) << " in " << disp(c.parent);
}

TEST(WindowsIsInside, WorksBeyondTheOldPathLengthLimit) {
    TempFolder temp;
    const fs::path deep = windows_fixture::long_folder(temp.path(), 300);
    windows_fixture::make_folders(deep / "Fin");
    ASSERT_GT(disp(deep).size(), 300u);
    EXPECT_TRUE(is_inside(deep / "Fin", deep));
    EXPECT_TRUE(is_inside(deep / "fin", temp.path()));
    EXPECT_FALSE(is_inside(deep, deep / "Fin"));
}

TEST(WindowsNearestExisting, ClimbsToAnExistingFolderOrTheDriveRoot) {
    TempFolder temp;
    const fs::path deep = windows_fixture::long_folder(temp.path(), 300);
    windows_fixture::make_folders(deep);
    EXPECT_EQ(disp(nearest_existing(temp / "absent" / "x")), disp(temp.path()));
    EXPECT_EQ(disp(nearest_existing(deep / "absent" / "x")), disp(deep));

    // A drive letter that names no drive: its root is where the climb ends.
    char letter = 0;
    for (char candidate = 'Y'; candidate > 'D' && letter == 0; --candidate) {
        const std::wstring root = {static_cast<wchar_t>(candidate), L':', L'\\'};
        if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) letter = candidate;
    }
    ASSERT_NE(letter, 0) << "every drive letter from E to Y is in use";
    const std::string root = std::string(1, letter) + R"(:\)";
    EXPECT_EQ(disp(nearest_existing(u8(root + R"(absent\x\y)"))), root);
}

TEST(WindowsLetterCase, LowerCaseCoversEveryLetter) {
    EXPECT_EQ(detail::lower_case("Photos/2024/IMG_0001.JPG"), "photos/2024/img_0001.jpg");
    EXPECT_EQ(detail::lower_case("ÉTÉ/Ça/ÀÖØÞ"), "été/ça/àöøþ");
    EXPECT_EQ(detail::lower_case("ΑΘΗΝΑ"), "αθηνα");
    EXPECT_EQ(detail::lower_case(""), "");
    // Already lower, or no letter at all: unchanged.
    EXPECT_EQ(detail::lower_case("été 2024 — ½"), "été 2024 — ½");
}

TEST(WindowsErrors, MessagesAreTheSystemsText) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        const std::error_code error = detail::win32_error(code);
        EXPECT_EQ(error.message(), windows_fixture::system_message(code)) << code;
        EXPECT_FALSE(error.message().empty()) << code;
        EXPECT_NE(error.message().back(), '\n') << code;
    }
    EXPECT_TRUE(detail::win32_error(ERROR_FILE_NOT_FOUND) == std::errc::no_such_file_or_directory);
    EXPECT_TRUE(detail::win32_error(ERROR_PATH_NOT_FOUND) == std::errc::no_such_file_or_directory);
    EXPECT_TRUE(detail::win32_error(ERROR_ACCESS_DENIED) == std::errc::permission_denied);
    EXPECT_TRUE(detail::win32_error(ERROR_FILE_EXISTS) == std::errc::file_exists);
}

// A Windows name may hold an unpaired UTF-16 surrogate, which UTF-8 cannot
// spell. The engine carries it exactly (WTF-8), so that such a file can be
// reached and recreated under its own name; only displayed texts show U+FFFD.
TEST(WindowsNames, UnpairedSurrogatesSurviveThePathForms) {
    const std::wstring name = {L'x', wchar_t(0xD800), L'y', L'.', L'j', L'p', L'g'};
    const std::wstring other = {L'x', wchar_t(0xDC00), L'y', L'.', L'j', L'p', L'g'};
    const std::string shown = "x\xEF\xBF\xBDy.jpg";
    const fs::path path = fs::path(L"C:\\Photos") / name;

    const fs::path extended = ext(path);
    EXPECT_EQ(extended.native(), L"\\\\?\\C:\\Photos\\" + name);
    EXPECT_EQ(ext(extended).native(), extended.native());
    EXPECT_EQ(ext(fs::path(L"\\\\nas\\") / name).native(), L"\\\\?\\UNC\\nas\\" + name);
    EXPECT_EQ(disp(extended), "C:\\Photos\\" + shown);
    EXPECT_EQ(disp(path), "C:\\Photos\\" + shown);

    // The engine's text of a path, and of a listed name joined to a folder,
    // give back the very same units.
    const std::string text = detail::path_text(path);
    EXPECT_EQ(detail::text_path(text).native(), path.native());
    EXPECT_EQ(detail::join_name(fs::path(L"C:\\Photos"), detail::to_utf8(name)).native(), path.native());
    EXPECT_EQ(detail::to_wide(detail::to_utf8(name)), name);
    EXPECT_EQ(detail::to_wide(detail::to_utf8(other)), other);
    EXPECT_EQ(detail::wide_child(L"\\\\?\\C:\\Photos", detail::to_utf8(name)), L"\\\\?\\C:\\Photos\\" + name);

    // Names that differ only there are different names, also when compared
    // without regard to letter case; the replacement character is a third.
    RelPathSet set;
    set.insert(fs::path(L"Photos") / name);
    EXPECT_TRUE(set.contains(fs::path(L"PHOTOS") / name));
    EXPECT_FALSE(set.contains(fs::path(L"Photos") / other));
    EXPECT_FALSE(set.contains(fs::path(L"Photos") / (std::wstring(L"x") + wchar_t(0xFFFD) + L"y.jpg")));
    const std::wstring upper = {L'\u00C9', wchar_t(0xD800), L'\u00C0', wchar_t(0xDC00), L'\u0152'};
    const std::wstring lower = {L'\u00E9', wchar_t(0xD800), L'\u00E0', wchar_t(0xDC00), L'\u0153'};
    EXPECT_EQ(detail::lower_case(detail::to_utf8(upper)), detail::to_utf8(lower));
}

TEST(WindowsNames, FailuresOnSuchANameKeepTheirReasonAndShowTheName) {
    const std::wstring name = {L'x', wchar_t(0xD800), L'y'};
    const fs::path path = ext(fs::path(L"C:\\Photos") / name);
    try {
        detail::throw_fs_error("lecture", path, detail::win32_error(ERROR_ACCESS_DENIED));
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code(), detail::win32_error(ERROR_ACCESS_DENIED));
        EXPECT_EQ(disp(failure.path1()), "C:\\Photos\\x\xEF\xBF\xBDy");
    }
    try {
        detail::throw_fs_error("remplacement", path, ext(fs::path(L"C:\\Photos\\z")),
                               detail::win32_error(ERROR_SHARING_VIOLATION));
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code(), detail::win32_error(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(disp(failure.path1()), "C:\\Photos\\x\xEF\xBF\xBDy");
        EXPECT_EQ(disp(failure.path2()), "C:\\Photos\\z");
    }
}
