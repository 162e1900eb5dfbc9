// The volume holding a folder on Windows: the mount point, label and file
// system from the volume functions, the physical disks and the device's bus
// and model from two device queries on the volume.
#include "tessarel_volume.hpp"

#include "volume_platform.hpp"

#include <windows.h>

#include <array>
#include <string>

namespace tessarel_core {

namespace {

constexpr DWORD IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS_CODE = 0x560000;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY_CODE = 0x2D1400;
// A STORAGE_PROPERTY_QUERY of zeros: StorageDeviceProperty, PropertyStandardQuery.
constexpr std::size_t PROPERTY_QUERY_SIZE = 12;

std::string utf8_of(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size) - 1);
    return result;
}

class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    ~HandleGuard() { CloseHandle(handle_); }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

private:
    HANDLE handle_;
};

}  // namespace

namespace detail {

VolumeDetails _windows_volume_details(const std::wstring& root) {
    VolumeDetails details;

    std::array<wchar_t, 261> label{};
    std::array<wchar_t, 261> filesystem{};
    if (GetVolumeInformationW(root.c_str(), label.data(), static_cast<DWORD>(label.size()), nullptr, nullptr, nullptr,
                              filesystem.data(), static_cast<DWORD>(filesystem.size()))) {
        details.label = utf8_of(label.data());
        details.filesystem = utf8_of(filesystem.data());
    }

    details.drive_type = static_cast<int>(GetDriveTypeW(root.c_str()));
    // A network volume is never opened as a device: it can block for long
    // and has no local disk to tell about.
    if (details.drive_type == DRIVE_REMOTE_CODE) return details;

    std::array<wchar_t, 64> volume_name{};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume_name.data(), static_cast<DWORD>(volume_name.size()))) {
        return details;
    }
    std::wstring device = volume_name.data();
    while (!device.empty() && device.back() == L'\\') device.pop_back();

    // Access 0: device queries only, no read or write of the volume.
    HANDLE handle =
        CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return details;
    HandleGuard guard(handle);

    DWORD returned = 0;
    std::array<unsigned char, DISK_EXTENTS_BUFFER_SIZE> extents{};
    if (DeviceIoControl(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS_CODE, nullptr, 0, extents.data(),
                        static_cast<DWORD>(extents.size()), &returned, nullptr)) {
        details.disks = decode_disk_extents(extents);
    }

    std::array<unsigned char, PROPERTY_QUERY_SIZE> query{};
    std::array<unsigned char, DEVICE_DESCRIPTOR_BUFFER_SIZE> descriptor{};
    returned = 0;
    if (DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY_CODE, query.data(), static_cast<DWORD>(query.size()),
                        descriptor.data(), static_cast<DWORD>(descriptor.size()), &returned, nullptr)) {
        const DeviceDescriptor decoded = decode_device_descriptor(descriptor);
        details.bus = decoded.bus;
        details.model = decoded.model;
    }
    return details;
}

fs::space_info windows_disk_space(const fs::path& folder, std::error_code& error) noexcept {
    fs::space_info space{static_cast<std::uintmax_t>(-1), static_cast<std::uintmax_t>(-1),
                         static_cast<std::uintmax_t>(-1)};
    try {
        // With a trailing separator, so that a folder on which another
        // volume is mounted counts as that volume.
        std::wstring path = ext(folder).native();
        // A file stands for the folder that holds it.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            const std::size_t cut = path.find_last_of(L'\\');
            if (cut != std::wstring::npos) path.resize(cut);
        }
        if (!path.empty() && path.back() != L'\\') path += L'\\';
        ULARGE_INTEGER available{}, total{}, free{};
        if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) {
            error.assign(static_cast<int>(GetLastError()), std::system_category());
            return space;
        }
        error.clear();
        space.capacity = total.QuadPart;
        space.free = free.QuadPart;
        space.available = available.QuadPart;
    } catch (...) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    return space;
}

void add_platform_volume_details(VolumeInfo& info, const fs::path& folder) noexcept {
    try {
        std::array<wchar_t, 1024> mount_point{};
        const bool found =
            GetVolumePathNameW(folder.c_str(), mount_point.data(), static_cast<DWORD>(mount_point.size())) != 0;
        if (found) info.root = utf8_of(mount_point.data());
        // Without a mount point the anchor (or the folder's text) stands for it.
        const std::wstring root = found ? std::wstring(mount_point.data())
                                        : fs::path(std::u8string(info.root.begin(), info.root.end())).wstring();
        apply_volume_details(info, _windows_volume_details(root));
    } catch (...) {
        // Nothing half-read is kept: the record holds its path, root and sizes.
        info.label.clear();
        info.filesystem.clear();
        info.kind.clear();
        info.network = false;
        info.disks.clear();
        info.model.clear();
    }
}

}  // namespace detail

}  // namespace tessarel_core
