// The backup report's plain logic: its file name, what it shows, and its
// text. Any thread; nothing here touches the file system.
#pragma once

#include <tessarel_core.hpp>

#include "archiving_run.hpp"
#include "copy_stats.hpp"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The line ending of the report on this platform: CR LF on Windows.
inline constexpr std::string_view REPORT_LINE_ENDING = tessarel_core::IS_WINDOWS ? "\r\n" : "\n";

// What a report shows, every path already in its display form (UTF-8).
struct ReportContent {
    std::string source;       // the run's source folder
    std::string destination;  // the run's destination folder
    bool mirror = false;
    // describe_volume of the destination's record; no value when the window holds none.
    std::optional<std::string> destination_disk;
    CopyStats stats;  // its deleted_paths are not read: see deleted
    bool verify_after_copy = false;
    bool check_hash = false;
    // The deleted files in the order of deletion, relative to the destination when under it.
    std::vector<std::string> deleted;
    // The source's folders ("." for the root) with their totals, in the
    // order the analysis recorded them.
    std::vector<std::pair<std::string, tessarel_core::FolderTotal>> folders;
    // The source's links to folders, left out of the backup, in walk order.
    std::vector<std::string> skipped_links;
    // The run's folder of versions, relative to the destination; none when
    // the run kept no versions (and the report has no line of them).
    std::optional<std::string> versions_folder;
};

// "Rapport_Tessarel_2026-03-14_09-05-07.txt" for that local time.
std::string report_file_name(const std::tm& local_time);

// The display form of path relative to root when it lies under it (by the
// platform's rules: letter case ignored on Windows), else of the whole path.
std::string display_under(const std::filesystem::path& path, const std::filesystem::path& root);

// Gathers what the report of this run shows; disk is the destination's
// record held by the window, or null.
ReportContent report_content(const CopyRun& run, const CopyStats& stats, const tessarel_core::VolumeInfo* disk);

// The whole report, every line (the last one included) ended by line_ending.
// The folder table is sorted by total size, largest first, ties in their
// recorded order; "." is shown as RACINE.
std::string report_text(const ReportContent& content, std::string_view line_ending = REPORT_LINE_ENDING);
