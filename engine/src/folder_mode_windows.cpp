// Folders have no permission bits to give on Windows: their read-only
// attribute means something else there (a customised folder).
#include "tessarel_core.hpp"

namespace tessarel_core {

void copy_folder_mode(const fs::path&, const fs::path&, const fs::path&) {}

}  // namespace tessarel_core
