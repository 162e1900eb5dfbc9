// Decoding of the Windows device-query buffers and the table of drive kinds.
// Plain bytes and numbers, compiled on every platform.
#include "tessarel_volume.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessarel_core {

namespace {

// Assembles four bytes, lowest first, so bytes 01 02 00 00 give 0x201. It does no bounds check;
// each caller checks the buffer length first.
std::uint32_t read_u32_le(std::span<const unsigned char> buffer, std::size_t offset) {
    return static_cast<std::uint32_t>(buffer[offset]) | static_cast<std::uint32_t>(buffer[offset + 1]) << 8 |
           static_cast<std::uint32_t>(buffer[offset + 2]) << 16 | static_cast<std::uint32_t>(buffer[offset + 3]) << 24;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string text) {
    std::size_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && is_space(text[begin])) ++begin;
    return text.substr(begin, end - begin);
}

}  // namespace

// Returns the first table entry whose code matches; an unlisted code gives the unknown kind.
std::string_view drive_type_kind(int drive_type) {
    for (const auto& entry : DRIVE_TYPES) {
        if (entry.code == drive_type) return entry.kind;
    }
    return UNKNOWN_DRIVE_KIND;
}

// The order matters: a fixed drive on the USB bus is a USB disk, and an SD or MMC bus means a
// memory card whatever the drive type. With no bus, both comparisons are false and the table
// decides.
std::string volume_kind(int drive_type, std::optional<std::uint32_t> bus) {
    if (drive_type == DRIVE_FIXED_CODE && bus == BUS_USB) return std::string(USB_DISK_KIND);
    if (bus == BUS_SD || bus == BUS_MMC) return std::string(MEMORY_CARD_KIND);
    return std::string(drive_type_kind(drive_type));
}

std::set<std::uint32_t> decode_disk_extents(std::span<const unsigned char> buffer) {
    std::set<std::uint32_t> disks;
    if (buffer.size() < 4) return disks;
    // Extents start at byte 8, 24 bytes each, led by their disk number. A count of 2 needs 56
    // bytes; in a 40-byte buffer only the first extent is read.
    const std::uint32_t count = read_u32_le(buffer, 0);
    // The 64-bit index keeps 24 * i from wrapping for a huge count. The set merges extents that
    // lie on one disk.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = 8 + 24 * i;
        // The whole extent must lie inside the buffer, not only its disk number.
        if (offset + 24 > buffer.size()) break;
        disks.insert(read_u32_le(buffer, static_cast<std::size_t>(offset)));
    }
    return disks;
}

std::string descriptor_text_at(std::span<const unsigned char> buffer, std::uint32_t offset) {
    // Offset 0 means the text is absent. Reading stops at a NUL byte or at the buffer's end, and
    // bytes above 127 are dropped.
    if (offset == 0 || offset >= buffer.size()) return {};
    std::string text;
    for (std::size_t i = offset; i < buffer.size() && buffer[i] != 0; ++i) {
        if (buffer[i] <= 127) text.push_back(static_cast<char>(buffer[i]));
    }
    return trimmed(std::move(text));
}

DeviceDescriptor decode_device_descriptor(std::span<const unsigned char> buffer) {
    DeviceDescriptor descriptor;
    if (buffer.size() < 32) return descriptor;
    // Bus type is at byte 28, and the vendor and product offsets are at 12 and 16. A buffer under
    // 32 bytes keeps the defaults.
    descriptor.bus = read_u32_le(buffer, 28);
    const std::string vendor = descriptor_text_at(buffer, read_u32_le(buffer, 12));
    const std::string product = descriptor_text_at(buffer, read_u32_le(buffer, 16));
    descriptor.model = vendor;
    // The space is added only when both texts exist.
    if (!vendor.empty() && !product.empty()) descriptor.model += ' ';
    descriptor.model += product;
    return descriptor;
}

void apply_volume_details(VolumeInfo& info, const VolumeDetails& details) {
    info.label = details.label;
    info.filesystem = details.filesystem;
    info.disks = details.disks;
    info.model = details.model;
    info.network = details.drive_type == DRIVE_REMOTE_CODE;
    info.kind = volume_kind(details.drive_type, details.bus);
}

}  // namespace tessarel_core
