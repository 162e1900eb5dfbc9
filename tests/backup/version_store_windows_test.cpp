// Reading kept versions on Windows: the runs and their files listed by
// their own attributes, a name no text conversion takes (an unpaired
// surrogate) listed as it is, and run names with Windows separators refused.
#include "version_store.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tb = tessarel_backup;

constexpr const char* RUN = "2026-01-02_03-04-05";

void write_all(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Destination {
    fs::path root;
    fs::path versions;
    Destination() {
        root = fs::temp_directory_path() /
               ("tessarel_store_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        versions = root / L".tessarel_versions";
        write_all(versions / RUN / L"album" / L"photo é.jpg", "12345");
        write_all(versions / L"notes" / L"x.txt", "x");
        write_all(versions / L"2026-04-01_00-00-00", "a file named as a run");
    }
    ~Destination() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

TEST(VersionStoreWindows, ListsRunsAndFilesByTheirOwnAttributes) {
    Destination destination;
    const std::vector<tb::VersionRun> runs = tb::list_version_runs(destination.root);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].name, RUN);
    EXPECT_EQ(runs[0].files, 1);
    EXPECT_EQ(runs[0].bytes, 5);

    const std::vector<tb::VersionEntry> entries = tb::list_version_files(destination.root, RUN);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].relative, fs::path(L"album"));
    EXPECT_TRUE(entries[0].folder);
    EXPECT_EQ(entries[1].relative, fs::path(L"album/photo é.jpg"));
    EXPECT_EQ(entries[1].size, 5);
    // The file's own time, to the second at least (the standard library's
    // reading of it keeps whole seconds only).
    const auto written = fs::last_write_time(destination.versions / RUN / L"album" / L"photo é.jpg");
    EXPECT_LT(std::chrono::abs(entries[1].modified - written), std::chrono::seconds(1));
}

// A name with an unpaired UTF-16 surrogate (NTFS takes any units) is listed
// under its very own name. Wine refuses such names (it keeps names as UTF-8
// on the Linux side): the test then has nothing to work on.
TEST(VersionStoreWindows, ANameWithAnUnpairedSurrogateIsListedAsItIs) {
    Destination destination;
    const std::wstring name = {L'o', L'd', L'd', wchar_t(0xD800), L'.', L't', L'x', L't'};
    const fs::path path = destination.versions / RUN / name;
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system refuses unpaired surrogates in names";
    DWORD written = 0;
    WriteFile(file, "123", 3, &written, nullptr);
    CloseHandle(file);

    const std::vector<tb::VersionRun> runs = tb::list_version_runs(destination.root);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].files, 2);
    EXPECT_EQ(runs[0].bytes, 8);
    const std::vector<tb::VersionEntry> entries = tb::list_version_files(destination.root, RUN);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].relative.native(), name);
    EXPECT_EQ(entries[2].size, 3);
}

TEST(VersionStoreWindows, RunNamesWithWindowsSeparatorsAreRefused) {
    Destination destination;
    for (const std::string name : {"..\\x", "2026-01-02_03-04-05\\..", "C:\\x", "2026-01-02_03-04-05:s"})
        EXPECT_THROW(tb::version_run_folder(destination.root, name), std::invalid_argument) << name;
    // A file named as a run is no run.
    EXPECT_THROW(tb::list_version_files(destination.root, "2026-04-01_00-00-00"), fs::filesystem_error);
}

}  // namespace
