// Whether the destination ignores letter case, asked of the file system by a
// lookup under another spelling: FAT and exFAT drivers (kernel or FUSE),
// network shares and case-insensitive folders answer to it; most Linux file
// systems, and NTFS through its usual Linux drivers, do not.
#include "destination_rules.hpp"

#include "walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_set>

namespace tessarel_core::detail {

namespace {

// Entries tried in a folder before it is left undecided.
constexpr std::size_t MAX_PROBES = 16;

// The name with every ASCII letter in the other case; the name itself when
// it has no ASCII letter.
std::string swapped_case(std::string_view name) {
    std::string swapped(name);
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return swapped;
}

std::optional<bool> probe_folder(const std::filesystem::path& folder) {
    Listing listing;
    FolderHandle handle;
    try {
        handle = FolderHandle::open(folder);
        handle.list(listing, folder);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
    std::unordered_set<std::string_view> names;
    for (std::size_t i = 0; i < listing.size(); ++i) names.insert(listing.name(i));
    std::size_t probes = 0;
    for (std::size_t i = 0; i < listing.size() && probes < MAX_PROBES; ++i) {
        const std::string other = swapped_case(listing.name(i));
        if (other == listing.name(i)) continue;
        // Two entries that differ only in letter case: the folder keeps them apart.
        if (names.count(other) != 0) return false;
        ++probes;
        Metadata metadata;
        const std::error_code error = handle.stat(other.c_str(), metadata, false);
        // The file system answered to a spelling that the folder does not
        // list: it took it for the entry listed.
        if (!error) return true;
        if (is_absent(error)) return false;
    }
    return std::nullopt;
}

bool same_volume(const std::filesystem::path& first, const std::filesystem::path& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

}  // namespace

std::optional<bool> lookup_folds_case(const std::filesystem::path& folder) {
    std::filesystem::path current = folder;
    for (;;) {
        if (std::optional<bool> folds = probe_folder(current); folds) return folds;
        // An empty folder tells nothing: its parent may, when it lies on the
        // same volume (it lists the folder itself).
        std::filesystem::path parent = current.parent_path();
        if (parent.empty() || parent == current || !same_volume(parent, current)) return std::nullopt;
        current = std::move(parent);
    }
}

}  // namespace tessarel_core::detail
