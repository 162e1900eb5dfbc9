// The volume details on the POSIX systems that have no reader of their own:
// the record keeps the root and the sizes. Linux has its own file.
#include "volume_platform.hpp"

#ifndef __linux__

namespace tessarel_core::detail {

void add_platform_volume_details(VolumeInfo&, const fs::path&) noexcept {}

}  // namespace tessarel_core::detail

#endif
