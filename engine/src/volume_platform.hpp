// The platform part of the volume inspection, behind one hook.
#pragma once

#include "tessarel_core.hpp"
#include "tessarel_volume.hpp"

#include <string>

namespace tessarel_core::detail {

// Fills what the platform tells about the volume holding folder (an existing
// folder whose path, root and sizes info already holds). Leaves a field at
// its value when the platform cannot tell. Blocking; never throws.
void add_platform_volume_details(VolumeInfo& info, const fs::path& folder) noexcept;

#ifdef _WIN32
// Label, file system, drive type, disks, bus and model of the volume mounted
// at root (a mount point ending with a backslash). Each failing query leaves
// its own fields at their defaults; a network volume is never opened.
// Blocking; throws only bad_alloc.
VolumeDetails _windows_volume_details(const std::wstring& root);
// Total and free bytes of the volume holding folder (GetDiskFreeSpaceExW on
// its extended-length form: the library's disk-usage query takes no such
// path). The free bytes are the volume's, not the caller's quota. Blocking;
// never throws; the system's error on failure.
fs::space_info windows_disk_space(const fs::path& folder, std::error_code& error) noexcept;
#endif

}  // namespace tessarel_core::detail
