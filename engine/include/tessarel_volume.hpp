// tessarel_volume: the parts of the volume inspection that work on plain
// bytes, numbers and fixture trees, so that they can be tested on every
// platform: the decoders of the two Windows device-query buffers, the table
// of drive kinds, and the Linux reader of /proc, /sys and /dev.
//
// Everything here is stateless and may be called from any thread.
#pragma once

#include "tessarel_core.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tessarel_core {

// ------------------------------------------------------- kinds of drives

// Values of the Windows STORAGE_BUS_TYPE enumeration that change the kind.
inline constexpr std::uint32_t BUS_USB = 7;
inline constexpr std::uint32_t BUS_SD = 12;
inline constexpr std::uint32_t BUS_MMC = 13;

// Codes of GetDriveTypeW.
inline constexpr int DRIVE_REMOVABLE_CODE = 2;
inline constexpr int DRIVE_FIXED_CODE = 3;
inline constexpr int DRIVE_REMOTE_CODE = 4;
inline constexpr int DRIVE_CDROM_CODE = 5;
inline constexpr int DRIVE_RAMDISK_CODE = 6;

struct DriveTypeKind {
    int code;
    std::string_view kind;
};

// The GetDriveTypeW code and the French kind text it gives.
inline constexpr DriveTypeKind DRIVE_TYPES[] = {
    {DRIVE_REMOVABLE_CODE, "Support amovible (clé USB, carte)"},
    {DRIVE_FIXED_CODE, "Disque interne"},
    {DRIVE_REMOTE_CODE, "Lecteur réseau"},
    {DRIVE_CDROM_CODE, "Lecteur CD/DVD"},
    {DRIVE_RAMDISK_CODE, "Disque virtuel en mémoire"},
};
// The kind of a drive type outside the table (0, 1 and any other code).
inline constexpr std::string_view UNKNOWN_DRIVE_KIND = "Disque";
inline constexpr std::string_view USB_DISK_KIND = "Disque externe USB";
inline constexpr std::string_view MEMORY_CARD_KIND = "Carte mémoire";

// The table's text for a drive type, or UNKNOWN_DRIVE_KIND.
std::string_view drive_type_kind(int drive_type);
// The kind of a volume from its drive type and, when known, its bus: a fixed
// drive on USB is an external USB disk; any drive on an SD or MMC bus is a
// memory card; otherwise the table's text.
std::string volume_kind(int drive_type, std::optional<std::uint32_t> bus);

// --------------------------------------------- Windows device-query buffers

// Output size of IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: 8 + 24 x 32 extents.
inline constexpr std::size_t DISK_EXTENTS_BUFFER_SIZE = 776;
// Output size of IOCTL_STORAGE_QUERY_PROPERTY for the device descriptor.
inline constexpr std::size_t DEVICE_DESCRIPTOR_BUFFER_SIZE = 1024;

// The disk numbers of a VOLUME_DISK_EXTENTS buffer (little-endian): the
// count at offset 0, then 24-byte extents from offset 8, the disk number in
// the first 4 bytes of each. A disk met twice counts once; no extent reaching
// past the end of the buffer is read. Never throws but for bad_alloc.
std::set<std::uint32_t> decode_disk_extents(std::span<const unsigned char> buffer);

// The text of a STORAGE_DEVICE_DESCRIPTOR buffer at offset: empty for offset
// 0 or an offset at or past the end of the buffer; otherwise the bytes up to
// the first NUL (or the end), bytes above 127 dropped, white space trimmed.
std::string descriptor_text_at(std::span<const unsigned char> buffer, std::uint32_t offset);

struct DeviceDescriptor {
    std::optional<std::uint32_t> bus;  // BusType at offset 28; none for a short buffer
    std::string model;                 // vendor and product joined by one space, empties left out
};
// Reads the vendor (offset at 12), the product (offset at 16) and the bus
// type (at 28) of a STORAGE_DEVICE_DESCRIPTOR buffer, little-endian.
DeviceDescriptor decode_device_descriptor(std::span<const unsigned char> buffer);

// What the Windows queries tell about one volume; see the Windows reader.
struct VolumeDetails {
    std::string label, filesystem;
    int drive_type = 0;
    std::set<std::uint32_t> disks;
    std::optional<std::uint32_t> bus;
    std::string model;
};
// Copies label, file system, disks and model into info; network when the
// drive type is DRIVE_REMOTE; kind by volume_kind.
void apply_volume_details(VolumeInfo& info, const VolumeDetails& details);

// ------------------------------------------------------------- free space

// The bytes that may still be written on the volume holding path (the user's
// share where the system keeps quotas), measured on path or, when it does not
// exist yet, on its nearest existing folder. No value when the disk usage
// cannot be read. On Windows the query goes through GetDiskFreeSpaceExW: the
// library's query misreads extended-length paths. Blocking; never throws.
std::optional<std::uint64_t> available_space(const fs::path& path) noexcept;

// ----------------------------------------------------------- the Linux reader

#ifdef __linux__

// The name people know for a kernel file-system type: vfat and msdos give a
// FAT_FAMILY name (boot_sector_name when it names one, else "FAT32"), exfat
// gives "exFAT", the NTFS drivers give "NTFS", a FUSE mount "fuse.X" or
// "fuseblk.X" is named after X; others keep the kernel's name. A plain
// "fuseblk" takes boot_sector_name when it has one.
std::string linux_filesystem_name(std::string_view kernel_type, std::string_view boot_sector_name = {});

// The file system a boot sector announces: "NTFS", "exFAT", or "FAT12",
// "FAT16", "FAT32" counted from the BIOS parameter block; empty when the
// sector is none of them (or shorter than 512 bytes).
std::string boot_sector_filesystem(std::span<const unsigned char> sector);

// True for the kernel types of network file systems (nfs, cifs, sshfs…).
bool is_network_filesystem(std::string_view kernel_type, std::string_view source);

// A name of /dev/disk/by-label with its \xNN escapes decoded.
std::string unescape_udev_name(std::string_view name);

// What the kernel publishes about the mount that holds a folder. Fields left
// empty are unknown.
struct LinuxVolumeDetails {
    std::string root, label, filesystem, kind;
    bool network = false;
    std::set<std::uint32_t> disks;
    std::string model;
};

// Reads the mount holding folder from system_root/proc/self/mountinfo (the
// mount whose id is mount_id when given and listed, else the longest mount
// point containing folder, the later of two equal ones), then its block
// device from system_root/sys and its label from system_root/dev. folder is
// absolute, free of symbolic links, as seen from system_root. Reads files
// only; blocking; never throws but for bad_alloc. No value when the mount
// table cannot be read or lists no mount for folder.
std::optional<LinuxVolumeDetails> linux_volume_details(const fs::path& folder, const fs::path& system_root = "/",
                                                       std::optional<std::uint64_t> mount_id = std::nullopt);

#endif

}  // namespace tessarel_core
