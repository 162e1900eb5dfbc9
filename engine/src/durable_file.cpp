// write_file_durably: a small file of the program's own (the backup report)
// written into the destination with the copies' guarantee: whole or absent
// after a crash or a power cut, never torn or empty.
#include "tessarel_core.hpp"

#include "copy_steps.hpp"
#include "file_io.hpp"

namespace tessarel_core {

void write_file_durably(const fs::path& file, std::string_view bytes) {
    // Declared before the file, so that the file is closed before its
    // temporary name is deleted on a failure (Windows deletes no open file).
    detail::TemporaryFileGuard guard;
    detail::File output = detail::create_temporary(detail::Place{file, nullptr, {}}, guard);
    output.write_all(bytes.data(), bytes.size());
    // The temporary file is made for its owner alone; the file is for
    // anyone who may read the folder. A file system without permission bits
    // (FAT, some FUSE ones) refuses the change: the file is fine without it.
    try {
        output.set_mode(0644);
    } catch (const fs::filesystem_error&) {
    }
    output.sync();
    output.close();
    detail::rename_new(guard.path(), file);
    guard.dismiss();
    detail::sync_directory(file.parent_path());
}

}  // namespace tessarel_core
