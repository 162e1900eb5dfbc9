// Power cuts on a real file system: a loop-mounted ext4 (data=writeback) or
// XFS image is shut down without flushing its log, as the file systems' own
// test suites simulate a power cut, then mounted again. What the copies
// reported as copied, and a file written by write_file_durably, must be
// there whole; every other file holds its old or its new bytes, never a mix.
// Needs root, loop devices and the formatting tools; skips otherwise.
#include "copy_fixture.hpp"

#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tessarel_core;
using namespace copy_fixture;
namespace fault = tessarel_core::detail::fault;

namespace {

// The shut-down request of XFS (XFS_IOC_GOINGDOWN), which ext4 answers under
// the same number (EXT4_IOC_SHUTDOWN), and its flag that drops the log's
// unwritten part, as a power cut does.
const unsigned long GOING_DOWN = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t GOING_DOWN_NO_LOG_FLUSH = 0x2;

struct Kind {
    const char* name;
    const char* format;         // run with the image's path
    const char* mount_options;  // of `mount -o`
    const char* image_size;     // of `truncate -s`
};

const Kind KINDS[] = {
    {"ext4", "mkfs.ext4 -q -F", "loop,data=writeback", "64M"},
    {"xfs", "mkfs.xfs -q -f", "loop", "320M"},
};

bool kernel_knows(const std::string& filesystem) {
    std::ifstream table("/proc/filesystems");
    for (std::string line; std::getline(table, line);) {
        if (line.substr(line.find_last_of(" \t") + 1) == filesystem) return true;
    }
    return false;
}

// An image of `kind` formatted and mounted on a fresh folder; cut() shuts
// it down as a power cut would, remount() mounts it again from its image.
class CutVolume {
public:
    explicit CutVolume(const Kind& kind) : kind_(kind) {
        if (::geteuid() != 0) {
            why_ = "mounting a loop image needs root";
            return;
        }
        if (!kernel_knows(kind.name)) {
            why_ = std::string("this kernel cannot mount ") + kind.name;
            return;
        }
        image_ = temp_ / "disque.img";
        point_ = temp_ / "disque";
        fs::create_directories(point_);
        const std::string make = std::string("truncate -s ") + kind.image_size + " '" + image_.string() + "' && " +
                                 kind.format + " '" + image_.string() + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = "could not run: " + make + " (the formatting tool is missing?)";
            return;
        }
        if (!mount()) why_ = std::string("could not mount the image (needs loop devices): ") + kind.name;
    }
    ~CutVolume() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    const std::string& why() const { return why_; }
    bool ok() const { return why_.empty(); }
    const fs::path& path() const { return point_; }

    // Everything so far on the device, as before the run.
    void settle() const { ::sync(); }

    // The power cut: false when the file system refused it.
    bool cut() const {
        const int fd = ::open(point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        std::uint32_t flags = GOING_DOWN_NO_LOG_FLUSH;
        const bool done = ::ioctl(fd, GOING_DOWN, &flags) == 0;
        ::close(fd);
        return done;
    }

    // Unmounts the cut file system and mounts it again, which replays the
    // part of its log that reached the device.
    bool remount() {
        if (mounted_ && ::umount2(point_.c_str(), 0) != 0) return false;
        mounted_ = false;
        return mount();
    }

private:
    bool mount() {
        const std::string attach = std::string("mount -o ") + kind_.mount_options + " '" + image_.string() + "' '" +
                                   point_.string() + "' >/dev/null 2>&1";
        mounted_ = std::system(attach.c_str()) == 0;
        return mounted_;
    }

    Kind kind_;
    TempFolder temp_;
    fs::path image_, point_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace

TEST(PowerCut, EveryFileReportedCopiedSurvivesACut) {
    // 300 files over old copies in three folders, in batches of 128; the
    // power is cut as the first outcome, or one in the second batch, comes.
    for (const Kind& kind : KINDS) {
        for (const std::size_t cut_at : {std::size_t{1}, std::size_t{150}}) {
            SCOPED_TRACE(std::string(kind.name) + ", cut at outcome " + std::to_string(cut_at));
            CutVolume volume(kind);
            if (!volume.ok()) {
                std::cout << "[  SKIPPED ] " << kind.name << ": " << volume.why() << "\n";
                continue;
            }
            TempFolder sources;
            std::vector<CopyTask> items;
            std::vector<std::string> old_bytes, new_bytes;
            for (std::size_t i = 0; i < 300; ++i) {
                const std::string name = "f" + std::to_string(i);
                const fs::path destination = volume.path() / ("d" + std::to_string(i % 3)) / name;
                new_bytes.push_back(pattern_bytes(3000 + i, static_cast<unsigned>(i + 1)));
                old_bytes.push_back(pattern_bytes(2000 + i, static_cast<unsigned>(i + 500)));
                write_file(sources / name, new_bytes.back());
                fs::create_directories(destination.parent_path());
                write_file(destination, old_bytes.back());
                items.push_back({sources / name, destination, static_cast<std::int64_t>(new_bytes.back().size())});
            }
            volume.settle();

            std::vector<bool> reported_copied(items.size(), false);
            std::size_t outcomes = 0;
            bool cut = false;
            BatchOptions options;
            options.max_files = 128;
            batch_copy(items, [&](const CopyOutcome& outcome) {
                if (++outcomes == cut_at) cut = volume.cut();
                if (outcome.status == CopyOutcome::Status::copied) reported_copied[outcome.index] = true;
                return true;
            }, {}, nullptr, options);
            ASSERT_TRUE(cut) << "the file system refused the shut-down request";
            ASSERT_TRUE(volume.remount());

            std::size_t copied = 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                const std::string now = read_file(items[i].destination);
                if (reported_copied[i]) {
                    ++copied;
                    EXPECT_EQ(now, new_bytes[i]) << "file " << i << " was reported copied before the cut";
                } else {
                    EXPECT_TRUE(now == old_bytes[i] || now == new_bytes[i]) << "file " << i << " is torn";
                }
            }
            EXPECT_GE(copied, cut_at) << "the outcomes up to the cut were copies";
        }
    }
}

TEST(PowerCut, AFileWrittenDurablyIsWholeOrAbsent) {
    // The cut comes just before one step of the writing (the seam's
    // observer), or right after it returned: the file is then whole, or
    // absent with at most a leftover temporary file the next run deletes.
    struct Step {
        const char* name;
        std::optional<fault::Op> op;  // no value: after the call returned
    };
    const Step steps[] = {
        {"before the write", fault::Op::write},
        {"before the file is forced to disk", fault::Op::fsync},
        {"before the rename", fault::Op::rename},
        {"before the folder is forced to disk", fault::Op::sync_folder},
        {"after the call returned", std::nullopt},
    };
    const std::string text = pattern_bytes(20000, 7);
    for (const Kind& kind : KINDS) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(kind.name) + ", cut " + step.name);
            CutVolume volume(kind);
            if (!volume.ok()) {
                std::cout << "[  SKIPPED ] " << kind.name << ": " << volume.why() << "\n";
                break;
            }
            const fs::path file = volume.path() / "Rapport_Tessarel_2026-03-14_09-05-07.txt";
            volume.settle();
            bool cut = false;
            {
                FaultScope faults;
                fault::set_observer([&](fault::Op op, int) {
                    if (step.op && op == *step.op && !cut) cut = volume.cut();
                });
                try {
                    write_file_durably(file, text);
                } catch (const fs::filesystem_error&) {
                    EXPECT_TRUE(step.op.has_value()) << "the write failed without a cut";
                }
            }
            if (!step.op) {
                cut = volume.cut();
            }
            ASSERT_TRUE(cut) << "the file system refused the shut-down request";
            ASSERT_TRUE(volume.remount());
            if (!step.op) {
                EXPECT_EQ(read_file(file), text) << "the call returned: the file must be there whole";
            } else if (fs::exists(file)) {
                EXPECT_EQ(read_file(file), text) << "torn";
            }
            for (const auto& entry : fs::directory_iterator(volume.path())) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(entry.path() == file || name == "lost+found" || is_temp_file(name)) << name;
            }
        }
    }
}
