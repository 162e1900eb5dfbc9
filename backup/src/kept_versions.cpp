// The versions a run keeps at the destination's root.
#include "kept_versions.hpp"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace tessarel_backup {

std::string versions_run_name(const std::tm& local_time) {
    char stamp[64];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local_time);
    return std::string(stamp, length);
}

KeptVersions::KeptVersions(std::shared_ptr<const tc::HeldRoot> held, fs::path root, std::string run)
    : held_(std::move(held)), root_(std::move(root)) {
    run_folder_ = tc::join_relative(tc::join_relative(root_, tc::VERSIONS_FOLDER_NAME), run);
}

fs::path KeptVersions::kept_path(const fs::path& destination) const {
    // On the texts, as the plan joins them: the extended-length form of
    // Windows is no form the lexical operations of fs::path take apart.
    const fs::path::string_type& text = destination.native();
    const fs::path::string_type& base = root_.native();
    std::size_t at = base.size();
    if (text.size() <= at || text.compare(0, at, base) != 0)
        throw fs::filesystem_error("hors de la destination", destination,
                                   std::make_error_code(std::errc::invalid_argument));
    while (at < text.size() && (text[at] == fs::path::preferred_separator || text[at] == '/')) ++at;
    fs::path kept = run_folder_;
    kept += fs::path::string_type(1, fs::path::preferred_separator);
    kept += text.substr(at);
    return kept;
}

KeptVersions::Moved KeptVersions::keep(const fs::path& destination) const {
    Moved moved;
    moved.kept = kept_path(destination);
    const std::vector<fs::path> made = tc::move_destination_entry(*held_, destination, moved.kept);
    moved.changed_folders.push_back(destination.parent_path());
    moved.changed_folders.push_back(moved.kept.parent_path());
    for (const fs::path& folder : made) moved.changed_folders.push_back(folder.parent_path());
    return moved;
}

void KeptVersions::put_back(const fs::path& kept, const fs::path& destination) const {
    tc::move_destination_entry(*held_, kept, destination);
}

}  // namespace tessarel_backup
