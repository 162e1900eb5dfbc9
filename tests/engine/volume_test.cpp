// The volume inspection on every platform: the kind table, the decoders of
// the Windows device-query buffers, the description, the same-disk rule and
// volume_info's handling of blank, home-relative and missing paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tessarel_core.hpp"
#include "tessarel_volume.hpp"

using namespace tessarel_core;

namespace {

constexpr std::uint64_t GIB = 1024ULL * 1024 * 1024;

// Writes the value little-endian, byte i taking bits 8i to 8i+7, so 0x100000 becomes 00 00 10 00;
// offset + 4 must lie within the buffer, as nothing here checks it.
void put_u32(std::vector<unsigned char>& buffer, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) buffer[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Copies the raw bytes without any encoding step; passing nul = false leaves the text
// unterminated, so a string can run up to the buffer's end. With nul = true the buffer needs one
// byte past the text.
void put_text(std::vector<unsigned char>& buffer, std::size_t offset, std::string_view text, bool nul = true) {
    std::memcpy(buffer.data() + offset, text.data(), text.size());
    if (nul) buffer[offset + text.size()] = 0;
}

// The count in the first four bytes is written apart from the disk list, so a test can claim more
// or fewer extents than it stores. Each extent is a 24-byte record from offset 8 with the disk
// number first, so record 1 starts at 32. Records that would not fit whole are dropped. Unwritten
// records stay zero and read as disk 0.
std::vector<unsigned char> extents_buffer(std::uint32_t count, const std::vector<std::uint32_t>& disks) {
    std::vector<unsigned char> buffer(DISK_EXTENTS_BUFFER_SIZE, 0);
    put_u32(buffer, 0, count);
    for (std::size_t i = 0; i < disks.size() && 8 + 24 * i + 24 <= buffer.size(); ++i) {
        put_u32(buffer, 8 + 24 * i, disks[i]);
        put_u32(buffer, 8 + 24 * i + 8, 0x100000);     // starting offset, never read
        put_u32(buffer, 8 + 24 * i + 16, 0x40000000);  // length, never read
    }
    return buffer;
}

// The fields sit at fixed offsets: version 0, size 4, vendor offset 12, product offset 16, bus 28.
// Every other byte is zero, so text written later is NUL-terminated by the zeros unless it reaches
// the end. The cases below treat the buffer as 1024 bytes long.
std::vector<unsigned char> descriptor_buffer(std::uint32_t vendor_offset, std::uint32_t product_offset,
                                             std::uint32_t bus) {
    std::vector<unsigned char> buffer(DEVICE_DESCRIPTOR_BUFFER_SIZE, 0);
    put_u32(buffer, 0, 1);  // version
    put_u32(buffer, 4, static_cast<std::uint32_t>(buffer.size()));
    put_u32(buffer, 12, vendor_offset);
    put_u32(buffer, 16, product_offset);
    put_u32(buffer, 28, bus);
    return buffer;
}

// Sets path and root to the same string and leaves label, kind, model and sizes at their defaults,
// which is all the same-disk rule looks at.
VolumeInfo record(std::string root, std::set<std::uint32_t> disks = {}, bool network = false) {
    VolumeInfo info;
    info.path = root;
    info.root = std::move(root);
    info.disks = std::move(disks);
    info.network = network;
    return info;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the previous value, if any, before overwriting, so the destructor can tell "was unset"
    // from "was empty".
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value.c_str());
    }
    // Restores the saved value, or removes the variable when none existed before.
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
    // On Windows, _putenv_s with an empty string removes the variable, so nullptr maps to ""
    // there. Elsewhere unsetenv does the removal.
    void set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value ? value : "");
#else
        if (value) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
#endif
    }
    // Kept as a raw pointer, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// The folder name joins the run's random seed and the current test's name, so tests and concurrent
// runs get separate folders. Leftovers from an earlier run are removed before creation.
struct TempFolder {
    fs::path path;
    TempFolder() {
        path = fs::temp_directory_path() /
               ("tessarel_volume_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Uses the error_code overload, so a failed cleanup cannot throw out of a destructor.
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

}  // namespace

// The bus decides before the drive type in some cases. SD and MMC give "Carte mémoire" for drive
// types 0, 2, 3 and 5, so that check precedes the optical one. USB on type 5 still gives "Lecteur
// CD/DVD". Unknown types such as 42 or -1 fall back to "Disque".
TEST(VolumeKind, FollowsTheDriveTypeAndTheBus) {
    struct Case {
        int drive_type;
        std::optional<std::uint32_t> bus;
        std::string_view kind;
    };
    const Case cases[] = {
        {3, BUS_USB, "Disque externe USB"},
        {2, BUS_USB, "Support amovible (clé USB, carte)"},
        {2, std::nullopt, "Support amovible (clé USB, carte)"},
        {2, 11, "Support amovible (clé USB, carte)"},
        {2, BUS_SD, "Carte mémoire"},
        {3, BUS_MMC, "Carte mémoire"},
        {0, BUS_SD, "Carte mémoire"},
        {5, BUS_SD, "Carte mémoire"},
        {3, 11, "Disque interne"},
        {3, 17, "Disque interne"},
        {3, std::nullopt, "Disque interne"},
        {4, std::nullopt, "Lecteur réseau"},
        {5, 1, "Lecteur CD/DVD"},
        {5, BUS_USB, "Lecteur CD/DVD"},
        {6, std::nullopt, "Disque virtuel en mémoire"},
        {0, std::nullopt, "Disque"},
        {1, 7, "Disque"},
        {42, std::nullopt, "Disque"},
        {-1, std::nullopt, "Disque"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(volume_kind(c.drive_type, c.bus), c.kind)
            << "drive type " << c.drive_type << ", bus " << (c.bus ? std::to_string(*c.bus) : "none");
    }
}

// A second application replaces each field rather than merging. The share's empty disk set and
// model clear the earlier ones, and drive type 4 both sets network and picks the network kind.
TEST(VolumeDetails, AppliedToTheRecord) {
    VolumeDetails details;
    details.label = "Photos";
    details.filesystem = "exFAT";
    details.drive_type = 3;
    details.disks = {2};
    details.bus = BUS_USB;
    details.model = "Example Drive";
    VolumeInfo info = record("E:\\");
    apply_volume_details(info, details);
    EXPECT_EQ(info.label, "Photos");
    EXPECT_EQ(info.filesystem, "exFAT");
    EXPECT_EQ(info.disks, std::set<std::uint32_t>{2});
    EXPECT_EQ(info.model, "Example Drive");
    EXPECT_EQ(info.kind, "Disque externe USB");
    EXPECT_FALSE(info.network);
    EXPECT_EQ(info.root, "E:\\");

    VolumeDetails share;
    share.drive_type = 4;
    share.filesystem = "NTFS";
    apply_volume_details(info, share);
    EXPECT_TRUE(info.network);
    EXPECT_EQ(info.kind, "Lecteur réseau");
    EXPECT_TRUE(info.disks.empty());
    EXPECT_EQ(info.model, "");
}

// Decoded disks form a set, so repeats collapse: 4, 2, 4 gives {2, 4}.
TEST(DiskExtents, DecodesEachDiskOnce) {
    struct Case {
        std::string name;
        std::vector<unsigned char> buffer;
        std::set<std::uint32_t> disks;
    };
    // 32 records end at byte 8 + 24 × 32 = 776. The claimed count of 33 still yields only these
    // 32, so the expectation implies no 33rd record fits in the buffer.
    std::vector<std::uint32_t> thirty_two;
    std::set<std::uint32_t> thirty_two_set;
    for (std::uint32_t i = 0; i < 32; ++i) {
        thirty_two.push_back(100 + i);
        thirty_two_set.insert(100 + i);
    }
    std::vector<unsigned char> claims_too_many = extents_buffer(33, thirty_two);
    // The huge count shows the decoder reads as many records as the buffer holds. Record 0 gives 5
    // and the zeroed records give 0, hence {0, 5}. "count only" claims one extent with no record
    // bytes and yields nothing.
    const std::vector<Case> cases = {
        {"one extent", extents_buffer(1, {0}), {0}},
        {"no extent", extents_buffer(0, {}), {}},
        {"spanned volume", extents_buffer(2, {0, 1}), {0, 1}},
        {"a disk met twice", extents_buffer(3, {4, 2, 4}), {2, 4}},
        {"large disk number", extents_buffer(1, {0xFFFFFFFFu}), {0xFFFFFFFFu}},
        {"32 extents", extents_buffer(32, thirty_two), thirty_two_set},
        {"count beyond the buffer", claims_too_many, thirty_two_set},
        {"huge count", extents_buffer(0xFFFFFFFFu, {5}), {0, 5}},
        {"count only", {1, 0, 0, 0}, {}},
        {"empty buffer", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_disk_extents(c.buffer), c.disks) << c.name;
    // Only the listed count is read, not what lies beyond it.
    EXPECT_EQ(decode_disk_extents(extents_buffer(2, {7, 8, 9})), (std::set<std::uint32_t>{7, 8}));
}

// Every case below uses bus 17, so the loop can check the bus alongside the model.
TEST(DeviceDescriptor, ReadsVendorProductAndBus) {
    struct Case {
        std::string name;
        std::vector<unsigned char> buffer;
        std::string model;
    };
    std::vector<Case> cases;

    // Vendor and product are each trimmed and joined by one space: "Samsung " and "  SSD 970 EVO
    // " become "Samsung SSD 970 EVO".
    auto both = descriptor_buffer(100, 120, 17);
    put_text(both, 100, "Samsung ");
    put_text(both, 120, "  SSD 970 EVO  ");
    cases.push_back({"vendor and product", both, "Samsung SSD 970 EVO"});

    auto product_only = descriptor_buffer(0, 120, 17);
    put_text(product_only, 120, "Example SSD");
    put_text(product_only, 1, "garbage");  // never read: offset 0 means no vendor
    cases.push_back({"vendor offset 0", product_only, "Example SSD"});

    auto vendor_only = descriptor_buffer(100, 0, 17);
    put_text(vendor_only, 100, "Kingston");
    cases.push_back({"product offset 0", vendor_only, "Kingston"});

    cases.push_back({"both offsets 0", descriptor_buffer(0, 0, 17), ""});

    // Offset 1024 is one past the last byte and 5000 lies far beyond it; both are ignored rather
    // than read.
    auto past_end = descriptor_buffer(1024, 5000, 17);
    cases.push_back({"offsets past the buffer", past_end, ""});

    // A one-byte string on the final byte, with no room for a NUL, still decodes as "X".
    auto last_byte = descriptor_buffer(1023, 0, 17);
    last_byte[1023] = 'X';
    cases.push_back({"offset on the last byte", last_byte, "X"});

    auto no_nul = descriptor_buffer(0, 1014, 17);
    put_text(no_nul, 1014, "ABCDEFGHIJ", false);
    cases.push_back({"no NUL before the end", no_nul, "ABCDEFGHIJ"});

    // Bytes above 127 are dropped before trimming: "\xC3\x89cho" becomes "cho", and "Dis\xFFque
    // \x80" becomes "Disque " and then "Disque".
    auto high_bytes = descriptor_buffer(100, 120, 17);
    put_text(high_bytes, 100,
             "\xC3\x89"
             "cho");
    put_text(high_bytes, 120,
             "Dis\xFF"
             "que \x80");
    cases.push_back({"bytes above 127", high_bytes, "cho Disque"});

    // A vendor that trims to empty adds no leading separator.
    auto blank_vendor = descriptor_buffer(100, 120, 17);
    put_text(blank_vendor, 100, "        ");
    put_text(blank_vendor, 120, "Example SSD");
    cases.push_back({"blank vendor", blank_vendor, "Example SSD"});

    for (const auto& c : cases) {
        const DeviceDescriptor decoded = decode_device_descriptor(c.buffer);
        EXPECT_EQ(decoded.model, c.model) << c.name;
        EXPECT_EQ(decoded.bus, 17u) << c.name;
    }

    auto usb = descriptor_buffer(0, 0, BUS_USB);
    EXPECT_EQ(decode_device_descriptor(usb).bus, BUS_USB);
    // A 20-byte buffer ends before the bus field at bytes 28 to 31, so no bus is reported.
    EXPECT_EQ(decode_device_descriptor(std::vector<unsigned char>(20, 0)).bus, std::nullopt);
}

// Parts are joined by " — " and empty ones are skipped. The label is wrapped in « », and the model
// follows the kind in parentheses. Sizes use binary units with a decimal comma: 476 GiB shows as
// "476,00 Go".
TEST(DescribeVolume, WritesTheOneLineText) {
    EXPECT_EQ(describe_volume(std::nullopt), "Disque : informations indisponibles.");

    VolumeInfo system;
    system.path = "C:\\Users\\anna";
    system.root = "C:\\";
    system.label = "Windows";
    system.kind = "Disque interne";
    system.model = "Generic SSD 512";
    system.filesystem = "NTFS";
    system.total = 476 * GIB;
    system.free = 120 * GIB;
    EXPECT_EQ(describe_volume(system),
              "Disque : C: — « Windows » — Disque interne (Generic SSD 512) — NTFS — 476,00 Go, dont 120,00 Go libres");

    VolumeInfo posix;
    posix.path = "/home/anna";
    posix.root = "/";
    posix.total = 476 * GIB;
    posix.free = 120 * GIB;
    EXPECT_EQ(describe_volume(posix), "Disque : / — 476,00 Go, dont 120,00 Go libres");

    VolumeInfo no_model = system;
    no_model.model.clear();
    no_model.label.clear();
    EXPECT_EQ(describe_volume(no_model), "Disque : C: — Disque interne — NTFS — 476,00 Go, dont 120,00 Go libres");

    // Trailing backslashes are stripped from the root, so "D:\Montages\Photos\\" shows without
    // them. 1536 bytes is 1,50 Ko, and zero shows in plain bytes as "0,00 o".
    VolumeInfo mount_folder = no_model;
    mount_folder.root = "D:\\Montages\\Photos\\\\";
    mount_folder.kind.clear();
    mount_folder.filesystem.clear();
    mount_folder.total = 1536;
    mount_folder.free = 0;
    EXPECT_EQ(describe_volume(mount_folder), "Disque : D:\\Montages\\Photos — 1,50 Ko, dont 0,00 o libres");

    // A root made only of backslashes is kept whole rather than stripped to nothing.
    VolumeInfo only_backslashes = mount_folder;
    only_backslashes.root = "\\\\";
    EXPECT_EQ(describe_volume(only_backslashes), "Disque : \\\\ — 1,50 Ko, dont 0,00 o libres");

    // With no root, the label leads the line.
    VolumeInfo empty_root = mount_folder;
    empty_root.root.clear();
    empty_root.label = "Sauvegardes";
    EXPECT_EQ(describe_volume(empty_root), "Disque : « Sauvegardes » — 1,50 Ko, dont 0,00 o libres");

    // A kind of only spaces counts as empty and is left out.
    VolumeInfo blank_kind = mount_folder;
    blank_kind.kind = "   ";
    EXPECT_EQ(describe_volume(blank_kind), "Disque : D:\\Montages\\Photos — 1,50 Ko, dont 0,00 o libres");
}

// Each case runs in both orders, so the rule must be symmetric. A missing record or a network
// volume on either side gives false, even for the same root. Roots equal up to letter case,
// including accented letters, count as one disk without any disk numbers. Otherwise the sets must
// share a number, and two empty sets share none.
TEST(SamePhysicalDisk, FollowsRootsDisksAndNetwork) {
    struct Case {
        std::string name;
        std::optional<VolumeInfo> first, second;
        bool same;
    };
    const std::vector<Case> cases = {
        {"no first record", std::nullopt, record("C:\\"), false},
        {"no records", std::nullopt, std::nullopt, false},
        {"one volume", record("C:\\", {0}), record("C:\\", {0}), true},
        {"roots differ in letter case", record("c:\\"), record("C:\\"), true},
        {"accented roots differ in case", record("D:\\Été\\"), record("d:\\été\\"), true},
        {"two partitions of one disk", record("C:\\", {0}), record("D:\\", {0}), true},
        {"spanned volume and one of its disks", record("E:\\", {0, 1}), record("F:\\", {1}), true},
        {"different disks", record("C:\\", {0}), record("E:\\", {1}), false},
        {"empty disk set on one side", record("C:\\", {0}), record("E:\\"), false},
        {"empty disk sets on both sides", record("/media/a"), record("/media/b"), false},
        {"network share and itself", record("\\\\nas\\photos\\", {}, true), record("\\\\nas\\photos\\", {}, true),
         false},
        {"network with a shared disk number", record("Z:\\", {0}, true), record("C:\\", {0}), false},
        {"same root, second is network", record("C:\\", {0}), record("C:\\", {0}, true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_physical_disk(c.first, c.second), c.same) << c.name;
        EXPECT_EQ(same_physical_disk(c.second, c.first), c.same) << c.name << " (swapped)";
    }
}

TEST(VolumeInfo, BlankPathGivesNoValue) {
    // Whitespace-only paths count as blank, not just the empty string.
    for (const char* blank : {"", " ", "   ", "\t \n"}) {
        EXPECT_FALSE(volume_info(fs::path(blank)).has_value()) << '"' << blank << '"';
    }
}

TEST(VolumeInfo, MissingFolderInspectsItsNearestExistingAncestor) {
    TempFolder temp;
    // Only temp.path exists, so the lookup climbs three missing levels. The reported path is that
    // ancestor, not the one asked for.
    const auto info = volume_info(temp.path / "not" / "yet" / "there");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, disp(temp.path));
    EXPECT_GT(info->total, 0u);
    EXPECT_LE(info->free, info->total);
    EXPECT_FALSE(info->root.empty());

    // Querying the existing folder directly must land on the same root and the same disk.
    const auto same = volume_info(temp.path);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->root, info->root);
    EXPECT_TRUE(same_physical_disk(info, same));
}

TEST(VolumeInfo, ExpandsTheHomeFolder) {
    TempFolder temp;
    fs::create_directories(temp.path / "Documents");
    // Home comes from USERPROFILE on Windows and HOME elsewhere. The guard restores the old value
    // when the test ends.
    ScopedEnv home(IS_WINDOWS ? "USERPROFILE" : "HOME", temp.path.string());

    // The last component does not exist, so the existing Documents folder is what gets reported.
    const auto documents = volume_info("~/Documents/Sauvegarde 2024");
    ASSERT_TRUE(documents.has_value());
    EXPECT_EQ(documents->path, disp(temp.path / "Documents"));

    const auto home_itself = volume_info("~");
    ASSERT_TRUE(home_itself.has_value());
    EXPECT_EQ(home_itself->path, disp(temp.path));
}

TEST(VolumeInfo, FreeSpaceIsWhatTheDiskUsageQueryReports) {
    TempFolder temp;
    const auto info = volume_info(temp.path);
    ASSERT_TRUE(info.has_value());
    // Queried after volume_info; capacity is fixed for the volume, so it is compared exactly.
    const fs::space_info space = fs::space(temp.path);
    EXPECT_EQ(info->total, space.capacity);
    // Free space moves while other programs write; the figure must be the
    // unprivileged one outside Windows, which never exceeds the raw free count.
    if (!IS_WINDOWS) {
        EXPECT_LE(info->free, space.free);
    }
}
