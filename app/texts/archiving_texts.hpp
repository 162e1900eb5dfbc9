// The archiving run's plain logic: the questions asked before a run, the
// progress display, the end-of-run counters and boxes, the throttle of the
// progress events and the worker's log lines. No widgets; any thread unless
// a function says otherwise.
#pragma once

#include <tessarel_core.hpp>

#include <archiving_run.hpp>
#include <copy_stats.hpp>
#include <run_lines.hpp>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Oversized files named in the FAT question; the rest are only counted.
inline constexpr std::size_t OVERSIZE_NAMES_SHOWN = 10;
// The yes/no question about the files too large for a FAT-family destination:
// the first OVERSIZE_NAMES_SHOWN names with their sizes, then the count of the rest.
QString oversize_question(const QString& filesystem, const std::vector<tessarel_core::CopyItem>& oversized);

// The confirmation asked before a run, "\n\nContinuer ?" included; skipped is
// the number of oversized files left out on filesystem. With versions_days
// (a run keeping versions), it says that the deleted and replaced files are
// kept that many days instead of the deletions being for good.
QString copy_confirmation(const tessarel_core::AnalysisResult& result, std::size_t skipped, const QString& filesystem,
                          std::optional<int> versions_days = std::nullopt);
// The same, naming first what the run works on: "Mode : Miroir", "Source :
// {source}" and "Destination : {destination}", then an empty line.
QString copy_confirmation(const tessarel_core::AnalysisResult& result, const std::filesystem::path& source,
                          const std::filesystem::path& destination, std::size_t skipped, const QString& filesystem,
                          std::optional<int> versions_days = std::nullopt);

// The status line once the worker announced its run.
QString begin_status(std::int64_t copies, std::int64_t deletions, std::int64_t total_bytes);

// The integer percentage: by bytes, or by files when there is no byte to copy.
// May exceed 100 when a source grew after the analysis.
std::int64_t progress_percent(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t done_files,
                              std::int64_t total_files);
// "{done} / {total} — {speed}/s — fichier {current} sur {count}"; elapsed is
// floored at 0.001 s.
QString progress_status(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t done_files,
                        std::int64_t total_files, double elapsed_seconds);

// status, then " — " and the time remaining ("environ 4 min restantes")
// when there is a figure to show; status alone otherwise.
QString with_remaining_time(const QString& status, std::optional<double> remaining_seconds);

// QProgressBar holds int values: byte counts are divided by one factor so
// that the maximum fits, and the value is kept inside the range.
struct ProgressScale {
    int maximum = 1;
    int value = 0;
};
ProgressScale progress_scale(std::int64_t done_bytes, std::int64_t total_bytes);

// The block the log receives at the end of a run, title first.
QStringList end_of_run_lines(const CopyStats& stats, bool checked_standard, bool checked_hash,
                             const std::optional<std::filesystem::path>& report_path);
// The counters of the final box (the oversized line only when some were skipped).
QString counters_text(const CopyStats& stats);

// The final box of a run: a warning after a cancellation or with errors, an
// information box otherwise; text ends with counters.
struct FinalBox {
    bool warning = false;
    QString text;
};
FinalBox final_box(const CopyStats& stats, const QString& counters);

// The sentence added to the counters on every 10th run without error, when a
// contribution link is configured.
QString contribution_sentence();
bool contribution_due(std::int64_t successful_backups, const QString& donation_url);


// --------------------------------------------- roots changed or gone

// The error box of a run whose destination lock file cannot be made (a
// destination the user may not write into, a read-only disk): the lock
// file's path and the system's reason; nothing was done.
QString lock_unavailable_text(const std::filesystem::path& lock_file, std::string_view reason);
// The refusal of a run whose source or destination is no longer the folder
// the analysis examined, or cannot be opened: {path} : {reason} closes it.
QString roots_changed_text(const std::filesystem::path& root, std::string_view reason);
// The error box of such a run; counters close it.
QString disk_gone_box(const CopyStats& stats, const QString& counters);
// The summary line of such a run.
QString disk_gone_summary(const CopyStats& stats);
