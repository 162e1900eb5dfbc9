/*
 * Produces the restore window's texts and the logic between its tree and the restore. One regular
 * expression splits run folder names into date fields, both for display and for the default folder
 * name, which default_restore_target makes unique in the desktop or in home.
 * filter_version_entries turns a name filter into one shown flag per entry. chosen_entries takes
 * those flags with the selected indices and, through chosen_roots, yields the relative paths to
 * restore. The other functions build questions, log lines and the end box from CopyStats, with
 * every outside string and path shown in its visible form so that control and format characters
 * appear escaped.
 */
#include "restore_texts.hpp"

#include "analysis_rules.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <visible_text.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;
using tessarel_backup::VersionEntry;

namespace {

// Each path shown goes through visible_path, so control characters in a file name appear as
// escapes.
QString visible_shown(const fs::path& path) { return to_qstring(visible_path(path)); }

// The six numbers of a run's folder name, or no match.
QRegularExpressionMatch run_name_parts(const std::string& run) {
    // Anchored at both ends: a name with anything before or after the six fields does not match.
    // The static expression is built once.
    static const QRegularExpression form(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})_(\\d{2})-(\\d{2})-(\\d{2})$"));
    return form.match(to_qstring(run));
}

// A relative path as the entries are compared by: element by element.
const fs::path& key_of(const fs::path& relative) { return relative; }

}  // namespace

QString no_destination_text() {
    return QStringLiteral(
        "Aucune destination choisie : indiquez d’abord, dans la fenêtre principale, le dossier de "
        "destination de vos sauvegardes.");
}

QString no_versions_text() { return QStringLiteral("Aucune version conservée dans cette destination."); }

QString versions_unreadable_text(const fs::path& folder, const std::string& reason) {
    return QStringLiteral("Le dossier des versions n’a pas pu être lu.\n\n%1 : %2")
        .arg(visible_shown(folder), visible_qtext(reason));
}

QString version_run_date_text(const std::string& run) {
    const QRegularExpressionMatch parts = run_name_parts(run);
    // A name of any other form is shown in its escaped visible form rather than refused.
    if (!parts.hasMatch()) return visible_qtext(run);
    return QStringLiteral("%1/%2/%3 à %4:%5:%6")
        .arg(parts.captured(3), parts.captured(2), parts.captured(1), parts.captured(4), parts.captured(5),
             parts.captured(6));
}

QString restore_folder_name(const std::string& run) {
    const QRegularExpressionMatch parts = run_name_parts(run);
    if (parts.hasMatch()) {
        // Seconds are left out, so two runs within the same minute give the same name;
        // default_restore_target then tells them apart with its numbering.
        return QStringLiteral("Restauration %1-%2-%3 à %4h%5")
            .arg(parts.captured(1), parts.captured(2), parts.captured(3), parts.captured(4), parts.captured(5));
    }
    QString name = visible_qtext(run);
    static const QRegularExpression refused(QStringLiteral("[<>:\"/\\\\|?*]"));
    // Runs after visible_qtext, so the backslash of an escape is replaced as well: a tab in the
    // name shows as "\x09" and then becomes "-x09".
    name.replace(refused, QStringLiteral("-"));
    // trimmed drops the trailing space when the name is empty, leaving "Restauration".
    return (QStringLiteral("Restauration ") + name).trimmed();
}

fs::path default_restore_target(const std::string& run, const fs::path& desktop, const fs::path& home) {
    std::error_code error;
    // The error_code overload leaves is_directory false on error, so a missing or unreadable
    // desktop falls back to home, as an empty one does.
    const fs::path base = !desktop.empty() && fs::is_directory(desktop, error) ? desktop : home;
    const QString name = restore_folder_name(run);
    fs::path target = base / to_path(name);
    // symlink_status: a link to nowhere holds the name too.
    for (int number = 2; fs::exists(fs::symlink_status(target, error)) && number < 10000; ++number)
        target = base / to_path(QStringLiteral("%1 (%2)").arg(name).arg(number));
    return target;
}

std::vector<bool> filter_version_entries(const std::vector<VersionEntry>& entries, const QString& filter) {
    const QString wanted = filter.trimmed();
    // Each flag starts as true for an empty filter and as false otherwise, so the early return
    // hands back all entries as shown.
    std::vector<bool> shown(entries.size(), wanted.isEmpty());
    if (wanted.isEmpty()) return shown;

    std::set<fs::path> matched_folders;
    std::vector<bool> matched(entries.size(), false);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const VersionEntry& entry = entries[index];
        const QString name = visible_qtext(tessarel_core::disp(entry.relative.filename()));
        // Only the last element's visible name is compared, never the whole relative path.
        matched[index] = name.contains(wanted, Qt::CaseInsensitive);
        if (matched[index] && entry.folder) matched_folders.insert(key_of(entry.relative));
    }
    std::set<fs::path> leading;  // folders on the way to a shown entry
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const fs::path& relative = entries[index].relative;
        bool below_match = false;
        // Second pass: an entry is shown when it matches or when any ancestor folder matched. With
        // filter "photo", "a/photos" matches, so "a/photos/x.jpg" is shown although its name does
        // not match, while "b/y.txt" stays hidden.
        for (fs::path up = relative.parent_path(); !up.empty() && !below_match; up = up.parent_path()) {
            below_match = matched_folders.count(key_of(up)) != 0;
            // Rooted paths end on a parent that is its own parent_path; relative paths end on an
            // empty path. This test stops the first kind.
            if (up == up.parent_path()) break;
        }
        if (!matched[index] && !below_match) continue;
        shown[index] = true;
        for (fs::path up = relative.parent_path(); !up.empty(); up = up.parent_path()) {
            // An ancestor already in leading had its own ancestors added at that time, so the
            // climb stops there. In the example, "a/photos" and "a" are added.
            if (!leading.insert(key_of(up)).second || up == up.parent_path()) break;
        }
    }
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // Third pass: folders on the way to a shown entry are shown even when their own names do
        // not match, so "a" appears above "a/photos".
        if (entries[index].folder && leading.count(key_of(entries[index].relative)) != 0) shown[index] = true;
    }
    return shown;
}

std::vector<fs::path> chosen_roots(const std::vector<fs::path>& chosen) {
    // Each path's folders looked up among the chosen: n paths, each as deep
    // as it is, never every path against every other.
    const std::set<fs::path> all(chosen.begin(), chosen.end());
    std::vector<fs::path> roots;
    std::set<fs::path> seen;
    for (const fs::path& path : chosen) {
        bool inside_other = false;
        for (fs::path up = path.parent_path(); !up.empty() && !inside_other; up = up.parent_path()) {
            inside_other = all.count(up) != 0;
            if (up == up.parent_path()) break;
        }
        // A duplicate keeps only its first occurrence: ["a", "a/b", "c", "c"] gives ["a", "c"].
        if (inside_other || !seen.insert(path).second) continue;
        roots.push_back(path);
    }
    return roots;
}

std::vector<fs::path> chosen_entries(const std::vector<VersionEntry>& entries, const std::vector<bool>& shown,
                                     const std::vector<std::size_t>& selected) {
    // An index past the end of shown counts as hidden.
    const auto is_shown = [&](std::size_t index) { return index < shown.size() && shown[index]; };
    // The folders that hold a hidden entry, at any depth.
    std::set<fs::path> partly_hidden;
    // Each hidden entry marks all its ancestor folders. The climb stops at a folder already
    // marked, because its ancestors were marked along with it.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (is_shown(index)) continue;
        for (fs::path up = entries[index].relative.parent_path(); !up.empty(); up = up.parent_path()) {
            if (!partly_hidden.insert(up).second || up == up.parent_path()) break;
        }
    }
    std::vector<fs::path> chosen;
    std::set<fs::path> opened;  // selected folders that stand for their shown files alone
    for (const std::size_t index : selected) {
        // Selected indices that are out of range or hidden by the filter are ignored.
        if (index >= entries.size() || !is_shown(index)) continue;
        const VersionEntry& entry = entries[index];
        // A folder with nothing hidden below it is taken whole, and chosen_roots later drops any
        // selected entry inside it.
        if (entry.folder && partly_hidden.count(entry.relative) != 0) {
            opened.insert(entry.relative);
        } else {
            chosen.push_back(entry.relative);
        }
    }
    // Example: the filter shows "d/a.txt" and hides "d/b.txt"; selecting "d" puts it in opened,
    // and this pass adds only "d/a.txt". Only shown files are added, at any depth below an opened
    // folder, never the subfolders themselves.
    if (!opened.empty()) {
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (!is_shown(index) || entries[index].folder) continue;
            for (fs::path up = entries[index].relative.parent_path(); !up.empty(); up = up.parent_path()) {
                if (opened.count(up) != 0) {
                    chosen.push_back(entries[index].relative);
                    break;
                }
                if (up == up.parent_path()) break;
            }
        }
    }
    // chosen_roots removes files already covered by a folder taken whole, and duplicates such as a
    // file that was selected and also added through an opened folder.
    return chosen_roots(chosen);
}

QString replace_question(const std::vector<tessarel_core::CopyItem>& replaced, const fs::path& target, bool in_source) {
    QString text =
        in_source ? QStringLiteral("Restaurer dans le dossier source lui-même ?\n\n%1\n\n").arg(visible_shown(target))
                  : QString();
    text += QStringLiteral(
                "%1 fichier(s) de « %2 » seront remplacés par leur version conservée ; leur contenu "
                "actuel sera perdu :\n")
                .arg(QString::number(static_cast<qulonglong>(replaced.size())), visible_shown(target));
    // With 14 replaced files, 10 names are listed, followed by "… et 4 autre(s).".
    const std::size_t named = std::min(replaced.size(), REPLACED_NAMES_SHOWN);
    for (std::size_t index = 0; index < named; ++index) {
        text += QStringLiteral("\n• %1 (%2)")
                    .arg(plan_relative_text(replaced[index].relative), size_text(replaced[index].size));
    }
    if (replaced.size() > named) {
        text += QStringLiteral("\n… et %1 autre(s).")
                    .arg(QString::number(static_cast<qulonglong>(replaced.size() - named)));
    }
    return text + QStringLiteral("\n\nRemplacer ces fichiers ?");
}

QString in_place_question(const fs::path& target) {
    return QStringLiteral(
               "Restaurer dans le dossier source lui-même ?\n\n%1\n\nAucun fichier n’y sera remplacé : "
               "seuls les fichiers absents y seront recopiés. Continuer ?")
        .arg(visible_shown(target));
}

QString restore_not_started_text(const fs::path& path, const std::string& reason) {
    return QStringLiteral(
               "La restauration n’a pas commencé : le dossier des versions ou le dossier de restauration a "
               "changé depuis la comparaison, ou ne peut pas être verrouillé. Aucun fichier n’a été touché ; "
               "relancez la restauration.\n\n%1 : %2")
        .arg(visible_shown(path), visible_qtext(reason));
}

QString restore_begin_line(const std::string& run, const fs::path& target) {
    return QStringLiteral("=== RESTAURATION DES VERSIONS DU %1 VERS %2 ===")
        .arg(version_run_date_text(run), visible_shown(target));
}

QStringList restore_end_lines(const CopyStats& stats) {
    // The title goes by precedence: disk gone first, then cancelled, then a normal end. A
    // cancelled restore whose disk stopped answering gets the disk title.
    QStringList lines{
        stats.disk_gone != GoneSide::none ? QStringLiteral("=== RESTAURATION ARRÊTÉE : UN DISQUE NE RÉPOND PLUS ===")
        : stats.cancelled                 ? QStringLiteral("=== RESTAURATION ANNULÉE ===")
                                          : QStringLiteral("=== FIN DE LA RESTAURATION ==="),
    };
    // The counters text is split on its newlines so that each counter becomes its own log line.
    lines += restore_counters_text(stats).split(QLatin1Char('\n'));
    return lines;
}

QString restore_counters_text(const CopyStats& stats) {
    QString text = QStringLiteral(
                       "Fichiers restaurés : %1\nFichiers vérifiés : %2\nErreurs de vérification : "
                       "%3\nErreurs : %4")
                       .arg(QString::number(stats.copied), QString::number(stats.verified),
                            QString::number(stats.verify_failed), QString::number(stats.failed));
    // The unreached count appears only when it is not zero.
    if (stats.not_reached != 0)
        text += QStringLiteral("\nNon traités (disque injoignable) : %1").arg(stats.not_reached);
    return text;
}

RestoreEndBox restore_end_box(const CopyStats& stats, const fs::path& target) {
    const QString counters = restore_counters_text(stats);
    // Same precedence as restore_end_lines. GoneSide::source names the versions folder; any other
    // side names the restore folder.
    if (stats.disk_gone != GoneSide::none) {
        const QString who = stats.disk_gone == GoneSide::source ? QStringLiteral("Le dossier des versions")
                                                                : QStringLiteral("Le dossier de restauration");
        return {true, QStringLiteral("%1 ne répond plus : la restauration a été arrêtée.\n\n%2 : %3\n\n")
                              .arg(who, visible_shown(stats.gone_root), visible_qtext(stats.gone_reason)) +
                          counters};
    }
    if (stats.cancelled) {
        return {true, QStringLiteral("Restauration annulée.\n\nLes fichiers déjà restaurés dans « %1 » sont "
                                     "intacts ; les autres n’y sont pas.\n\n")
                              .arg(visible_shown(target)) +
                          counters};
    }
    if (stats.failed != 0 || stats.verify_failed != 0) {
        return {true, QStringLiteral("Restauration terminée AVEC DES ERREURS : %1 erreur(s).\n\nChaque fichier en "
                                     "erreur a sa ligne dans le journal de la fenêtre.\n\n")
                              .arg(QString::number(std::max(stats.failed, stats.verify_failed))) +
                          counters};
    }
    // Reached only with no disk gone, no cancellation and both error counts at zero.
    return {false, QStringLiteral("Restauration terminée sans erreur.\n\nLes fichiers sont dans « %1 ».\n\n")
                           .arg(visible_shown(target)) +
                       counters};
}
