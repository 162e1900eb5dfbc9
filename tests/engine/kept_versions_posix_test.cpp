// The engine's part of keeping versions: moving a destination entry aside
// below the held root, the batch copy's step before a copy takes an old
// file's name, and the versions folder being the program's own at the
// analysis and the tidy-up. Real folders.
#include "fault_injection.hpp"
#include "tree_fixture.hpp"

#include <tessarel_core.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace tc = tessarel_core;
namespace fault = tessarel_core::detail::fault;
using tree_fixture::TempTree;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

int error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const fs::filesystem_error& failure) {
        return failure.code().value();
    }
    return 0;
}

class KeptVersionsEngine : public ::testing::Test {
protected:
    void TearDown() override { fault::reset(); }
    TempTree tree;
};

TEST_F(KeptVersionsEngine, MovesAFileWithItsBytesAndMakesTheFoldersOfVersions) {
    const fs::path root = tree.folder("dst");
    write_all(root / "a/b/photo.jpg", "old bytes");
    const tc::HeldRoot held = tc::HeldRoot::open(root);
    const fs::path kept = root / ".tessarel_versions/2026-01-02_03-04-05/a/b/photo.jpg";

    const std::vector<fs::path> made = tc::move_destination_entry(held, root / "a/b/photo.jpg", kept);

    EXPECT_FALSE(fs::exists(root / "a/b/photo.jpg"));
    EXPECT_EQ(read_all(kept), "old bytes");
    const std::vector<fs::path> expected = {root / ".tessarel_versions", root / ".tessarel_versions/2026-01-02_03-04-05",
                                            root / ".tessarel_versions/2026-01-02_03-04-05/a",
                                            root / ".tessarel_versions/2026-01-02_03-04-05/a/b"};
    EXPECT_EQ(made, expected);
}

// Each refusal leaves the file where it was and writes nothing outside.
TEST_F(KeptVersionsEngine, AMoveThatCannotBeMadeLeavesTheFileInPlace) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& outside)> arrange;
        int error;
    };
    const std::vector<Case> cases = {
        {"an entry already at the kept name",
         [](const fs::path& root, const fs::path&) { write_all(root / ".tessarel_versions/r/f.txt", "earlier"); },
         EEXIST},
        {"a file in the way of the folders",
         [](const fs::path& root, const fs::path&) { write_all(root / ".tessarel_versions", "a file"); }, ENOTDIR},
        {"a link on the way out of the destination",
         [](const fs::path& root, const fs::path& outside) { fs::create_directory_symlink(outside, root / ".tessarel_versions"); },
         ENOTDIR},
        {"a folder where the file was",
         [](const fs::path& root, const fs::path&) {
             fs::remove(root / "f.txt");
             write_all(root / "f.txt/inside.txt", "keep me");
         },
         EISDIR},
        {"a refused rename",
         [](const fs::path&, const fs::path&) { fault::fail_nth(fault::Op::keep_move, 1, EACCES); }, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree local;
        const fs::path root = local.folder("dst");
        const fs::path outside = local.folder("outside");
        write_all(root / "f.txt", "keep me");
        c.arrange(root, outside);
        const tc::HeldRoot held = tc::HeldRoot::open(root);
        const int error = error_of(
            [&] { tc::move_destination_entry(held, root / "f.txt", root / ".tessarel_versions/r/f.txt"); });
        fault::reset();
        // A link on the way is refused as a folder that is not one.
        if (c.error == ENOTDIR) {
            EXPECT_TRUE(error == ENOTDIR || error == ELOOP) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(read_all(c.error == EISDIR ? root / "f.txt/inside.txt" : root / "f.txt"), "keep me");
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

TEST_F(KeptVersionsEngine, NothingToKeepMakesNoFolder) {
    const fs::path root = tree.folder("dst");
    const tc::HeldRoot held = tc::HeldRoot::open(root);
    EXPECT_EQ(error_of([&] { tc::move_destination_entry(held, root / "new.txt", root / ".tessarel_versions/r/new.txt"); }),
              ENOENT);
    EXPECT_FALSE(fs::exists(root / ".tessarel_versions"));
}

// The step before the rename sees the old file still in place; what it
// throws fails that file alone, its target untouched and no temporary file left.
TEST_F(KeptVersionsEngine, TheStepBeforeTheRenameCanKeepOrRefuseEachFile) {
    for (const std::int64_t large_file : {std::int64_t{512} << 20, std::int64_t{1}}) {
        SCOPED_TRACE(large_file == 1 ? "copied alone" : "in a batch");
        TempTree local;
        const fs::path source = local.folder("src");
        const fs::path root = local.folder("dst");
        write_all(source / "a.txt", "new a");
        write_all(source / "b.txt", "new b");
        write_all(root / "a.txt", "old a");
        write_all(root / "b.txt", "old b");
        std::vector<tc::CopyTask> tasks = {{source / "a.txt", root / "a.txt", 5}, {source / "b.txt", root / "b.txt", 5}};
        tc::BatchOptions options;
        options.large_file = large_file;
        options.held_destination = std::make_shared<const tc::HeldRoot>(tc::HeldRoot::open(root));
        std::vector<std::string> seen;
        options.before_replace = [&](const fs::path& destination) {
            seen.push_back(read_all(destination));
            if (destination.filename() == "b.txt")
                throw fs::filesystem_error("conservation", destination, std::make_error_code(std::errc::permission_denied));
            fs::rename(destination, root / "kept_a.txt");
        };
        std::vector<tc::CopyOutcome::Status> statuses;
        tc::batch_copy(tasks, [&](const tc::CopyOutcome& outcome) {
            statuses.push_back(outcome.status);
            return true;
        }, {}, nullptr, options);

        EXPECT_EQ(seen, (std::vector<std::string>{"old a", "old b"}));
        EXPECT_EQ(statuses, (std::vector{tc::CopyOutcome::Status::copied, tc::CopyOutcome::Status::failed}));
        EXPECT_EQ(read_all(root / "a.txt"), "new a");
        EXPECT_EQ(read_all(root / "kept_a.txt"), "old a");
        EXPECT_EQ(read_all(root / "b.txt"), "old b");
        for (const auto& entry : fs::directory_iterator(root))
            EXPECT_FALSE(tc::is_temp_file(entry.path().filename().string())) << entry.path();
    }
}

// With versions on or off, the analysis never lists the versions folder at
// the destination's root, a mirror plans nothing there, the estimates leave
// it out and the tidy-up keeps it; a source entry of that name at the
// source's root is left out with an error line; deeper, the name is ordinary.
TEST_F(KeptVersionsEngine, TheVersionsFolderIsTheProgramsOwn) {
    const fs::path source = tree.folder("src");
    const fs::path root = tree.folder("dst");
    write_all(source / ".tessarel_versions/x.txt", "source's own");
    write_all(source / "sub/.tessarel_versions/y.txt", "deeper");
    write_all(root / ".tessarel_versions/2026-01-02_03-04-05/old.txt", "kept");
    fs::create_directories(root / ".tessarel_versions/2026-01-02_03-04-05/empty");

    const std::optional<tc::AnalysisResult> plan = tc::analyse(source, root, true);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->delete_.empty());
    EXPECT_EQ(plan->delete_bytes, 0);
    ASSERT_EQ(plan->new_.size(), 1u);
    EXPECT_EQ(plan->new_[0].relative, "sub/.tessarel_versions/y.txt");
    ASSERT_EQ(plan->errors.size(), 1u);
    EXPECT_NE(plan->errors[0].find(".tessarel_versions : nom réservé aux versions conservées"), std::string::npos)
        << plan->errors[0];

    tc::remove_empty_dirs(tc::HeldRoot::open(root), plan->source_dirs);
    EXPECT_TRUE(fs::is_directory(root / ".tessarel_versions/2026-01-02_03-04-05/empty"));

    // A file of that name at the destination's root is left alone too.
    fs::remove_all(root / ".tessarel_versions");
    write_all(root / ".tessarel_versions", "a file");
    const std::optional<tc::AnalysisResult> again = tc::analyse(source, root, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->delete_.empty());
}

}  // namespace
