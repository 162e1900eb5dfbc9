// The volume holding a folder on Linux, from what the kernel publishes: the
// mount table in /proc, the block devices in /sys, the labels in /dev. Reads
// files only and never runs a command, so it works unprivileged and in a
// minimal system; what cannot be read is left unknown.
#include "tessarel_volume.hpp"

#include "volume_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tessarel_core {

namespace {

// Deep enough for a file system on LVM on md on partitions on a loop file.
constexpr int MAX_DEVICE_DEPTH = 16;
constexpr std::string_view MEMORY_KIND = "Disque virtuel en mémoire";
constexpr std::string_view NETWORK_KIND = "Lecteur réseau";

struct MountEntry {
    std::uint64_t id = 0;
    unsigned major = 0, minor = 0;
    std::string mount_point, type, source;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// The whole file, or no value when it cannot be read. Files of /proc and
// /sys report a size of 0 or 4096 whatever they hold, so read to the end.
std::optional<std::string> read_file(const fs::path& path, std::size_t limit = 64 * 1024 * 1024) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text;
    std::array<char, 65536> chunk{};
    while (stream.read(chunk.data(), chunk.size()) || stream.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
        if (text.size() > limit) return std::nullopt;
    }
    if (stream.bad()) return std::nullopt;
    return text;
}

// A one-line sysfs attribute, trimmed; empty when absent.
std::string read_attribute(const fs::path& path) {
    auto text = read_file(path, 65536);
    return text ? trimmed(*text) : std::string();
}

// Mount points and sources in mountinfo escape space, tab, newline and
// backslash as \ooo octal.
std::string unescape_octal(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string result;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            result.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            result.push_back(field[i]);
        }
    }
    return result;
}

std::optional<MountEntry> parse_mount_line(const std::string& line) {
    std::istringstream fields(line);
    std::vector<std::string> parts{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // id parent major:minor root mount-point options [optional…] - type source super-options
    const auto separator = std::find(parts.begin(), parts.end(), "-");
    if (parts.size() < 6 || separator == parts.end() || separator - parts.begin() < 6 || parts.end() - separator < 3) {
        return std::nullopt;
    }
    MountEntry entry;
    try {
        entry.id = std::stoull(parts[0]);
        const auto colon = parts[2].find(':');
        if (colon == std::string::npos) return std::nullopt;
        entry.major = static_cast<unsigned>(std::stoul(parts[2].substr(0, colon)));
        entry.minor = static_cast<unsigned>(std::stoul(parts[2].substr(colon + 1)));
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
    entry.mount_point = unescape_octal(parts[4]);
    entry.type = *(separator + 1);
    entry.source = unescape_octal(*(separator + 2));
    return entry;
}

std::optional<std::vector<MountEntry>> read_mounts(const fs::path& system_root) {
    auto text = read_file(system_root / "proc/self/mountinfo");
    if (!text) return std::nullopt;
    std::vector<MountEntry> mounts;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (auto entry = parse_mount_line(line)) mounts.push_back(std::move(*entry));
    }
    return mounts;
}

bool mount_contains(const std::string& mount_point, const std::string& folder) {
    if (mount_point == "/") return folder.starts_with('/');
    return folder == mount_point ||
           (folder.size() > mount_point.size() && folder.starts_with(mount_point) && folder[mount_point.size()] == '/');
}

// The mount with the given id, else the longest mount point holding folder;
// of two mounts on one point the later hides the earlier.
const MountEntry* find_mount(const std::vector<MountEntry>& mounts, const fs::path& folder,
                             std::optional<std::uint64_t> mount_id) {
    if (mount_id) {
        for (const auto& entry : mounts) {
            if (entry.id == *mount_id) return &entry;
        }
    }
    std::string text = folder.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const MountEntry* best = nullptr;
    for (const auto& entry : mounts) {
        if (mount_contains(entry.mount_point, text) &&
            (!best || entry.mount_point.size() >= best->mount_point.size())) {
            best = &entry;
        }
    }
    return best;
}

// The path inside system_root of an absolute path of that system.
fs::path under_root(const fs::path& system_root, const fs::path& absolute) {
    return system_root / absolute.relative_path();
}

// The sysfs folder of a block device: by its device number, or, for the file
// systems that show an anonymous number (btrfs), by the device named as the
// mount's source.
std::optional<fs::path> block_device_folder(const fs::path& system_root, const MountEntry& mount) {
    std::error_code error;
    const fs::path sys = system_root / "sys";
    if (mount.major != 0) {
        const fs::path by_number =
            sys / "dev/block" / (std::to_string(mount.major) + ":" + std::to_string(mount.minor));
        fs::path folder = fs::canonical(by_number, error);
        if (!error) return folder;
    }
    if (!mount.source.starts_with("/dev/")) return std::nullopt;
    // /dev/mapper/name and /dev/disk/… are links to the kernel's node name.
    fs::path node = under_root(system_root, mount.source);
    std::string name = fs::path(mount.source).filename().string();
    if (fs::is_symlink(node, error)) {
        fs::path target = fs::canonical(node, error);
        if (!error) name = target.filename().string();
    }
    if (name.empty()) return std::nullopt;
    fs::path folder = fs::canonical(sys / "class/block" / name, error);
    if (error) return std::nullopt;
    return folder;
}

// The first 512 bytes of the device node, when this process may read it.
std::vector<unsigned char> read_boot_sector(const fs::path& system_root, const std::string& device_name) {
    std::vector<unsigned char> sector(512);
    const fs::path node = system_root / "dev" / device_name;
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < sector.size()) {
        const ssize_t n = ::read(fd, sector.data() + done, sector.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done < sector.size()) return {};
    return sector;
}

struct Resolver {
    const fs::path& system_root;
    const std::vector<MountEntry>& mounts;
    std::vector<fs::path> disks;  // sysfs folders of whole disks, in the order met

    void collect(const fs::path& device, int depth) {
        std::error_code error;
        if (depth > MAX_DEVICE_DEPTH) return;
        if (fs::exists(device / "partition", error)) {
            collect(device.parent_path(), depth + 1);
            return;
        }
        // Device-mapper (LVM, encryption) and md volumes name what lies under them.
        std::vector<fs::path> slaves;
        for (fs::directory_iterator it(device / "slaves", error), end; !error && it != end; it.increment(error)) {
            fs::path target = fs::canonical(it->path(), error);
            if (!error) slaves.push_back(target);
            error.clear();
        }
        if (!slaves.empty()) {
            std::sort(slaves.begin(), slaves.end(),
                      [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
            for (const auto& slave : slaves) collect(slave, depth + 1);
            return;
        }
        // A loop device lives on the disk that holds its backing file.
        error.clear();
        if (fs::exists(device / "loop/backing_file", error)) {
            std::string backing = read_attribute(device / "loop/backing_file");
            if (backing.ends_with(" (deleted)")) backing.resize(backing.size() - 10);
            if (!backing.empty() && backing.front() == '/') {
                if (const MountEntry* mount = find_mount(mounts, backing, std::nullopt)) {
                    if (auto folder = block_device_folder(system_root, *mount)) collect(*folder, depth + 1);
                }
            }
            return;
        }
        if (std::find(disks.begin(), disks.end(), device) == disks.end()) disks.push_back(device);
    }
};

// major:minor packed as the kernel packs a device number: 12 bits and 20.
std::optional<std::uint32_t> disk_number(const fs::path& disk) {
    const std::string text = read_attribute(disk / "dev");
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    try {
        const unsigned long major = std::stoul(text.substr(0, colon));
        const unsigned long minor = std::stoul(text.substr(colon + 1));
        return static_cast<std::uint32_t>((major & 0xFFF) << 20 | (minor & 0xFFFFF));
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

// A sysfs text cleaned as the Windows descriptor texts are.
std::string device_text(const fs::path& path) {
    const std::string raw = read_attribute(path);
    std::vector<unsigned char> bytes(raw.size() + 1);
    std::copy(raw.begin(), raw.end(), bytes.begin() + 1);
    return descriptor_text_at(bytes, 1);
}

// libata names every SATA disk's vendor "ATA", and virtio gives a numeric
// identifier: neither tells a person anything.
bool is_placeholder_vendor(const std::string& vendor) {
    if (vendor == "ATA") return true;
    return vendor.size() > 2 && vendor.starts_with("0x") && std::all_of(vendor.begin() + 2, vendor.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

std::string disk_model(const fs::path& disk) {
    std::string vendor = device_text(disk / "device/vendor");
    if (is_placeholder_vendor(vendor)) vendor.clear();
    std::string model = device_text(disk / "device/model");
    if (model.empty()) model = device_text(disk / "device/name");  // SD and MMC cards
    if (vendor.empty()) return model;
    if (model.empty()) return vendor;
    return vendor + " " + model;
}

std::string disk_kind(const fs::path& disk) {
    const std::string name = disk.filename().string();
    const std::string path = disk.generic_string();
    std::optional<std::uint32_t> bus;
    if (path.find("/usb") != std::string::npos) bus = BUS_USB;
    if (name.starts_with("mmcblk")) bus = read_attribute(disk / "device/type") == "MMC" ? BUS_MMC : BUS_SD;

    int drive_type = DRIVE_FIXED_CODE;
    if (starts_with_any(name, {"zram", "ram"})) {
        drive_type = DRIVE_RAMDISK_CODE;
    } else if (name.starts_with("sr") || read_attribute(disk / "device/type") == "5") {
        drive_type = DRIVE_CDROM_CODE;  // SCSI peripheral type 5: CD/DVD
    } else if (read_attribute(disk / "removable") == "1") {
        drive_type = DRIVE_REMOVABLE_CODE;
    }
    return volume_kind(drive_type, bus);
}

// The label udev publishes for the device named device_name.
std::string device_label(const fs::path& system_root, const std::string& device_name) {
    std::error_code error;
    for (fs::directory_iterator it(system_root / "dev/disk/by-label", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code link_error;
        const fs::path target = fs::read_symlink(it->path(), link_error);
        if (!link_error && target.filename() == device_name) return unescape_udev_name(it->path().filename().string());
    }
    return {};
}

}  // namespace

std::string linux_filesystem_name(std::string_view kernel_type, std::string_view boot_sector_name) {
    std::string_view base = kernel_type;
    for (std::string_view fuse : {"fuse.", "fuseblk."}) {
        if (base.starts_with(fuse)) base.remove_prefix(fuse.size());
    }
    const std::string name = lowered(base);
    // fusefat mounts an image or device without naming it: its FAT size is unknown.
    if (name == "vfat" || name == "msdos" || name == "fat" || name == "umsdos" || name == "fusefat") {
        for (std::string_view fat : FAT_FAMILY) {
            if (boot_sector_name == fat) return std::string(boot_sector_name);
        }
        return "FAT32";
    }
    if (name == "exfat" || name == "exfat-fuse") return "exFAT";
    if (name == "ntfs" || name == "ntfs3" || name == "ntfs-3g" || name == "lowntfs-3g") return "NTFS";
    if (kernel_type == "fuseblk" && !boot_sector_name.empty()) return std::string(boot_sector_name);
    return std::string(kernel_type);
}

std::string boot_sector_filesystem(std::span<const unsigned char> sector) {
    if (sector.size() < 512) return {};
    const std::string_view oem(reinterpret_cast<const char*>(sector.data()) + 3, 8);
    if (oem == "NTFS    ") return "NTFS";
    if (oem == "EXFAT   ") return "exFAT";
    if (sector[510] != 0x55 || sector[511] != 0xAA) return {};
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(sector[at] | sector[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The FAT type follows from the count of clusters, nothing else.
    const std::uint32_t bytes_per_sector = u16(11);
    const std::uint32_t sectors_per_cluster = sector[13];
    const std::uint32_t reserved = u16(14);
    const std::uint32_t fat_count = sector[16];
    const std::uint32_t root_entries = u16(17);
    const std::uint32_t fat_size = u16(22) != 0 ? u16(22) : u32(36);
    const std::uint32_t total = u16(19) != 0 ? u16(19) : u32(32);
    if (bytes_per_sector < 512 || bytes_per_sector > 4096 || (bytes_per_sector & (bytes_per_sector - 1)) != 0 ||
        sectors_per_cluster == 0 || (sectors_per_cluster & (sectors_per_cluster - 1)) != 0 || reserved == 0 ||
        fat_count == 0 || fat_size == 0) {
        return {};
    }
    const std::uint64_t root_sectors = (root_entries * 32ULL + bytes_per_sector - 1) / bytes_per_sector;
    const std::uint64_t meta = reserved + static_cast<std::uint64_t>(fat_count) * fat_size + root_sectors;
    if (total <= meta) return {};
    const std::uint64_t clusters = (total - meta) / sectors_per_cluster;
    if (clusters < 4085) return "FAT12";
    if (clusters < 65525) return "FAT16";
    return "FAT32";
}

bool is_network_filesystem(std::string_view kernel_type, std::string_view source) {
    static constexpr std::string_view NETWORK_TYPES[] = {
        "nfs",       "nfs4",      "cifs",       "smb3",      "smbfs",   "smb",
        "ncpfs",     "ncp",       "9p",         "afs",       "ceph",    "coda",
        "lustre",    "glusterfs", "beegfs",     "orangefs",  "davfs",   "ocfs2_dlmfs",
        "sshfs",     "rclone",    "s3fs",       "gcsfuse",   "goofys",  "curlftpfs",
        "davfs2",    "smbnetfs",  "gvfsd-fuse", "ceph-fuse", "juicefs", "blobfuse",
        "blobfuse2", "httpdirfs", "httpfs",     "ftpfs",     "wdfs",    "mergerfs-remote",
    };
    std::string_view base = kernel_type;
    bool fuse = false;
    for (std::string_view prefix : {"fuse.", "fuseblk."}) {
        if (base.starts_with(prefix)) {
            base.remove_prefix(prefix.size());
            fuse = true;
        }
    }
    const std::string name = lowered(base);
    for (std::string_view network : NETWORK_TYPES) {
        if (name == network) return true;
    }
    if (!fuse && kernel_type != "fuse") return false;
    // Other FUSE file systems: a remote source reads host:path, //host/share or a URL.
    if (source.starts_with("//") || source.find("://") != std::string_view::npos) return true;
    const auto colon = source.find(':');
    const auto slash = source.find('/');
    return colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash);
}

std::string unescape_udev_name(std::string_view name) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string result;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
            hex(name[i + 3]) >= 0) {
            result.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
            i += 3;
        } else {
            result.push_back(name[i]);
        }
    }
    return result;
}

std::optional<LinuxVolumeDetails> linux_volume_details(const fs::path& folder, const fs::path& system_root,
                                                       std::optional<std::uint64_t> mount_id) {
    const auto mounts = read_mounts(system_root);
    if (!mounts) return std::nullopt;
    const MountEntry* mount = find_mount(*mounts, folder, mount_id);
    if (!mount) return std::nullopt;

    LinuxVolumeDetails details;
    details.root = mount->mount_point;
    if (is_network_filesystem(mount->type, mount->source)) {
        details.filesystem = mount->type;
        details.network = true;
        details.kind = NETWORK_KIND;
        return details;
    }
    if (mount->type == "tmpfs" || mount->type == "ramfs") {
        details.filesystem = mount->type;
        details.kind = MEMORY_KIND;
        return details;
    }

    const auto device = block_device_folder(system_root, *mount);
    std::string boot_name;
    const std::string base_type = lowered(mount->type);
    if (device && (base_type == "vfat" || base_type == "msdos" || base_type == "fuseblk")) {
        boot_name = boot_sector_filesystem(read_boot_sector(system_root, device->filename().string()));
    }
    details.filesystem = linux_filesystem_name(mount->type, boot_name);
    if (!device) {
        // No block device: overlay, ZFS, a FUSE file system of unknown origin.
        details.kind = UNKNOWN_DRIVE_KIND;
        return details;
    }

    details.label = device_label(system_root, device->filename().string());
    Resolver resolver{system_root, *mounts, {}};
    resolver.collect(*device, 0);
    for (const auto& disk : resolver.disks) {
        if (auto number = disk_number(disk)) details.disks.insert(*number);
    }
    if (resolver.disks.empty()) {
        details.kind = UNKNOWN_DRIVE_KIND;
    } else {
        details.kind = disk_kind(resolver.disks.front());
        details.model = disk_model(resolver.disks.front());
    }
    return details;
}

namespace detail {

void add_platform_volume_details(VolumeInfo& info, const fs::path& folder) noexcept {
    try {
        std::error_code error;
        fs::path resolved = fs::canonical(folder, error);
        if (error) return;
        std::optional<std::uint64_t> mount_id;
#ifdef STATX_MNT_ID
        struct statx status {};
        if (::statx(AT_FDCWD, resolved.c_str(), 0, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID)) {
            mount_id = status.stx_mnt_id;
        }
#endif
        auto details = linux_volume_details(resolved, "/", mount_id);
        if (!details) return;
        info.root = details->root;
        info.label = details->label;
        info.filesystem = details->filesystem;
        info.kind = details->kind;
        info.network = details->network;
        info.disks = details->disks;
        info.model = details->model;
    } catch (...) {
        // What could not be read stays as the portable part left it.
    }
}

}  // namespace detail

}  // namespace tessarel_core
