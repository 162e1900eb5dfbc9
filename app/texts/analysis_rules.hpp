// The plain rules and texts of the controls, the disk lines and the analysis
// run: the button rule, the folder resolution, the summary and the log block
// of an analysis, its warnings and the disk warnings, the space check, the
// deletion preview's texts.
// No widget here: everything can be tested on its own. Pure functions may be
// called from any thread; the file-system ones say what they touch.
#pragma once

#include <tessarel_core.hpp>
#include <analysis_worker.hpp>
#include <run_lines.hpp>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The log shows at most this many planned deletions; the preview shows them all.
inline constexpr int DELETION_LOG_LIMIT = 500;
// The little-space warning fires below the larger of this and 2 % of the volume.
inline constexpr std::int64_t LITTLE_SPACE_FLOOR = 1073741824;

// A disk record held by the window, as the optional the engine's rules take.
std::optional<tessarel_core::VolumeInfo> record_of(const std::shared_ptr<const tessarel_core::VolumeInfo>& info);

// ------------------------------------------------------------ the controls

// What the four action buttons show in one state of the controller.
struct ControlStates {
    bool analyse = false;
    bool cancel = false;
    QString cancel_label;
    bool deletions = false;
    bool copy = false;
};

// The one rule that sets the action buttons. result is the plan in hand
// (null when none); a plan without its space_ok mark counts as having space.
ControlStates control_states(bool busy, const std::optional<QString>& phase,
                             const tessarel_core::AnalysisResult* result, bool deletions_reviewed);

// ------------------------------------------------------------------ folders

// The text of a folder field that names the folder the person meant. A
// folder's name may begin or end with white space, so the text is taken as
// it is when something exists at that path, and always when the folder
// picker wrote it (picked); the text without its outer white space is taken
// only when that one exists and the text as it is does not, or when neither
// exists (a destination the run will make). Reads the file system.
QString folder_field_text(const QString& text, bool picked);

// The absolute canonical form of a folder text: links followed as far as the
// path exists, "." and ".." folded; a path that does not exist yet resolves
// without error. Reads the file system; never throws but for memory.
std::filesystem::path resolve_folder(const QString& text);

// True when the resolved destination is an existing folder, or does not
// exist yet and can be made as a folder: its nearest existing ancestor is a
// folder and nothing, not even a link to nowhere, holds the first missing
// name. A file, or a path below a file, can hold no backup. Reads the file
// system; never throws but for memory.
bool destination_is_usable(const std::filesystem::path& destination);

// Display form of a destination path relative to root: the path taken in its
// readable form, then made relative by its components (letter case ignored
// on Windows); the whole readable path when it does not lie under root.
QString relative_display_text(const std::filesystem::path& path, const std::filesystem::path& root);

// relative_display_text for many paths under one root: the root is read once,
// and a path spelled with the root's own text as its beginning is cut by text.
class RelativeDisplay {
public:
    explicit RelativeDisplay(const std::filesystem::path& root);
    QString operator()(const std::filesystem::path& path) const;

private:
    std::vector<QString> root_parts_;  // the root's components, as the platform compares them
    std::string root_prefix_;          // the root's readable text ending with one separator; "" for none
};

// --------------------------------------------------------------- the texts

// A byte count as the French size text of the engine.
QString size_text(std::int64_t bytes);
QString size_text(std::uint64_t bytes);

// "{new} nouveau(x) — {update} à mettre à jour — … — {copy_size} à copier";
// the text of withheld_deletions_text instead when it has one.
QString analysis_summary(const tessarel_core::AnalysisResult& result);
// Why a mirror plans no deletion although the destination holds files (a
// source root that lists nothing, or cannot be listed); empty otherwise.
QString withheld_deletions_text(const tessarel_core::AnalysisResult& result);
// The log block of a finished analysis, in order: the figures, at most
// DELETION_LOG_LIMIT "À SUPPRIMER" lines and one line for the rest, the
// up-to-date count and the analysis errors. The deletions are shown by
// their paths relative to the destination.
QStringList analysis_log_lines(const tessarel_core::AnalysisResult& result);
// The display form of a relative path of the plan: its readable text, every
// control character or invalid byte escaped.
QString plan_relative_text(std::string_view relative);

// True when the free space is unknown or at least the bytes needed.
bool space_suffices(const std::optional<std::uint64_t>& free_space, std::int64_t needed_bytes);
// The free space a run needs on a destination of `filesystem`. On a FAT-family
// file system the files it cannot hold (over 4 GB) are left out, as the run
// asks about them and leaves them aside before it starts; needed_bytes
// otherwise. An update's old size is not kept in the plan, so its share is
// taken at its least (its size less the largest file the destination can
// hold): the need is never underestimated. Never below 0.
// keeping_versions: the need of a run that keeps versions
// (needed_bytes_keeping_versions: nothing is freed while it lasts), less the
// files left out.
std::int64_t space_needed_bytes(const tessarel_core::AnalysisResult& result, std::string_view filesystem,
                                bool keeping_versions = false);
// One log line per file that `filesystem` cannot hold (new ones, then
// updated ones), naming it with its size; none elsewhere.
QStringList oversized_log_lines(const tessarel_core::AnalysisResult& result, std::string_view filesystem);
// The status line, the log line and the error box text of a blocked archiving.
QString space_status_text(std::int64_t needed_bytes, std::uint64_t free_space);
QString space_log_line();
QString space_box_text(std::int64_t needed_bytes, std::uint64_t free_space);

// The warnings of a finished analysis, in order, from the disk records of the
// two folders (either may be missing). Reads result.free_space and space_ok.
QStringList analysis_alert_texts(const tessarel_core::AnalysisResult& result,
                                 const std::optional<tessarel_core::VolumeInfo>& source,
                                 const std::optional<tessarel_core::VolumeInfo>& destination);
// The warnings shown while no analysis is held: same physical disk, network
// destination.
QStringList disk_alert_texts(const std::optional<tessarel_core::VolumeInfo>& source,
                             const std::optional<tessarel_core::VolumeInfo>& destination);

// ------------------------------------------------------ the deletion preview

QString deletion_preview_title(bool required);
// "{count} fichier(s) — {size} — seront supprimés uniquement dans la destination."
QString deletion_preview_heading(const tessarel_core::AnalysisResult& result);
// With versions_days (a run keeping versions), the sentence on deletions
// being for good says where the files are kept instead, and for how long.
QString deletion_preview_instruction(bool required, std::optional<int> versions_days = std::nullopt);
// One line of the list: the size right-aligned in 12 characters (never cut),
// "  |  ", the path relative to the destination.
QString deletion_preview_line(const tessarel_core::DeleteItem& item);
// Every line of the list joined by line breaks, none after the last.
QString deletion_preview_text(const std::vector<tessarel_core::DeleteItem>& items);


