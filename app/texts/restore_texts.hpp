// The plain logic of bringing kept files back: the texts of the restore
// window, the default folder a restore goes into, the filter of the kept
// files by name, the question asked before files are replaced and the end
// of a restore. No widgets; pure functions may be called from any thread,
// the file-system ones say what they read.
#pragma once

#include <tessarel_core.hpp>

#include <copy_stats.hpp>
#include <version_store.hpp>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// What the window says when there is nothing to restore from.
QString no_destination_text();
QString no_versions_text();
// The folder of versions could not be read: "{path} : {reason}" closes it.
QString versions_unreadable_text(const std::filesystem::path& folder, const std::string& reason);

// A run's folder name ("YYYY-MM-DD_HH-MM-SS") as a local date and time to
// read: "02/01/2026 à 03:04:05". A name of any other form is shown as it is
// (visible form).
QString version_run_date_text(const std::string& run);

// The name of the folder a restore of run goes into by default:
// "Restauration 2026-01-02 à 03h04" (no ':', so valid on Windows too). A
// name of another form gives "Restauration" followed by its visible form,
// every character Windows refuses in a name replaced by '-'.
QString restore_folder_name(const std::string& run);

// The folder a restore of run goes into by default: restore_folder_name in
// the desktop when that is an existing folder, else in home; " (2)", " (3)"…
// is added when an entry of that name is there already (never an existing
// folder). Reads the file system.
std::filesystem::path default_restore_target(const std::string& run, const std::filesystem::path& desktop,
                                             const std::filesystem::path& home);

// Which of a run's kept entries (walk order, a folder before what it holds)
// the filter shows. Empty filter (white space alone included): all. Else an
// entry is shown when its visible name contains the filter, letter case
// ignored; with everything below a folder whose name matches (a folder is
// chosen whole), and the folders that lead to a shown entry.
std::vector<bool> filter_version_entries(const std::vector<tessarel_backup::VersionEntry>& entries,
                                         const QString& filter);

// The chosen relative paths cut down to those no other chosen folder
// already holds (a folder chosen means everything below it), in their order.
std::vector<std::filesystem::path> chosen_roots(const std::vector<std::filesystem::path>& chosen);

// What the selection of the tree restores: the relative paths of the
// selected entries that are shown (`shown`, from filter_version_entries),
// cut down by chosen_roots. A selected folder stands for everything below
// it when all of that is shown; when the filter hides some of it, for the
// shown files below it alone: what is restored is what the person sees.
std::vector<std::filesystem::path> chosen_entries(const std::vector<tessarel_backup::VersionEntry>& entries,
                                                  const std::vector<bool>& shown,
                                                  const std::vector<std::size_t>& selected);

// Files named in the question about replaced files; the rest are counted.
inline constexpr std::size_t REPLACED_NAMES_SHOWN = 10;
// The yes/no question asked before a restore that replaces files of the
// target: the first REPLACED_NAMES_SHOWN of them (paths relative to the
// target), then the count of the others. in_source: the target is the
// source folder of the backups, restored in place.
QString replace_question(const std::vector<tessarel_core::CopyItem>& replaced, const std::filesystem::path& target,
                         bool in_source);
// The yes/no question asked before a restore into the source folder that
// replaces no file.
QString in_place_question(const std::filesystem::path& target);

// A restore that could not start once asked (a folder changed since the
// comparison, a lock file that cannot be made): "{path} : {reason}" closes it.
QString restore_not_started_text(const std::filesystem::path& path, const std::string& reason);

// The texts of a restore's start, as the status line and log say them.
QString restore_begin_line(const std::string& run, const std::filesystem::path& target);
// The window's log block at the end of a restore, title first.
QStringList restore_end_lines(const CopyStats& stats);
// The counters of the end box.
QString restore_counters_text(const CopyStats& stats);
// The end box of a restore into target: a warning after a cancellation,
// with errors or a disk gone; an information box only when nothing failed.
struct RestoreEndBox {
    bool warning = false;
    QString text;
};
RestoreEndBox restore_end_box(const CopyStats& stats, const std::filesystem::path& target);
