// The warnings of a Mirror plan that would empty the wrong folder: most of
// the destination deleted, no destination file matching the source, or the
// root of a disk as the destination. Pure functions; any thread.
#pragma once

#include <tessarel_core.hpp>

#include <QStringList>

#include <filesystem>

// The destination's files as the plan counts them: those matching a source
// file (to update or already up to date) and those to delete.
struct MirrorCounts {
    std::int64_t matched = 0;
    std::int64_t deleted = 0;
};

MirrorCounts mirror_counts(const tessarel_core::AnalysisResult& plan);

// True when folder is the root of its disk: a drive or the file system's
// root, or the mount point the disk record names.
bool is_disk_root(const std::filesystem::path& folder, const tessarel_core::VolumeInfo* disk);

// The warnings, strongest first; none outside Mirror mode or without a
// deletion. destination is the analysed destination; disk its record or null.
QStringList mirror_warnings(const tessarel_core::AnalysisResult& plan, const std::filesystem::path& destination,
                            const tessarel_core::VolumeInfo* disk);
