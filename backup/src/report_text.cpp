/*
 * Builds the run report's file name and its text. report_content gathers the run's paths, mode,
 * destination disk, statistics, deleted paths, per-folder totals and skipped links into a
 * ReportContent. Deleted paths are shown relative to the destination when they lie below it.
 * report_text then renders that content line by line with the given line ending, with the
 * per-folder table sorted by bytes, largest first.
 */
#include "report_text.hpp"

#include "product.hpp"
#include "visible_text.hpp"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

// The non-empty components of a path (a trailing separator gives an empty one).
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// Characters of a UTF-8 text: every byte but the continuation bytes.
std::size_t character_count(std::string_view text) {
    // A byte whose top two bits are 10 only continues a multi-byte character, so counting the
    // others gives one per character; "é", two bytes, counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text right-aligned in a field of width characters; a longer text is not cut.
std::string right_aligned(std::string_view text, std::size_t width) {
    // Counting characters rather than bytes keeps accented text aligned; "abc" in a width of 8
    // gets 5 spaces in front.
    const std::size_t length = character_count(text);
    return std::string(length < width ? width - length : 0, ' ') + std::string(text);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // Searching resumes past the inserted text, so a replacement that itself contains `from` is
    // never replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

const char* yes_no(bool flag) { return flag ? "oui" : "non"; }

}  // namespace

std::string report_file_name(const std::tm& local_time) {
    char stamp[64];
    // Only the length strftime returns is kept, not the buffer's size; this fixed format stays far
    // below 64 characters.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local_time);
    // The stamp holds no dot, so the last '.' is always the ".txt" added here, the one numbered()
    // in report.cpp splits at to insert "_2", "_3" and so on.
    return std::string(tessarel_core::REPORT_PREFIXES[1]) + std::string(stamp, length) + ".txt";
}

std::string display_under(const fs::path& path, const fs::path& root) {
    const std::vector<fs::path> root_parts = components(root);
    const std::vector<fs::path> path_parts = components(path);
    // An empty root, or a path no longer than the root (the root itself), is shown whole.
    if (root_parts.empty() || path_parts.size() <= root_parts.size()) return tessarel_core::disp(path);
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
        // Components are compared by RelPathSet keys, so a path whose case differs from the root's
        // can still count as below it.
        if (tessarel_core::RelPathSet::key_of(root_parts[i]) != tessarel_core::RelPathSet::key_of(path_parts[i])) {
            return tessarel_core::disp(path);
        }
    }
    fs::path relative;
    // For root D:/Backup and path D:/Backup/a/b.txt, only the part "a/b.txt" is shown.
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) relative /= path_parts[i];
    return tessarel_core::disp(relative);
}

ReportContent report_content(const CopyRun& run, const CopyStats& stats, const tessarel_core::VolumeInfo* disk) {
    ReportContent content;
    content.source = tessarel_core::disp(run.source);
    content.destination = tessarel_core::disp(run.destination);
    content.mirror = run.mirror;
    if (disk != nullptr) content.destination_disk = tessarel_core::describe_volume(*disk);
    content.stats = stats;
    // The deleted paths travel as display text in content.deleted instead, so the copy of the
    // statistics drops them.
    content.stats.deleted_paths.clear();
    content.verify_after_copy = run.verify_after_copy;
    content.check_hash = run.check_hash;
    // display_under compares component by component, so the root takes the ext form, the one the
    // deleted paths are matched against.
    const fs::path root = tessarel_core::ext(run.destination);
    if (run.versions_run)
        content.versions_folder =
            tessarel_core::disp(fs::path(std::string(tessarel_core::VERSIONS_FOLDER_NAME)) / *run.versions_run);
    for (const fs::path& deleted : stats.deleted_paths) content.deleted.push_back(display_under(deleted, root));
    // Without an analysis result, the report has no folder rows and no skipped links; only the
    // folder section's heading is written.
    if (run.result) {
        for (const auto& [folder, total] : run.result->folders) {
            // make_preferred turns the plan's folder keys to native separators; "." stays as it is
            // and is later shown as RACINE.
            content.folders.emplace_back(tessarel_core::disp(fs::path(folder).make_preferred()), total);
        }
        for (const fs::path& link : run.result->skipped_links)
            content.skipped_links.push_back(tessarel_core::disp(link));
    }
    return content;
}

std::string report_text(const ReportContent& content, std::string_view line_ending) {
    std::string text;
    // Names, labels and folders from outside never add or break a line.
    const auto line = [&](std::string_view part = {}) {
        text += visible_text(part);
        text += line_ending;
    };
    const CopyStats& stats = content.stats;

    line(APP);
    line("Standard Edition — Version " + std::string(APP_VERSION));
    line();
    line("Source : " + content.source);
    line("Destination : " + content.destination);
    line(std::string("Mode : ") + (content.mirror ? "Miroir" : "Archive"));
    // The disk description's own label is renamed so that it says which disk it is.
    if (content.destination_disk) line(replace_all(*content.destination_disk, "Disque :", "Disque de destination :"));
    line();
    // A cancelled run warns that the destination is incomplete, ahead of all the counts.
    if (stats.cancelled) {
        line("ARCHIVAGE ANNULÉ PAR L’UTILISATEUR : la destination est incomplète.");
        line();
    }
    line("Copiés ou mis à jour : " + std::to_string(stats.copied));
    line("Supprimés de la destination : " + std::to_string(stats.deleted));
    // Kept versions appear only when the run set a versions folder, that is, when it kept
    // versions.
    if (content.versions_folder)
        line("Versions conservées : " + std::to_string(stats.kept) + " fichiers (" +
             tessarel_core::human_size(static_cast<double>(stats.kept_bytes)) + ") dans " + *content.versions_folder);
    line("Ignorés (fichiers trop volumineux pour le format du disque) : " + std::to_string(stats.skipped));
    line(std::string("Vérification après copie : ") + yes_no(content.verify_after_copy));
    line("Fichiers vérifiés : " + std::to_string(stats.verified));
    line("Erreurs de vérification : " + std::to_string(stats.verify_failed));
    line(std::string("Contrôle renforcé SHA-256 : ") + yes_no(content.check_hash));
    line("Erreurs totales : " + std::to_string(stats.failed));
    line();
    if (!stats.error_lines.empty()) {
        // Every failure by name: the log pane keeps only its newest lines.
        line("DÉTAIL DES ERREURS");
        for (const std::string& error : stats.error_lines) line(error);
        line();
    }
    if (!content.deleted.empty()) {
        line("ÉLÉMENTS SUPPRIMÉS DE LA DESTINATION");
        for (const std::string& deleted : content.deleted) line("- " + deleted);
        line();
    }
    if (!content.skipped_links.empty()) {
        // Folders reached through a link are not backed up; each is named.
        for (const std::string& link : content.skipped_links) line("LIEN IGNORÉ — " + link);
        line();
    }
    line("CONTENU DE LA SOURCE PAR DOSSIER");
    auto folders = content.folders;
    // stable_sort keeps folders of equal size in the plan's order.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
    for (const auto& [folder, total] : folders) {
        // Size and file count are right-aligned in 12 and 8 characters; a count of 42 gets 6
        // spaces in front.
        line(right_aligned(tessarel_core::human_size(static_cast<double>(total.bytes)), 12) + " | " +
             right_aligned(std::to_string(total.files), 8) + " fichiers | " + (folder == "." ? "RACINE" : folder));
    }
    return text;
}
