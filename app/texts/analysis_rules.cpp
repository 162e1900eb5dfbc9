/*
 * Turns an analysis result and the volume records of the source and destination into what the
 * window shows. That covers which controls are enabled, folder paths as typed and as resolved, and
 * paths relative to a chosen root. It also covers the French summary, log lines, alerts and
 * deletion preview. The space figures start from the result's byte counts and take out the files
 * that oversized_for_filesystem reports for the destination's file system; the same test drives
 * space_needed_bytes, oversized_log_lines and analysis_alert_texts. Relative display compares
 * paths by components, with ASCII letter case folded on Windows, and takes a text-prefix shortcut
 * for paths built from the root.
 */
#include "analysis_rules.hpp"

#include "versions_texts.hpp"

#include "app_constants.hpp"
#include "tessarel_volume.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;
using tessarel_core::AnalysisResult;
using tessarel_core::CopyItem;
using tessarel_core::DeleteItem;
using tessarel_core::VolumeInfo;

namespace {

QString count_text(std::size_t count) { return QString::number(static_cast<qulonglong>(count)); }
QString count_text(std::int64_t count) { return QString::number(static_cast<qlonglong>(count)); }

// A path in its readable form, as a path again.
fs::path readable(const fs::path& path) { return to_path(to_qstring(tessarel_core::disp(path))); }

// One component in the form the platform compares: letter case is ignored on
// Windows (ASCII letters, as the engine's own comparison does).
QString comparable(const fs::path& component) {
    // Only A to Z are folded, so on Windows "É" and "é" stay different components; elsewhere the
    // text is returned unchanged.
    QString text = path_text(component);
    if constexpr (tessarel_core::IS_WINDOWS) {
        for (QChar& c : text) {
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() - 'A' + 'a');
        }
    }
    return text;
}

// A backslash is a separator only on Windows; elsewhere it is an ordinary character of a name.
bool is_separator(char c) { return c == '/' || (tessarel_core::IS_WINDOWS && c == '\\'); }

char folded(char c) {
    if (tessarel_core::IS_WINDOWS && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

// True when text begins with prefix, letter case ignored on Windows.
bool same_text(std::string_view text, std::string_view prefix) {
    // std::equal walks prefix.size() characters of text, so text must be at least that long; the
    // one caller checks this first.
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return folded(a) == folded(b); });
}

// A relative path whose components a path object would give back as they
// are: not empty, no separator at either end or twice in a row, and only the
// platform's own separator.
bool is_plain_relative(std::string_view rest) {
    // E.g. on Windows "a\b" passes while "a/b", "a\\b" and "a\" fail; rest[i - 1] always exists,
    // because the first character is never a separator.
    if (rest.empty() || is_separator(rest.front()) || is_separator(rest.back())) return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!is_separator(rest[i])) continue;
        if (rest[i] != static_cast<char>(fs::path::preferred_separator)) return false;
        if (is_separator(rest[i - 1])) return false;
    }
    return true;
}

// The components of a path, without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    // Iterating "/a/b/" gives "/", "a", "b" and an empty last element; the root element is kept,
    // so a root's parts and a path's parts line up from the start.
    std::vector<fs::path> parts;
    for (const fs::path& part : path) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}


}  // namespace

std::optional<VolumeInfo> record_of(const std::shared_ptr<const VolumeInfo>& info) {
    // A null pointer gives no value; otherwise the record is copied into the optional, so it
    // outlives the shared one.
    if (!info) return std::nullopt;
    return *info;
}

// ------------------------------------------------------------ the controls

ControlStates control_states(bool busy, const std::optional<QString>& phase, const AnalysisResult* result,
                             bool deletions_reviewed) {
    // An unknown space_ok counts as enough, so a result without a space check never blocks
    // copying.
    const bool has_deletions = result != nullptr && !result->delete_.empty();
    const bool space_ok = result != nullptr && result->space_ok.value_or(true);
    ControlStates states;
    states.analyse = !busy;
    states.cancel = busy;
    // No phase, or any other text, gives the plain label; an empty optional never equals a text.
    states.cancel_label = phase == QStringLiteral("copy")       ? QStringLiteral("Annuler l’archivage")
                          : phase == QStringLiteral("analysis") ? QStringLiteral("Annuler l’analyse")
                                                                : QStringLiteral("Annuler");
    states.deletions = !busy && has_deletions;
    // Copy needs an idle window, a result, enough room and, when the plan deletes anything, a
    // reviewed preview; e.g. 3 deletions not yet reviewed leave deletions on and copy off.
    states.copy = !busy && result != nullptr && !(has_deletions && !deletions_reviewed) && space_ok;
    return states;
}

// ------------------------------------------------------------------ folders

QString folder_field_text(const QString& text, bool picked) {
    // A path chosen in a dialog is kept exactly, spaces included.
    if (picked) return text;
    const QString trimmed = text.trimmed();
    // Text that trimming leaves unchanged, or that holds only spaces, needs no file system test.
    if (trimmed == text || trimmed.isEmpty()) return trimmed;
    const auto names_something = [](const QString& candidate) {
        std::error_code error;
        const fs::path absolute = fs::absolute(to_path(candidate), error);
        if (error) return false;
        // symlink_status is used, so a dangling link still counts as naming something; any error
        // counts as naming nothing.
        return fs::symlink_status(tessarel_core::ext(absolute), error).type() != fs::file_type::not_found && !error;
    };
    // The text stays untrimmed only when it names an entry, e.g. a folder whose name ends with a
    // space; otherwise the trimmed text wins.
    if (names_something(text)) return text;
    return trimmed;
}

fs::path resolve_folder(const QString& text) {
    const fs::path typed = to_path(text);
    std::error_code error;
    fs::path absolute = fs::absolute(typed, error);
    // Without an absolute form, the typed path goes on as it is.
    if (error) absolute = typed;
    // weakly_canonical follows links in the part that exists and normalizes the rest.
    fs::path resolved = fs::weakly_canonical(absolute, error);
    // A folder that cannot be looked into still has a plain absolute form.
    if (error) resolved = absolute.lexically_normal();
    // "/a/b/" and "/a/b" name one folder; keep the form without the separator.
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    // A root such as "/" has no relative path, so it keeps its separator.
    return resolved;
}

bool destination_is_usable(const fs::path& destination) {
    std::error_code error;
    const fs::path nearest = tessarel_core::nearest_existing(destination);
    // The nearest existing path must be a folder; a file there, or an error, makes the destination
    // unusable.
    if (!fs::is_directory(tessarel_core::ext(nearest), error)) return false;
    if (nearest == destination) return true;
    const fs::path rest = destination.lexically_relative(nearest);
    // An empty rest, or one that starts with "..", means the destination does not lie under
    // nearest.
    if (rest.empty() || *rest.begin() == "..") return false;
    const fs::file_status missing = fs::symlink_status(tessarel_core::ext(nearest / *rest.begin()), error);
    // Only the first missing component is tested, and it must be truly absent, so a dangling link
    // in that place refuses the destination; e.g. destination /d/backup/new with nearest /d tests
    // /d/backup.
    return missing.type() == fs::file_type::not_found;
}

// Builds a RelativeDisplay on every call; for many paths under one root, reusing one
// RelativeDisplay saves rebuilding the root's parts.
QString relative_display_text(const fs::path& path, const fs::path& root) { return RelativeDisplay(root)(path); }

RelativeDisplay::RelativeDisplay(const fs::path& root) {
    const fs::path shown = readable(root);
    // The root's components are folded once here, so each later comparison folds only the path's
    // side.
    for (const fs::path& part : components(shown)) root_parts_.push_back(comparable(part));
    std::string text = tessarel_core::disp(shown);
    // "/dest/" and "/dest" are one root; "/" and "C:\" keep their separator.
    while (text.size() > 1 && is_separator(text.back()) && !is_separator(text[text.size() - 2]) &&
           !(text.size() == 3 && text[1] == ':')) {
        text.pop_back();
    }
    // Exactly one separator ends the prefix, so "/dest" cannot match "/destination/x" in the
    // shortcut.
    if (!text.empty() && !is_separator(text.back())) text += static_cast<char>(fs::path::preferred_separator);
    root_prefix_ = std::move(text);
}

QString RelativeDisplay::operator()(const fs::path& path) const {
    const std::string text = tessarel_core::disp(path);
    // Plan entries are the root's text joined with a relative path: cut that
    // text off when what is left is a plain relative path, the same result
    // as the comparison by components below, for a fraction of its cost.
    if (!root_prefix_.empty() && text.size() > root_prefix_.size() && same_text(text, root_prefix_)) {
        const std::string_view rest = std::string_view(text).substr(root_prefix_.size());
        if (is_plain_relative(rest)) return visible_qtext(rest);
    }
    const fs::path shown = to_path(to_qstring(text));
    const std::vector<fs::path> inner = components(shown);
    const bool under = !root_parts_.empty() && root_parts_.size() <= inner.size() &&
                       std::equal(root_parts_.begin(), root_parts_.end(), inner.begin(),
                                  [](const QString& outer_part, const fs::path& inner_part) {
                                      return outer_part == comparable(inner_part);
                                  });
    // A path outside the root, or any path when the root has no parts, is shown whole.
    if (!under) return visible_qtext(text);
    fs::path relative;
    for (auto part = inner.begin() + static_cast<std::ptrdiff_t>(root_parts_.size()); part != inner.end(); ++part) {
        relative /= *part;
    }
    // The root itself is shown as ".".
    if (relative.empty()) return QStringLiteral(".");
    return to_qstring(visible_path(relative));
}
// --------------------------------------------------------------- the texts

QString size_text(std::int64_t bytes) { return to_qstring(tessarel_core::human_size(static_cast<double>(bytes))); }

// Both overloads convert to double for human_size, so a free-space figure above the int64 range
// can still be shown.
QString size_text(std::uint64_t bytes) { return to_qstring(tessarel_core::human_size(static_cast<double>(bytes))); }

QString withheld_deletions_text(const AnalysisResult& result) {
    // Each withheld reason yields a sentence; DeletionsWithheld::no yields an empty text, which
    // callers test for.
    switch (result.deletions_withheld) {
        case tessarel_core::DeletionsWithheld::source_empty:
            return QStringLiteral(
                "Aucune suppression prévue : la source ne contient aucun élément (disque débranché ou dossier réseau "
                "non connecté ?).");
        case tessarel_core::DeletionsWithheld::source_unreadable:
            return QStringLiteral("Aucune suppression prévue : la source n’a pas pu être lue.");
        case tessarel_core::DeletionsWithheld::no:
            break;
    }
    return {};
}

QString analysis_summary(const AnalysisResult& result) {
    // The figures of such a plan are all nothing: the reason is what matters.
    if (const QString withheld = withheld_deletions_text(result); !withheld.isEmpty()) return withheld;
    // The arguments in order: new, updates, deletions, already up to date, bytes to copy.
    return QStringLiteral("%1 nouveau(x) — %2 à mettre à jour — %3 à supprimer — %4 déjà à jour — %5 à copier")
        .arg(count_text(result.new_.size()), count_text(result.update.size()), count_text(result.delete_.size()),
             count_text(result.same), size_text(result.copy_bytes));
}

QString plan_relative_text(std::string_view relative) {
    return visible_qtext(tessarel_core::disp(tessarel_core::relative_path(relative)));
}

QStringList analysis_log_lines(const AnalysisResult& result) {
    QStringList lines;
    // Room for the fixed lines, the deletions shown and the errors; the list grows past it if
    // needed.
    lines.reserve(8 + std::min<qsizetype>(DELETION_LOG_LIMIT, static_cast<qsizetype>(result.delete_.size())) +
                  static_cast<qsizetype>(result.errors.size()));
    lines << QStringLiteral("Fichiers nouveaux à copier : %1").arg(count_text(result.new_.size()))
          << QStringLiteral("Fichiers à mettre à jour : %1").arg(count_text(result.update.size()))
          << QStringLiteral("Fichiers à supprimer de la destination : %1").arg(count_text(result.delete_.size()))
          << QStringLiteral("Volume à copier : %1").arg(size_text(result.copy_bytes))
          << QStringLiteral("Volume à supprimer : %1").arg(size_text(result.delete_bytes))
          << QStringLiteral("Espace libre dans la destination : %1")
                 .arg(result.free_space ? size_text(*result.free_space) : QStringLiteral("inconnu"));
    // Only the first DELETION_LOG_LIMIT deletions are listed; e.g. with 250 deletions and a limit
    // of 100, 100 lines follow, then one line naming the other 150.
    const std::size_t shown = std::min<std::size_t>(DELETION_LOG_LIMIT, result.delete_.size());
    for (std::size_t i = 0; i < shown; ++i) {
        lines << QStringLiteral("À SUPPRIMER — %1").arg(plan_relative_text(result.delete_[i].relative));
    }
    if (result.delete_.size() > shown) {
        lines << QStringLiteral("… et %1 autre(s) : voir la prévisualisation des suppressions.")
                     .arg(count_text(result.delete_.size() - shown));
    }
    lines << QStringLiteral("Fichiers déjà à jour : %1").arg(count_text(result.same));
    // Here the withheld reason comes after the figures, whereas analysis_summary puts it in their
    // place.
    if (const QString withheld = withheld_deletions_text(result); !withheld.isEmpty()) lines << withheld;
    for (const std::string& error : result.errors)
        lines << QStringLiteral("ERREUR ANALYSE — %1").arg(visible_qtext(error));
    return lines;
}

bool space_suffices(const std::optional<std::uint64_t>& free_space, std::int64_t needed_bytes) {
    // Unknown free space, or nothing to add, passes; past this test needed_bytes is positive, so
    // the cast keeps its value.
    if (!free_space || needed_bytes <= 0) return true;
    return *free_space >= static_cast<std::uint64_t>(needed_bytes);
}

std::int64_t space_needed_bytes(const AnalysisResult& result, std::string_view filesystem, bool keeping_versions) {
    // Both lists come from oversized_for_filesystem for the destination's file system; each branch
    // below subtracts from the engine's totals by means of them.
    const std::vector<CopyItem> big_new = tessarel_core::oversized_for_filesystem(filesystem, result.new_);
    const std::vector<CopyItem> big_update = tessarel_core::oversized_for_filesystem(filesystem, result.update);
    if (keeping_versions) {
        // Every file copied takes its whole size, the old copies staying
        // among the versions: a file left out takes nothing.
        std::int64_t left_out = 0;
        // E.g. a needed_bytes_keeping_versions of 12 GB with one oversized 5 GB file gives 7 GB.
        for (const auto* items : {&big_new, &big_update})
            for (const CopyItem& item : *items) left_out += item.size;
        return std::max<std::int64_t>(0, result.needed_bytes_keeping_versions - left_out);
    }
    // With no file left out, the engine's figure is returned as it is, even a negative one.
    if (big_new.empty() && big_update.empty()) return result.needed_bytes;
    // The need is new bytes + update growth + largest update (less the
    // deletions in mirror mode), floored at 0: leaving files out only lowers it.
    if (result.needed_bytes <= 0) return 0;
    std::int64_t left_out = 0;
    for (const CopyItem& item : big_new) left_out += item.size;
    // The old copy of an update is no larger than the destination allows.
    for (const CopyItem& item : big_update) left_out += item.size - tessarel_core::FAT32_MAX_FILE;
    if (!big_update.empty()) {
        // The room of the largest update is that of the largest one kept.
        std::int64_t largest = 0, largest_kept = 0;
        for (const CopyItem& item : result.update) {
            largest = std::max(largest, item.size);
            if (item.size <= tessarel_core::FAT32_MAX_FILE) largest_kept = std::max(largest_kept, item.size);
        }
        // E.g. updates of M + 1000 and 2000 bytes, M being FAT32_MAX_FILE and only the first one
        // oversized: left_out gains 1000 above, then (M + 1000) − 2000 here.
        left_out += largest - largest_kept;
    }
    return std::max<std::int64_t>(0, result.needed_bytes - left_out);
}

QStringList oversized_log_lines(const AnalysisResult& result, std::string_view filesystem) {
    QStringList lines;
    const QString name = visible_qtext(filesystem);
    // New entries are listed before updates.
    for (const auto* items : {&result.new_, &result.update}) {
        for (const CopyItem& item : tessarel_core::oversized_for_filesystem(filesystem, *items)) {
            // clang-format off
            lines << QStringLiteral("PLUS DE 4 Go — %1 (%2) : un disque %3 ne peut pas le recevoir ; il n’est pas compté dans l’espace nécessaire.")
                         .arg(plan_relative_text(item.relative), size_text(item.size), name);
            // clang-format on
        }
    }
    return lines;
}

QString space_status_text(std::int64_t needed_bytes, std::uint64_t free_space) {
    return QStringLiteral("ESPACE INSUFFISANT : %1 requis, %2 disponible.")
        .arg(size_text(needed_bytes), size_text(free_space));
}

QString space_log_line() { return QStringLiteral("=== ARCHIVAGE BLOQUÉ : espace disponible insuffisant ==="); }

QString space_box_text(std::int64_t needed_bytes, std::uint64_t free_space) {
    // clang-format off
    return QStringLiteral("Espace insuffisant dans la destination.\n\nNécessaire : %1\nDisponible : %2\n\nLibérez de l’espace ou choisissez une autre destination, puis relancez l’analyse.")
        .arg(size_text(needed_bytes), size_text(free_space));
    // clang-format on
}

QStringList analysis_alert_texts(const AnalysisResult& result, const std::optional<VolumeInfo>& source,
                                 const std::optional<VolumeInfo>& destination) {
    QStringList alerts;

    // With no destination record, an empty file system name is passed on.
    const std::string filesystem = destination ? destination->filesystem : std::string();
    // The new entries, then the updated ones; counted apart so the plan is not copied.
    const std::size_t oversized = tessarel_core::oversized_for_filesystem(filesystem, result.new_).size() +
                                  tessarel_core::oversized_for_filesystem(filesystem, result.update).size();
    // One alert counts all the oversized files, new and updated together.
    if (oversized > 0) {
        // clang-format off
        alerts << QStringLiteral("⛔ %1 fichier(s) dépassent 4 Go et ne peuvent pas être copiés sur un disque %2. Reformatez la destination en exFAT ou NTFS, ou poursuivez sans ces fichiers.")
                      .arg(count_text(oversized), visible_qtext(filesystem));
        // clang-format on
    }

    if (tessarel_core::same_physical_disk(source, destination)) {
        // clang-format off
        alerts << QStringLiteral("⚠ La source et la destination sont sur le même disque physique : ce n’est pas une protection contre une panne de disque.");
        // clang-format on
    }

    // Only when the free space is known, space was not found short, and the destination's size is
    // known.
    if (result.free_space && result.space_ok.value_or(true) && destination) {
        // Signed: more bytes may be needed than are free when space_ok was not computed.
        const std::uint64_t capped =
            std::min<std::uint64_t>(*result.free_space, std::numeric_limits<std::int64_t>::max());
        const std::int64_t remaining = static_cast<std::int64_t>(capped) - result.needed_bytes;
        const double threshold =
            std::max(static_cast<double>(LITTLE_SPACE_FLOOR), 0.02 * static_cast<double>(destination->total));
        if (static_cast<double>(remaining) < threshold) {
            alerts << QStringLiteral("⚠ Après cette sauvegarde, il restera environ %1 sur la destination.")
                          .arg(size_text(std::max<std::int64_t>(remaining, 0)));
        }
    }

    if (destination && destination->network) {
        alerts << QStringLiteral("ℹ Destination sur un lecteur réseau : la vérification après copie est recommandée.");
    }
    return alerts;
}

// The two volume checks of analysis_alert_texts without a plan, with a longer same-disk warning.
QStringList disk_alert_texts(const std::optional<VolumeInfo>& source, const std::optional<VolumeInfo>& destination) {
    QStringList alerts;
    if (tessarel_core::same_physical_disk(source, destination)) {
        // clang-format off
        alerts << QStringLiteral("⚠ La source et la destination sont sur le même disque physique : une panne de ce disque ferait perdre l’original et la copie. Préférez un autre disque pour la destination.");
        // clang-format on
    }
    if (destination && destination->network) {
        alerts << QStringLiteral("ℹ Destination sur un lecteur réseau : la vérification après copie est recommandée.");
    }
    return alerts;
}

// ------------------------------------------------------ the deletion preview

QString deletion_preview_title(bool required) {
    // A required preview gets the title that says so; both titles end with APP.
    return (required ? QStringLiteral("Prévisualisation obligatoire des suppressions — %1")
                     : QStringLiteral("Fichiers à supprimer — %1"))
        .arg(to_qstring(APP));
}

QString deletion_preview_heading(const AnalysisResult& result) {
    return QStringLiteral("%1 fichier(s) — %2 — seront supprimés uniquement dans la destination.")
        .arg(count_text(result.delete_.size()), size_text(result.delete_bytes));
}

QString deletion_preview_instruction(bool required, std::optional<int> versions_days) {
    // clang-format off
    QString text = QStringLiteral("La source ne sera jamais modifiée. Vérifiez cette liste avant de lancer l’archivage. Ces suppressions sont définitives.");
    // clang-format on
    // Kept versions: the files go to the versions folder, not for good.
    if (versions_days)
        text.replace(QStringLiteral("Ces suppressions sont définitives."),
                     versions_kept_sentence(*versions_days, true, false));
    // Added after the replacement, so the replacement never removes it.
    if (required)
        text += QStringLiteral(" L’archivage restera bloqué tant que vous n’aurez pas confirmé cette vérification.");
    return text;
}

namespace {

QString preview_line(const DeleteItem& item) {
    const QString size = size_text(item.size);
    const QString path = plan_relative_text(item.relative);
    QString line;
    // Room for the padded size, the five-character separator and the path.
    line.reserve(std::max<qsizetype>(12, size.size()) + 5 + path.size());
    // Right-aligned in 12 characters; a longer size is not cut.
    if (size.size() < 12) line.fill(QLatin1Char(' '), 12 - size.size());
    // E.g. a six-character size gets six spaces before it.
    line += size;
    line += QLatin1String("  |  ");
    line += path;
    return line;
}

}  // namespace

// The public form of preview_line, for one item at a time.
QString deletion_preview_line(const DeleteItem& item) { return preview_line(item); }

// Lines are joined by single line breaks, with none at the end; no items give an empty text.
QString deletion_preview_text(const std::vector<DeleteItem>& items) {
    QString text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += preview_line(items[i]);
    }
    return text;
}

// ------------------------------------------------------------- measures


