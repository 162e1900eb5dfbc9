// What the destination's file system makes of names and times, asked of the
// file system itself once per analysis: whether it takes names that differ
// only in letter case for one name, which names it refuses, and whether it
// stores local times (the FAT family) that shift by an hour with summer time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarel_core::detail {

struct DestinationRules {
    // The file-system name, as volume_info gives it ("FAT32", "exFAT",
    // "NTFS", "ext4"…); empty when unknown.
    std::string filesystem;
    // Two names that differ only in letter case name one entry there.
    bool folds_case = false;
    // The Windows name rules hold there (FAT, exFAT, NTFS): see refused_name_cause.
    bool windows_names = false;
    // Modification times are local times: a copy shows one hour off after a
    // change of summer time.
    bool local_times = false;
};

// The kind of file system by its name: FAT family and exFAT fold letter
// case and refuse Windows-forbidden names, NTFS refuses them too, the FAT
// family keeps local times. folds_case is only a first guess here.
DestinationRules rules_of_filesystem(std::string_view filesystem);

// The rules of the destination folder `destination` (as chosen, it may not
// exist yet: its nearest existing folder answers). Letter case is settled by
// the file system where it tells: on Windows, folded unless the folder is
// marked case-sensitive; elsewhere, by looking up an existing entry under
// another spelling, and by the file-system kind only when no entry tells.
// Blocking; never throws but for bad_alloc.
DestinationRules destination_rules(const std::filesystem::path& destination);

// Whether a lookup in `folder` (an existing folder) answers to a spelling
// that differs only in letter case from an entry's own: true or false when
// an entry of the folder, or the folder itself in its parent on the same
// volume, tells; no value when none does (an empty volume root). Blocking;
// never throws but for bad_alloc.
std::optional<bool> lookup_folds_case(const std::filesystem::path& folder);

// Why a destination with the Windows name rules refuses the file name
// `name` (UTF-8): a forbidden character, a control character, a trailing dot
// or space, a reserved device name (CON, aux.txt, nul.tar.gz…); empty when
// the name is allowed.
std::string refused_name_cause(std::string_view name);

// Whether a copy of equal size whose modification time is `copy` is up to
// date with a source modified at `source` (seconds). Usually a copy newer
// than its source, or older by no more than MTIME_TOLERANCE, is. Where times
// are local (local_times), a copy exactly one hour off in either direction
// (within the tolerance) is up to date, being the same instant seen across
// a change of summer time, and any other difference beyond the tolerance,
// in either direction, is an update.
// With any_difference, a copy newer than its source beyond the tolerance
// is an update too (a restore: see DateRule).
bool copy_time_up_to_date(double source, double copy, bool local_times, bool any_difference = false);

}  // namespace tessarel_core::detail
