// The Linux volume reader: on fixture trees of /proc, /sys and /dev built
// here the way the kernel and udev lay them out, and on this machine with a
// tmpfs and a FAT image on a loop device mounted for the test (needs root).
#ifdef __linux__

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tessarel_core.hpp"
#include "tessarel_volume.hpp"

using namespace tessarel_core;

namespace {

// Packs a device number as major << 20 | minor, the layout decoded again when printing disks
// below; disk(8, 16) is 8 388 608 + 16 = 8 388 624.
std::uint32_t disk(unsigned major, unsigned minor) { return major << 20 | minor; }

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

struct TempFolder {
    fs::path path;
    TempFolder() {
        // The process id and the test name keep parallel runs and separate tests in separate
        // folders. The remove_all first clears anything left from an earlier run under the same
        // name.
        path = fs::temp_directory_path() / ("tessarel_volume_linux_" + std::to_string(getpid()) + "_" + test_name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// A FAT boot sector with the given geometry (little-endian BIOS parameter block).
std::vector<unsigned char> fat_boot_sector(unsigned sectors_per_cluster, unsigned root_entries, std::uint32_t total,
                                           std::uint32_t fat_size, bool fat32_layout) {
    // Fills only the fields the FAT type depends on. Bytes per sector go at 11 (512), sectors per
    // cluster at 13, and reserved sectors at 14 (32 for the FAT32 layout, else 1). The FAT count
    // goes at 16 (2), root entries at 17, the total at 19 (16-bit) or 32 (32-bit), the FAT size at
    // 22 (16-bit) or 36 (FAT32), and the signature at 510.
    std::vector<unsigned char> s(512, 0);
    const auto u16 = [&](std::size_t at, unsigned v) {
        s[at] = static_cast<unsigned char>(v);
        s[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    const auto u32 = [&](std::size_t at, std::uint32_t v) {
        u16(at, v & 0xFFFF);
        u16(at + 2, v >> 16);
    };
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    std::memcpy(&s[3], "mkfs.fat", 8);
    u16(11, 512);
    s[13] = static_cast<unsigned char>(sectors_per_cluster);
    u16(14, fat32_layout ? 32 : 1);
    s[16] = 2;
    u16(17, root_entries);
    // A 16-bit total field can hold at most 65535, so larger totals and every FAT32 layout use the
    // 32-bit field at offset 32, leaving 19 at zero.
    if (total < 65536 && !fat32_layout) {
        u16(19, total);
    } else {
        u32(32, total);
    }
    s[21] = 0xF8;
    if (fat32_layout) {
        u32(36, fat_size);
    } else {
        u16(22, fat_size);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// A tree laid out as /proc, /sys and /dev are, with relative links as the
// kernel and udev make them, so that resolving them stays inside the tree.
class SystemTree {
public:
    explicit SystemTree(fs::path root) : root_(std::move(root)) {}
    const fs::path& root() const { return root_; }

    // Writes content in binary mode, creating any missing parent folders; an empty view makes an
    // empty file, as the /dev nodes do.
    void file(const std::string& relative, std::string_view content) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    void file(const std::string& relative, const std::vector<unsigned char>& bytes) {
        file(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // A relative link at `relative` to the tree path `target`.
    void link(const std::string& relative, const std::string& target) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        // For link("sys/dev/block/8:0", "sys/" + SDA) the target becomes
        // "../../devices/…/block/sda", relative to the link's own folder.
        fs::create_symlink((root_ / target).lexically_relative(path.parent_path()), path);
    }
    // A block device at sys/<device>, with its number and the links that name it.
    void block(const std::string& device, const std::string& number, const std::string& removable = "0") {
        // The last path component names the device, so "…/block/sda/sda1" yields "sda1" for
        // /sys/class/block and /dev.
        const std::string name = fs::path(device).filename().string();
        file("sys/" + device + "/dev", number + "\n");
        file("sys/" + device + "/removable", removable + "\n");
        link("sys/dev/block/" + number, "sys/" + device);
        link("sys/class/block/" + name, "sys/" + device);
        file("dev/" + name, "");
    }
    // A partition is a block device nested in its disk's sysfs folder, with a "partition" file;
    // the reader can climb from it to the disk.
    void partition(const std::string& disk_device, const std::string& name, const std::string& number) {
        block(disk_device + "/" + name, number);
        file("sys/" + disk_device + "/" + name + "/partition", "1\n");
    }
    // The link sits in the holder's slaves folder under the slave's short name, as device-mapper
    // volumes list the devices they are built on.
    void slave(const std::string& holder_device, const std::string& slave_device) {
        link("sys/" + holder_device + "/slaves/" + fs::path(slave_device).filename().string(), "sys/" + slave_device);
    }
    // Attributes go under the disk's "device" folder with a trailing newline, as sysfs prints
    // them; some values carry padding spaces on purpose.
    void device_attribute(const std::string& disk_device, const std::string& name, const std::string& value) {
        file("sys/" + disk_device + "/device/" + name, value + "\n");
    }
    // The label is given escaped, as udev names it in /dev/disk/by-label, and links to the device
    // node.
    void label(const std::string& escaped, const std::string& device_name) {
        link("dev/disk/by-label/" + escaped, "dev/" + device_name);
    }

private:
    fs::path root_;
};

const std::string SDA = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
const std::string SDB = "devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdb";
const std::string NVME = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
const std::string DM0 = "devices/virtual/block/dm-0";
const std::string SDC = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdc";
const std::string SDD = "devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sdd";
const std::string MMC = "devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
const std::string SR0 = "devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sr0";
const std::string LOOP0 = "devices/virtual/block/loop0";

// One machine: a SATA system disk, LVM across a second SATA disk and an NVMe
// drive, btrfs, a USB stick, a USB hard disk, an SD card, a DVD, a loop image,
// NFS, sshfs, tmpfs and an overlay.
void build_machine(SystemTree& tree) {
    // System disk 8:0 with two partitions; its vendor is the padded "ATA", and the expectations
    // show it is left out of the model text.
    tree.block(SDA, "8:0");
    tree.device_attribute(SDA, "vendor", "ATA     ");
    tree.device_attribute(SDA, "model", "Samsung SSD 860 EVO 500GB");
    tree.device_attribute(SDA, "type", "0");
    tree.partition(SDA, "sda1", "8:1");
    tree.partition(SDA, "sda2", "8:2");
    tree.label(
        "Donn\xC3\xA9"
        "es\\x20perso",
        "sda2");
    tree.label("SYSTEME", "sda1");

    tree.block(SDB, "8:16");
    tree.device_attribute(SDB, "vendor", "ATA");
    tree.device_attribute(SDB, "model", "WDC WD40EFRX");
    tree.partition(SDB, "sdb1", "8:17");
    tree.partition(SDB, "sdb2", "8:18");

    tree.block(NVME, "259:0");
    tree.device_attribute(NVME, "model", "Example NVMe 1TB    ");
    tree.partition(NVME, "nvme0n1p2", "259:2");
    tree.partition(NVME, "nvme0n1p3", "259:3");

    // dm-0 is built on sdb1 and nvme0n1p3, so the xfs volume on it must report both disks 8:16 and
    // 259:0.
    tree.block(DM0, "253:0");
    tree.slave(DM0, SDB + "/sdb1");
    tree.slave(DM0, NVME + "/nvme0n1p3");
    tree.link("dev/mapper/vg-data", "dev/dm-0");
    tree.label("donnees", "dm-0");

    tree.block(SDC, "8:32", "1");
    tree.device_attribute(SDC, "vendor", "SanDisk ");
    tree.device_attribute(SDC, "model", "Cruzer Blade    ");
    tree.partition(SDC, "sdc1", "8:33");
    tree.label("CLE\\x20USB", "sdc1");
    // FAT16: (200000 - 1 - 2 x 200 - 32) / 4 = 49891 clusters.
    tree.file("dev/sdc1", fat_boot_sector(4, 512, 200000, 200, false));

    // Not marked removable, yet under a USB path: the expectations call it an external USB disk,
    // unlike the removable stick above.
    tree.block(SDD, "8:48");
    tree.device_attribute(SDD, "vendor", "WD");
    tree.device_attribute(SDD, "model", "Elements 25A2");
    tree.partition(SDD, "sdd1", "8:49");

    tree.block(MMC, "179:0");
    tree.device_attribute(MMC, "type", "SD");
    tree.device_attribute(MMC, "name", "SC32G");
    tree.partition(MMC, "mmcblk0p1", "179:1");
    fs::remove(tree.root() / "dev/mmcblk0p1");  // no readable node: the FAT type stays unknown

    // SCSI type 5 is a CD/DVD drive; removable "1" as well.
    tree.block(SR0, "11:0", "1");
    tree.device_attribute(SR0, "type", "5");
    tree.device_attribute(SR0, "vendor", "HL-DT-ST");
    tree.device_attribute(SR0, "model", "DVDRAM GH24NSD1");

    tree.block(LOOP0, "7:0");
    // The loop device's backing file lies under /home, which is on sda2. So the image mount is
    // expected to report disk 8:0.
    tree.file("sys/" + LOOP0 + "/loop/backing_file", "/home/anna/disque.img\n");

    // Fields follow mountinfo: id, parent id, major:minor, root within the file system, mount
    // point, options, then after " - " the type, source and super options. "\040" encodes a space,
    // and btrfs shows an anonymous 0: number, so its disk must come from the source
    // /dev/nvme0n1p2.
    tree.file("proc/self/mountinfo",
              "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
              "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
              "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
              "28 27 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
              "29 27 253:0 / /srv/data rw,relatime shared:3 - xfs /dev/mapper/vg-data rw\n"
              "30 27 8:18 / /srv/scratch rw,relatime shared:4 - ext4 /dev/sdb2 rw\n"
              "31 27 0:33 /@var /var rw,relatime shared:5 - btrfs /dev/nvme0n1p2 rw,subvol=/@var\n"
              "32 27 0:30 / /tmp rw,nosuid,nodev shared:6 - tmpfs tmpfs rw,size=8g\n"
              "40 27 8:33 / /media/anna/CLE\\040USB rw,nosuid,nodev shared:7 - vfat /dev/sdc1 rw,fmask=0022\n"
              "41 27 8:49 / /media/anna/Archives rw,nosuid,nodev shared:8 - exfat /dev/sdd1 rw\n"
              "42 27 179:1 / /media/anna/SD rw,nosuid,nodev shared:9 - vfat /dev/mmcblk0p1 rw\n"
              "43 27 11:0 / /media/anna/DVD ro,nosuid,nodev shared:10 - iso9660 /dev/sr0 ro\n"
              "44 27 7:0 / /mnt/image rw,relatime shared:11 - ext4 /dev/loop0 rw\n"
              "45 27 0:50 / /mnt/nas rw,relatime shared:12 - nfs4 nas.local:/export/photos rw,vers=4.2\n"
              "46 27 0:51 / /mnt/ssh rw,nosuid,nodev shared:13 - fuse.sshfs anna@serveur:/srv rw,user_id=1000\n"
              "47 27 0:60 / /var/lib/docker/overlay2/abc/merged rw,relatime - overlay overlay rw,lowerdir=/x\n"
              "48 27 0:61 / /mnt/partage rw,relatime - cifs //nas/partage rw,vers=3.1.1\n");
}

// One expected result per folder, compared field by field with what linux_volume_details returns.
struct Expected {
    std::string folder, root, filesystem, kind;
    bool network;
    std::set<std::uint32_t> disks;
    std::string model, label;
};

}  // namespace

TEST(LinuxVolumeReader, ReadsEachKindOfMountFromFixtures) {
    TempFolder temp;
    SystemTree tree(temp.path);
    build_machine(tree);
    const std::string SSD = "Samsung SSD 860 EVO 500GB";
    // "/homework" must resolve to "/", not "/home", so the mount match works on whole path
    // components. Labels arrive unescaped ("\x20" becomes a space), trailing spaces are trimmed
    // from models, and vendor and model are joined except for "ATA". The SD card reads as FAT32
    // because its node was removed and no boot sector could be read.
    const std::vector<Expected> cases = {
        {"/etc", "/", "ext4", "Disque interne", false, {disk(8, 0)}, SSD, "SYSTEME"},
        {"/home/anna/Photos", "/home", "ext4", "Disque interne", false, {disk(8, 0)}, SSD, "Données perso"},
        {"/home", "/home", "ext4", "Disque interne", false, {disk(8, 0)}, SSD, "Données perso"},
        {"/homework", "/", "ext4", "Disque interne", false, {disk(8, 0)}, SSD, "SYSTEME"},
        {"/srv/data/projets",
         "/srv/data",
         "xfs",
         "Disque interne",
         false,
         {disk(8, 16), disk(259, 0)},
         "Example NVMe 1TB",
         "donnees"},
        {"/srv/scratch", "/srv/scratch", "ext4", "Disque interne", false, {disk(8, 16)}, "WDC WD40EFRX", ""},
        {"/var/log", "/var", "btrfs", "Disque interne", false, {disk(259, 0)}, "Example NVMe 1TB", ""},
        {"/media/anna/CLE USB/DCIM",
         "/media/anna/CLE USB",
         "FAT16",
         "Support amovible (clé USB, carte)",
         false,
         {disk(8, 32)},
         "SanDisk Cruzer Blade",
         "CLE USB"},
        {"/media/anna/Archives",
         "/media/anna/Archives",
         "exFAT",
         "Disque externe USB",
         false,
         {disk(8, 48)},
         "WD Elements 25A2",
         ""},
        {"/media/anna/SD/DCIM", "/media/anna/SD", "FAT32", "Carte mémoire", false, {disk(179, 0)}, "SC32G", ""},
        {"/media/anna/DVD",
         "/media/anna/DVD",
         "iso9660",
         "Lecteur CD/DVD",
         false,
         {disk(11, 0)},
         "HL-DT-ST DVDRAM GH24NSD1",
         ""},
        {"/mnt/image/a", "/mnt/image", "ext4", "Disque interne", false, {disk(8, 0)}, SSD, ""},
        {"/mnt/nas/2024", "/mnt/nas", "nfs4", "Lecteur réseau", true, {}, "", ""},
        {"/mnt/ssh", "/mnt/ssh", "fuse.sshfs", "Lecteur réseau", true, {}, "", ""},
        {"/mnt/partage/x", "/mnt/partage", "cifs", "Lecteur réseau", true, {}, "", ""},
        {"/tmp/build", "/tmp", "tmpfs", "Disque virtuel en mémoire", false, {}, "", ""},
        {"/var/lib/docker/overlay2/abc/merged/etc",
         "/var/lib/docker/overlay2/abc/merged",
         "overlay",
         "Disque",
         false,
         {},
         "",
         ""},
    };
    for (const auto& c : cases) {
        // The second argument roots /proc, /sys and /dev in the fixture tree instead of the
        // running system.
        const auto details = linux_volume_details(c.folder, tree.root());
        ASSERT_TRUE(details.has_value()) << c.folder;
        EXPECT_EQ(details->root, c.root) << c.folder;
        EXPECT_EQ(details->filesystem, c.filesystem) << c.folder;
        EXPECT_EQ(details->kind, c.kind) << c.folder;
        EXPECT_EQ(details->network, c.network) << c.folder;
        EXPECT_EQ(details->disks, c.disks) << c.folder;
        EXPECT_EQ(details->model, c.model) << c.folder;
        EXPECT_EQ(details->label, c.label) << c.folder;
    }
}

TEST(LinuxVolumeReader, RecordsTellTheSamePhysicalDisk) {
    TempFolder temp;
    SystemTree tree(temp.path);
    build_machine(tree);
    // Fills only path, root, network and disks; a folder no mount holds gives nullopt to
    // same_physical_disk.
    const auto at = [&](const std::string& folder) -> std::optional<VolumeInfo> {
        const auto details = linux_volume_details(folder, tree.root());
        if (!details) return std::nullopt;
        VolumeInfo info;
        info.path = folder;
        info.root = details->root;
        info.network = details->network;
        info.disks = details->disks;
        return info;
    };
    struct Case {
        std::string first, second;
        bool same;
    };
    // LVM counts as sharing a disk with any partition on any of its slaves: /srv/data and
    // /srv/scratch share 8:16. Network mounts are never the same, even on one mount. Volumes with
    // no disk, such as tmpfs and overlay, match only when both paths share the same root.
    const Case cases[] = {
        {"/etc", "/usr", true},                   // one file system
        {"/etc", "/home/anna", true},             // two partitions of the SATA disk
        {"/srv/data", "/srv/scratch", true},      // LVM volume and another partition of one of its disks
        {"/srv/data", "/var", true},              // LVM volume and the NVMe drive under it
        {"/home", "/srv/data", false},            // different disks
        {"/home", "/media/anna/CLE USB", false},  // the USB stick is a disk of its own
        {"/media/anna/CLE USB", "/media/anna/Archives", false},
        {"/mnt/image", "/home", true},        // the image lives on the system disk
        {"/mnt/nas/a", "/mnt/nas/b", false},  // network: never the same
        {"/tmp", "/", false},                 // memory and the system disk
        {"/tmp/a", "/tmp/b", true},           // one tmpfs
        {"/var/lib/docker/overlay2/abc/merged", "/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_physical_disk(at(c.first), at(c.second)), c.same) << c.first << " and " << c.second;
    }
}

TEST(LinuxVolumeReader, ChoosesTheMountThatHidesTheOthers) {
    TempFolder temp;
    SystemTree tree(temp.path);
    build_machine(tree);
    // Replaces the table: 51 is stacked on 50 at the same point, and the NFS point escapes a space
    // as \040 and a backslash as \134.
    tree.file("proc/self/mountinfo",
              "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
              "50 27 8:33 / /mnt/point rw - vfat /dev/sdc1 rw\n"
              "51 50 8:49 / /mnt/point rw - exfat /dev/sdd1 rw\n"
              "52 27 0:50 / /mnt/space\\040and\\134back rw - nfs server:/x rw\n");
    // Of two mounts on one point the later is the one seen.
    auto details = linux_volume_details("/mnt/point/a", tree.root());
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->filesystem, "exFAT");
    // The mount id statx reports wins over the path.
    details = linux_volume_details("/mnt/point/a", tree.root(), 50);
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->filesystem, "FAT16");
    // An id the table does not list falls back to the path.
    details = linux_volume_details("/mnt/point/a", tree.root(), 999);
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->filesystem, "exFAT");
    // Escaped mount points are read as their real names.
    details = linux_volume_details("/mnt/space and\\back/x", tree.root());
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->root, "/mnt/space and\\back");
    EXPECT_TRUE(details->network);
    // A trailing separator or a dot does not change the mount.
    details = linux_volume_details("/mnt/point/./b/", tree.root());
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->root, "/mnt/point");
}

TEST(LinuxVolumeReader, MissingOrDamagedTablesLeaveDetailsUnknown) {
    TempFolder temp;
    SystemTree tree(temp.path);
    EXPECT_FALSE(linux_volume_details("/home", tree.root()).has_value());  // no /proc at all

    // The malformed line and the empty last line must be skipped without losing the valid line
    // between them.
    tree.file("proc/self/mountinfo", "garbage line\n27 1 8:1 / /data rw - ext4 /dev/sda1 rw\n\n");
    EXPECT_FALSE(linux_volume_details("/home", tree.root()).has_value());  // no mount holds it

    // A mount whose device /sys does not show keeps its root and file system.
    const auto details = linux_volume_details("/data/x", tree.root());
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->root, "/data");
    EXPECT_EQ(details->filesystem, "ext4");
    EXPECT_EQ(details->kind, "Disque");
    EXPECT_TRUE(details->disks.empty());
    EXPECT_EQ(details->model, "");
    EXPECT_EQ(details->label, "");
}

// Each volume lists the other as its slave, so following slaves would cycle; the reader must stop
// and report no disk.
TEST(LinuxVolumeReader, StopsOnDeviceLoops) {
    TempFolder temp;
    SystemTree tree(temp.path);
    // Two device-mapper volumes naming each other: no real system does this,
    // but the reader must not recurse without end.
    tree.block("devices/virtual/block/dm-1", "253:1");
    tree.block("devices/virtual/block/dm-2", "253:2");
    tree.slave("devices/virtual/block/dm-1", "devices/virtual/block/dm-2");
    tree.slave("devices/virtual/block/dm-2", "devices/virtual/block/dm-1");
    tree.file("proc/self/mountinfo", "27 1 253:1 / / rw - ext4 /dev/dm-1 rw\n");
    const auto details = linux_volume_details("/", tree.root());
    ASSERT_TRUE(details.has_value());
    EXPECT_TRUE(details->disks.empty());
}

// A boot hint that is a FAT type refines vfat; any other hint, such as "NTFS", leaves vfat and
// msdos as FAT32. A plain fuseblk takes its name from the hint, and without one stays "fuseblk".
// Unknown types pass through unchanged.
TEST(LinuxFilesystemName, NamesFileSystemsAsPeopleKnowThem) {
    struct Case {
        std::string_view type, boot, name;
    };
    const Case cases[] = {
        {"vfat", "", "FAT32"},
        {"vfat", "FAT16", "FAT16"},
        {"vfat", "FAT12", "FAT12"},
        {"msdos", "", "FAT32"},
        {"vfat", "NTFS", "FAT32"},
        {"exfat", "", "exFAT"},
        {"ntfs", "", "NTFS"},
        {"ntfs3", "", "NTFS"},
        {"ntfs-3g", "", "NTFS"},
        {"fuseblk.ntfs", "", "NTFS"},
        {"fuseblk.ntfs-3g", "", "NTFS"},
        {"fuse.exfat", "", "exFAT"},
        {"fuse.fusefat", "", "FAT32"},
        {"fuseblk", "NTFS", "NTFS"},
        {"fuseblk", "exFAT", "exFAT"},
        {"fuseblk", "", "fuseblk"},
        {"ext4", "", "ext4"},
        {"btrfs", "", "btrfs"},
        {"xfs", "", "xfs"},
        {"fuse.sshfs", "", "fuse.sshfs"},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_filesystem_name(c.type, c.boot), c.name) << c.type << " " << c.boot;
    // Every FAT name given falls under the 4 GB rule.
    const std::vector<CopyItem> big = {{"a", FAT32_MAX_FILE + 1}};
    EXPECT_EQ(oversized_for_filesystem(linux_filesystem_name("vfat"), big).size(), 1u);
}

TEST(LinuxFilesystemName, ReadsTheBootSector) {
    // 200000 − 1 − 400 − 32 = 199567 data sectors over 4 per cluster gives 49891 clusters, a FAT16
    // count. At 856, 20000 − 1 − 16 − 32 = 19951 over 8 gives 2493, FAT12. At 857, 62500000 − 32 −
    // 122000 over 8 gives 7797246, FAT32.
    EXPECT_EQ(boot_sector_filesystem(fat_boot_sector(4, 512, 200000, 200, false)), "FAT16");
    EXPECT_EQ(boot_sector_filesystem(fat_boot_sector(8, 512, 20000, 8, false)), "FAT12");
    EXPECT_EQ(boot_sector_filesystem(fat_boot_sector(8, 0, 62500000, 61000, true)), "FAT32");
    // The cluster count decides, not the layout: 4084 clusters is FAT12, 4085 FAT16.
    EXPECT_EQ(boot_sector_filesystem(fat_boot_sector(1, 512, 1 + 2 * 12 + 32 + 4084, 12, false)), "FAT12");
    EXPECT_EQ(boot_sector_filesystem(fat_boot_sector(1, 512, 1 + 2 * 12 + 32 + 4085, 12, false)), "FAT16");

    // NTFS and exFAT are told by the 8-byte name at offset 3 alone; the rest of the sector stays
    // zero.
    std::vector<unsigned char> ntfs(512, 0);
    std::memcpy(&ntfs[3], "NTFS    ", 8);
    EXPECT_EQ(boot_sector_filesystem(ntfs), "NTFS");
    std::vector<unsigned char> exfat(512, 0);
    std::memcpy(&exfat[3], "EXFAT   ", 8);
    EXPECT_EQ(boot_sector_filesystem(exfat), "exFAT");

    // A sector without the 0x55AA signature, one with zero sectors per cluster, an all-zero sector
    // and one shorter than 512 bytes all give an empty name.
    auto unsigned_sector = fat_boot_sector(4, 512, 200000, 200, false);
    unsigned_sector[511] = 0;
    EXPECT_EQ(boot_sector_filesystem(unsigned_sector), "");
    auto zero_cluster = fat_boot_sector(0, 512, 200000, 200, false);
    EXPECT_EQ(boot_sector_filesystem(zero_cluster), "");
    EXPECT_EQ(boot_sector_filesystem(std::vector<unsigned char>(512, 0)), "");
    EXPECT_EQ(boot_sector_filesystem(std::vector<unsigned char>(100, 0)), "");
}

// Checks the reader against real boot sectors from mkfs.fat, which must be installed. -C creates
// the image with the given count of 1 KiB blocks, and -s 1 sets one sector per cluster.
TEST(LinuxFilesystemName, ReadsBootSectorsMadeByMkfsFat) {
    TempFolder temp;
    struct Case {
        std::string options, blocks, name;
    };
    const Case cases[] = {
        {"-F 12", "1024", "FAT12"},
        {"-F 16 -s 1", "8192", "FAT16"},
        {"-F 32 -s 1", "40000", "FAT32"},
    };
    for (const auto& c : cases) {
        const fs::path image = temp.path / (c.name + ".img");
        const std::string make =
            "mkfs.fat " + c.options + " -C '" + image.string() + "' " + c.blocks + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0) << "could not run: " << make << " (mkfs.fat comes with dosfstools)";
        std::vector<unsigned char> sector(512);
        // Only the first 512 bytes, the boot sector, are read from each image.
        std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(sector.data()), 512);
        EXPECT_EQ(boot_sector_filesystem(sector), c.name) << c.options;
    }
}

TEST(LinuxFilesystemName, TellsNetworkFileSystems) {
    struct Case {
        std::string_view type, source;
        bool network;
    };
    // For types starting with fuse., the source decides: host:path, a URL or //server is network,
    // a device path or a plain word is not. Known network types are network whatever their source,
    // and ext4 stays local even with a host:path source.
    const Case cases[] = {
        {"nfs", "nas:/export", true},
        {"nfs4", "nas:/", true},
        {"cifs", "//nas/share", true},
        {"smb3", "//nas/share", true},
        {"9p", "hostshare", true},
        {"fuse.sshfs", "a@b:/c", true},
        {"fuse.rclone", "drive:", true},
        {"fuse.unknown", "host:/x", true},
        {"fuse.unknown", "https://x/y", true},
        {"fuse.unknown", "//srv/x", true},
        {"fuse.unknown", "/dev/sdb1", false},
        {"fuse.unknown", "mergerfs", false},
        {"fuseblk", "/dev/sdb1", false},
        {"ext4", "/dev/sda1", false},
        {"tmpfs", "tmpfs", false},
        {"overlay", "overlay", false},
        {"ext4", "server:/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_network_filesystem(c.type, c.source), c.network) << c.type;
}

TEST(LinuxFilesystemName, UnescapesUdevLabels) {
    EXPECT_EQ(unescape_udev_name("CLE\\x20USB"), "CLE USB");
    EXPECT_EQ(unescape_udev_name("a\\x2fb"), "a/b");
    EXPECT_EQ(unescape_udev_name("Donn\xC3\xA9"
                                 "es"),
              "Donn\xC3\xA9"
              "es");
    // "\x5C" becomes a backslash, and the incomplete "\x" at the end is kept, giving backslash,
    // backslash, x. A single hex digit, as at 934, or non-hex characters, as at 935, leave the
    // escape as written.
    EXPECT_EQ(unescape_udev_name("\\x5C\\x"), "\\\\x");
    EXPECT_EQ(unescape_udev_name("trail\\x2"), "trail\\x2");
    EXPECT_EQ(unescape_udev_name("\\xzz"), "\\xzz");
}

// ------------------------------------------------------------ this machine

namespace {

// Mounts a file system for the life of the object; needs root.
class ScopedMount {
public:
    // Only records a failure; the test checks error() and skips nothing on its own. The root hint
    // is added when the effective user is not root.
    ScopedMount(const fs::path& target, const char* source, const char* type, const char* options) : target_(target) {
        if (::mount(source, target.c_str(), type, 0, options) != 0) {
            error_ = std::string("mount ") + type + " on " + target.string() + ": " + std::strerror(errno) +
                     (geteuid() != 0 ? " (this test needs root)" : "");
        }
    }
    ~ScopedMount() {
        // Unmounts only what this object mounted. MNT_DETACH lets the unmount go ahead even if
        // something still holds the mount open.
        if (error_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }

private:
    fs::path target_;
    std::string error_;
};

}  // namespace

// size=1m gives a 1 MiB tmpfs, so total must be exactly 1 048 576 bytes.
TEST(LinuxVolumeOnThisMachine, TmpfsIsNotTheDiskOfTheRoot) {
    TempFolder temp;
    const fs::path point = temp.path / "memoire";
    fs::create_directories(point);
    ScopedMount mount(point, "tessarel_test", "tmpfs", "size=1m");
    ASSERT_EQ(mount.error(), "");

    // The asked path does not exist yet; the reported path shows volume_info steps up to the
    // nearest existing folder, the mount point.
    const auto memory = volume_info(point / "pas encore");
    const auto root = volume_info("/");
    ASSERT_TRUE(memory.has_value());
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(memory->path, point.string());
    // canonical resolves any link in the temporary folder's path, since the reported root comes
    // from the mount table.
    EXPECT_EQ(memory->root, fs::canonical(point).string());
    EXPECT_EQ(memory->filesystem, "tmpfs");
    EXPECT_EQ(memory->kind, "Disque virtuel en mémoire");
    EXPECT_EQ(memory->total, 1024u * 1024u);
    EXPECT_TRUE(memory->disks.empty());
    EXPECT_EQ(root->root, "/");
    EXPECT_FALSE(same_physical_disk(memory, root));
    EXPECT_FALSE(same_physical_disk(root, memory));
    // Sizes are shown in the French style with a decimal comma; an empty 1 MiB tmpfs shows as
    // fully free.
    EXPECT_EQ(describe_volume(memory),
              "Disque : " + memory->root + " — Disque virtuel en mémoire — tmpfs — 1,00 Mo, dont 1,00 Mo libres");
}

TEST(LinuxVolumeOnThisMachine, TwoFoldersUnderTheRootShareItsDisk) {
    const auto root = volume_info("/");
    const auto etc = volume_info("/etc");
    // Goes through a folder that does not exist; it resolves to /etc, the closest one that does,
    // and shares the root's disk.
    const auto missing = volume_info("/etc/tessarel-absent/dossier");
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(etc.has_value());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->path, "/etc");
    EXPECT_EQ(root->root, "/");
    EXPECT_EQ(etc->root, "/");
    EXPECT_FALSE(root->filesystem.empty());
    EXPECT_FALSE(root->kind.empty());
    EXPECT_TRUE(same_physical_disk(root, etc));
    EXPECT_TRUE(same_physical_disk(etc, missing));
    // Prints this machine's description and disks for the log only, as major:minor using the
    // 20-bit split of disk().
    std::cout << "[          ] / : " << describe_volume(root) << " (disks:";
    for (auto number : root->disks) std::cout << ' ' << (number >> 20) << ':' << (number & 0xFFFFF);
    std::cout << ")\n";
}

namespace {

// Each line of /proc/filesystems is an optional "nodev" and a tab before the name. When a line has
// no space or tab, npos + 1 wraps to 0 and the whole line is compared.
bool kernel_knows(const std::string& filesystem) {
    std::ifstream table("/proc/filesystems");
    for (std::string line; std::getline(table, line);) {
        if (line.substr(line.find_last_of(" \t") + 1) == filesystem) return true;
    }
    return false;
}

// Formats an image file with `format`, the image's path and `format_tail`,
// and mounts it on a loop device; the mount goes with the object.
class LoopMount {
public:
    // The shell commands wrap paths in single quotes. A failure in either step is kept in error()
    // and leaves mounted_ false, so nothing is unmounted.
    LoopMount(const fs::path& image, const fs::path& point, const std::string& format,
              const std::string& format_tail = "")
        : point_(point) {
        // format_tail goes after the image path because some tools want arguments there, such as
        // mkfs.fat's block count after -C and the file.
        const std::string make = format + " '" + image.string() + "' " + format_tail + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            error_ = "could not run: " + make;
            return;
        }
        const std::string attach = "mount -o loop '" + image.string() + "' '" + point.string() + "' 2>&1";
        if (std::system(attach.c_str()) != 0) {
            error_ = "could not run: " + attach + " (this test needs root and loop devices)";
            return;
        }
        mounted_ = true;
    }
    ~LoopMount() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }

private:
    fs::path point_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace

TEST(LinuxVolumeOnThisMachine, LoopImageLivesOnTheDiskOfItsFile) {
    TempFolder temp;
    const fs::path image = temp.path / "disque.img";
    const fs::path point = temp.path / "disque";
    fs::create_directories(point);
    // An empty file grown to 8 MiB; -F lets mkfs.ext4 format a regular file without asking.
    std::ofstream(image).close();
    fs::resize_file(image, 8 * 1024 * 1024);
    LoopMount mount(image, point, "mkfs.ext4 -q -F");
    ASSERT_EQ(mount.error(), "");

    const auto disk_image = volume_info(point);
    const auto folder = volume_info(temp.path);
    ASSERT_TRUE(disk_image.has_value());
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(disk_image->root, fs::canonical(point).string());
    EXPECT_EQ(disk_image->filesystem, "ext4");
    EXPECT_NE(disk_image->root, folder->root);
    // The image's bytes live on the disk that holds the image file.
    EXPECT_EQ(disk_image->disks, folder->disks);
    // When the temporary folder shows no disk, as on a tmpfs, the shared-disk check is skipped,
    // since volumes without disks do not match.
    if (!folder->disks.empty()) {
        EXPECT_TRUE(same_physical_disk(disk_image, folder));
    }
}

TEST(LinuxVolumeOnThisMachine, FatImageIsNamedAfterItsFatType) {
    // Skips rather than fails where the kernel has no vfat support.
    if (!kernel_knows("vfat")) GTEST_SKIP() << "this kernel cannot mount vfat";
    TempFolder temp;
    const fs::path image = temp.path / "carte.img";
    const fs::path point = temp.path / "carte";
    fs::create_directories(point);
    // mkfs.fat comes with dosfstools; -C makes the 8 MiB image itself.
    LoopMount mount(image, point, "mkfs.fat -F 16 -s 1 -n SAUVEGARDE -C", "8192");
    ASSERT_EQ(mount.error(), "");

    const auto card = volume_info(point);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->root, fs::canonical(point).string());
    EXPECT_EQ(card->filesystem, "FAT16");  // root may read the boot sector
    const std::vector<CopyItem> big = {{"a", FAT32_MAX_FILE + 1}};
    EXPECT_EQ(oversized_for_filesystem(card->filesystem, big).size(), 1u);
}

#endif
