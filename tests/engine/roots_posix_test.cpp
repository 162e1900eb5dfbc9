// The two roots of a backup decided by what the file system says, on real
// bind mounts and a real tmpfs: a folder reached by another path is the same
// folder, and the walks never enter the other root. Tests that mount skip
// with the reason when the process may not mount (not root).
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "tree_fixture.hpp"

#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace tessarel_core;
using tree_fixture::TempTree;

namespace {

// A mount for the life of the object, detached when it goes: declared after
// the TempTree that holds its mount point, it is gone before the tree is
// removed, so the removal never reaches through it.
class ScopedMount {
public:
    ScopedMount(const fs::path& source, const fs::path& target, const char* type, unsigned long flags,
                const char* options = nullptr)
        : target_(target) {
        if (::mount(source.c_str(), target.c_str(), type, flags, options) != 0) {
            error_ = "mount " + target.string() + " : " + std::strerror(errno) +
                     (::geteuid() != 0 ? " (ce test demande les droits root)" : "");
        }
    }
    ~ScopedMount() { detach(); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    static ScopedMount bind(const fs::path& source, const fs::path& target) {
        return ScopedMount(source, target, nullptr, MS_BIND);
    }
    static ScopedMount tmpfs(const fs::path& target) {
        return ScopedMount("tessarel_test", target, "tmpfs", 0, "size=4m");
    }

    const std::string& error() const { return error_; }
    // A lazy unmount, as a disk pulled or a share dropped leaves it: open
    // handles still work, the path shows the folder below.
    void detach() {
        if (error_.empty() && !detached_) ::umount2(target_.c_str(), MNT_DETACH);
        detached_ = true;
    }

private:
    ScopedMount(ScopedMount&& other) noexcept
        : target_(std::move(other.target_)), error_(std::move(other.error_)), detached_(other.detached_) {
        other.detached_ = true;
    }
    fs::path target_;
    std::string error_;
    bool detached_ = false;
};

#define SKIP_UNLESS_MOUNTED(mount) \
    if (!(mount).error().empty()) GTEST_SKIP() << (mount).error()

std::string line(const fs::path& path, const std::string& reason) { return disp(path) + " : " + reason; }

const std::string SOURCE_INSIDE =
    "ce dossier est la source elle-même (atteinte par un autre chemin) : il n’est pas parcouru";
const std::string DESTINATION_INSIDE =
    "ce dossier est la destination elle-même (atteinte par un autre chemin) : il n’est pas parcouru";

bool any_under(const std::vector<std::string>& relatives, const std::string& folder) {
    return std::any_of(relatives.begin(), relatives.end(),
                       [&](const std::string& relative) { return relative.rfind(folder + "/", 0) == 0; });
}

template <class Items>
std::vector<std::string> relatives_of(const Items& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.relative);
    return out;
}

}  // namespace

TEST(RootIdentity, InsideDecidedByWhatTheFileSystemSays) {
    TempTree tree;
    tree.file("dst/sub/photo.jpg", 10);
    tree.file("src/a.txt", 10);
    tree.folder("vue_dst");
    tree.folder("dst2");
    tree.link("lien_dst", tree / "dst");
    ScopedMount view = ScopedMount::bind(tree / "dst", tree / "vue_dst");
    SKIP_UNLESS_MOUNTED(view);

    struct Case {
        fs::path child, parent;
        bool inside;
    };
    const Case cases[] = {
        {tree / "vue_dst", tree / "dst", true},                 // one folder, two mount points
        {tree / "dst", tree / "vue_dst", true},                 // both ways
        {tree / "vue_dst/sub", tree / "dst", true},             // below, through the other mount
        {tree / "vue_dst/sub/pas_encore", tree / "dst", true},  // not made yet, below an existing one
        {tree / "lien_dst/sub", tree / "vue_dst", true},        // a link and a mount
        {tree / "src", tree / "dst", false},
        {tree / "dst2", tree / "dst", false},           // a longer name is no child
        {tree / "dst", tree / "dst/sub", false},        // a parent is not inside its child
        {tree / "ailleurs/neuf", tree / "dst", false},  // nothing of it exists
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_inside(c.child, c.parent), c.inside) << c.child << " in " << c.parent;
    }
    EXPECT_EQ(file_identity(tree / "vue_dst"), file_identity(tree / "dst"));
    EXPECT_NE(file_identity(tree / "src"), file_identity(tree / "dst"));
    EXPECT_FALSE(file_identity(tree / "absent").has_value());
}

// The source is a destination subfolder reached through a bind mount: the
// mirror walk of the destination meets the source itself. It must list none
// of the source's files for deletion, and the run's deletions and tidy-up
// must leave the source whole.
TEST(RootIdentity, AMirrorNeverDeletesTheSourceReachedThroughABindMount) {
    TempTree tree;
    tree.file("dst/ancien.txt", 5);
    tree.file("dst/partage/photo.jpg", 10);
    tree.file("dst/partage/album/vacances.jpg", 20);
    tree.folder("src");
    ScopedMount mount = ScopedMount::bind(tree / "dst/partage", tree / "src");
    SKIP_UNLESS_MOUNTED(mount);

    const auto plan = analyse(tree / "src", tree / "dst", true);
    ASSERT_TRUE(plan.has_value());
    const std::vector<std::string> deletions = relatives_of(plan->delete_);
    EXPECT_FALSE(any_under(deletions, "partage")) << ::testing::PrintToString(deletions);
    EXPECT_NE(std::find(deletions.begin(), deletions.end(), "ancien.txt"), deletions.end());
    EXPECT_NE(std::find(plan->errors.begin(), plan->errors.end(), line(tree / "dst/partage", SOURCE_INSIDE)),
              plan->errors.end())
        << ::testing::PrintToString(plan->errors);

    // What the archiving run does with such a plan.
    for (const DeleteItem& item : plan->delete_)
        remove_destination_file(plan->destination_root, plan->destination_of(item));
    remove_empty_dirs(plan->destination_root, plan->source_dirs);
    EXPECT_TRUE(fs::exists(tree / "src/photo.jpg"));
    EXPECT_TRUE(fs::exists(tree / "src/album/vacances.jpg"));
    EXPECT_FALSE(fs::exists(tree / "dst/ancien.txt"));
}

// The destination is a source subfolder reached through a bind mount: the
// source walk meets the destination and must not copy it into itself.
TEST(RootIdentity, TheSourceWalkNeverEntersTheDestination) {
    TempTree tree;
    tree.file("src/a.txt", 5);
    tree.file("src/archives/vieux.txt", 7);
    tree.folder("dst");
    ScopedMount mount = ScopedMount::bind(tree / "src/archives", tree / "dst");
    SKIP_UNLESS_MOUNTED(mount);

    for (const bool mirror : {false, true}) {
        const auto plan = analyse(tree / "src", tree / "dst", mirror);
        ASSERT_TRUE(plan.has_value());
        EXPECT_FALSE(any_under(relatives_of(plan->new_), "archives")) << mirror;
        EXPECT_FALSE(plan->source_dirs.contains("archives")) << mirror;
        EXPECT_NE(std::find(plan->errors.begin(), plan->errors.end(), line(tree / "src/archives", DESTINATION_INSIDE)),
                  plan->errors.end())
            << ::testing::PrintToString(plan->errors);
        // The destination's own files stay out of any deletion.
        EXPECT_TRUE(plan->delete_.empty() || !any_under(relatives_of(plan->delete_), "archives"));
    }
}

// ------------------------------------------------- roots held for a run

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<CopyOutcome> copy_all(const AnalysisResult& plan, const BatchOptions& options) {
    std::vector<CopyTask> tasks;
    for (const CopyItem& item : plan.new_) tasks.push_back(plan.task_of(item));
    for (const CopyItem& item : plan.update) tasks.push_back(plan.task_of(item));
    std::vector<CopyOutcome> outcomes;
    batch_copy(
        tasks,
        [&](const CopyOutcome& outcome) {
            outcomes.push_back(outcome);
            return true;
        },
        {}, nullptr, options);
    return outcomes;
}

std::string reason_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        return failure.code().message();
    } catch (...) {
        return "?";
    }
}

}  // namespace

// The destination, a tmpfs, is unmounted between the analysis and the run:
// its path now leads to the bare mount point on the system disk. The run's
// roots are refused there, and nothing is written into the bare folder.
TEST(HeldRoots, ARootThatIsNoLongerTheOneAnalysedIsRefused) {
    TempTree tree;
    tree.file("src/a.txt", 10);
    tree.folder("dst");
    ScopedMount disk = ScopedMount::tmpfs(tree / "dst");
    SKIP_UNLESS_MOUNTED(disk);
    write_text(tree / "dst/ancien.txt", "ancien");

    const auto plan = analyse(tree / "src", tree / "dst", false);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(plan->destination_identity.has_value());
    EXPECT_EQ(plan->destination_anchor, plan->destination_root);
    EXPECT_NO_THROW(HeldRoot::open(plan->destination_root, plan->destination_identity));

    disk.detach();
    try {
        HeldRoot::open(plan->destination_root, plan->destination_identity);
        ADD_FAILURE() << "the bare mount point was taken for the destination";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_EQ(failure.code().message(), ROOT_CHANGED_REASON);
        EXPECT_EQ(failure.path1(), plan->destination_root);
    }
    // The source, unchanged, is still accepted; a source folder replaced is not.
    EXPECT_NO_THROW(HeldRoot::open(plan->source_root, plan->source_identity));
    fs::rename(tree / "src", tree / "src_ancien");
    tree.file("src/a.txt", 10);
    EXPECT_THROW(HeldRoot::open(plan->source_root, plan->source_identity), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(tree / "dst"));
}

// Held at the start of the run, the destination keeps receiving the copies
// after a lazy unmount, never the bare mount point; and the root says at
// once that its path no longer leads to it.
TEST(HeldRoots, OperationsActBelowTheFolderHeldAndItSaysWhenItIsGone) {
    TempTree tree;
    tree.file("src/a.txt", 10);
    tree.file("src/Photos/b.jpg", 20);
    tree.folder("dst");
    ScopedMount disk = ScopedMount::tmpfs(tree / "dst");
    SKIP_UNLESS_MOUNTED(disk);
    write_text(tree / "dst/vieux.txt", "vieux");

    const auto plan = analyse(tree / "src", tree / "dst", false);
    ASSERT_TRUE(plan.has_value());
    auto held = std::make_shared<const HeldRoot>(HeldRoot::open(plan->destination_root, plan->destination_identity));
    EXPECT_FALSE(held->check());

    disk.detach();
    // What the lazy unmount left: the bare folder, with a file of the same
    // name as one in the disk.
    write_text(tree / "dst/vieux.txt", "système");
    const std::error_code gone = held->check();
    EXPECT_EQ(gone.message(), ROOT_GONE_REASON);
    EXPECT_TRUE(is_disk_gone_error(gone));

    BatchOptions options;
    options.held_destination = held;
    for (const CopyOutcome& outcome : copy_all(*plan, options)) {
        EXPECT_EQ(outcome.status, CopyOutcome::Status::copied) << reason_of(outcome.error);
    }
    EXPECT_NO_THROW(create_destination_dirs(*held, plan->destination_root / "Neuf"));
    EXPECT_NO_THROW(remove_destination_file(*held, plan->destination_root / "vieux.txt"));
    // The bare folder on the system disk got nothing and lost nothing.
    EXPECT_EQ(read_all(tree / "dst/vieux.txt"), "système");
    EXPECT_FALSE(fs::exists(tree / "dst/a.txt"));
    EXPECT_FALSE(fs::exists(tree / "dst/Photos"));
    EXPECT_FALSE(fs::exists(tree / "dst/Neuf"));
}

TEST(HeldRoots, DiskGoneErrors) {
    struct Case {
        std::error_code error;
        bool gone;
    };
    const Case cases[] = {
        {std::error_code(EIO, std::system_category()), true},
        {std::error_code(ENODEV, std::system_category()), true},
        {std::error_code(ENOTCONN, std::system_category()), true},
        {std::error_code(ESTALE, std::system_category()), true},
        {std::error_code(ENOENT, std::system_category()), false},
        {std::error_code(EACCES, std::system_category()), false},
        {std::error_code(ENOSPC, std::system_category()), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_disk_gone_error(c.error), c.gone) << c.error.message();
}

// ------------------------------------------ source files opened below the root

// A source folder swapped for a link to a folder outside the source after
// the analysis: the copy held to the source root refuses it, and nothing of
// the outside folder reaches the backup.
TEST(HeldRoots, ASourceFolderSwappedForALinkIsNotFollowed) {
    TempTree tree;
    write_text(tree / "src/shared/id_rsa", "ma clé");
    write_text(tree / "src/notes.txt", "notes");
    write_text(tree / "dehors/id_rsa", "LA CLÉ SECRÈTE D’UN AUTRE");
    tree.folder("dst");
    const auto plan = analyse(tree / "src", tree / "dst", false);
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->new_.size(), 2u);

    fs::rename(tree / "src/shared", tree / "shared_ailleurs");
    tree.link("src/shared", tree / "dehors");

    BatchOptions options;
    options.held_destination = std::make_shared<const HeldRoot>(HeldRoot::open(plan->destination_root));
    options.held_source = std::make_shared<const HeldRoot>(HeldRoot::open(plan->source_root, plan->source_identity));
    for (const BatchOptions& tried : {options, [&] {
                                          BatchOptions alone = options;
                                          alone.large_file = 0;  // every file through the single copy
                                          return alone;
                                      }()}) {
        fs::remove_all(tree / "dst");
        fs::create_directories(tree / "dst");
        BatchOptions fresh = tried;
        fresh.held_destination = std::make_shared<const HeldRoot>(HeldRoot::open(plan->destination_root));
        int failed = 0;
        for (const CopyOutcome& outcome : copy_all(*plan, fresh)) {
            if (outcome.status == CopyOutcome::Status::failed) {
                ++failed;
                const std::string reason = reason_of(outcome.error);
                EXPECT_TRUE(reason == std::error_code(ENOTDIR, std::system_category()).message() ||
                            reason == std::error_code(ELOOP, std::system_category()).message())
                    << reason;
            }
        }
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(read_all(tree / "dst/notes.txt"), "notes");
        EXPECT_FALSE(fs::exists(tree / "dst/shared/id_rsa"));
    }
    // A link at the file's own name is a file of the source: followed.
    fs::remove(tree / "src/shared");
    fs::rename(tree / "shared_ailleurs", tree / "src/shared");
    fs::remove(tree / "src/shared/id_rsa");
    tree.link("src/shared/id_rsa", tree / "dehors/id_rsa");
    fs::remove_all(tree / "dst");
    fs::create_directories(tree / "dst");
    options.held_destination = std::make_shared<const HeldRoot>(HeldRoot::open(plan->destination_root));
    for (const CopyOutcome& outcome : copy_all(*plan, options))
        EXPECT_EQ(outcome.status, CopyOutcome::Status::copied) << reason_of(outcome.error);
    EXPECT_EQ(read_all(tree / "dst/shared/id_rsa"), "LA CLÉ SECRÈTE D’UN AUTRE");
}
