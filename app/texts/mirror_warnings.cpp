/*
 * Builds the warnings shown before a Mirror run that would delete much of its destination.
 * mirror_counts reduces the plan to matched and deleted destination files, is_disk_root tests the
 * destination first by the form of its path, then against the disk record's mount point, and
 * mirror_warnings combines the two. Nothing is returned outside Mirror mode or when nothing would
 * be deleted. The disk-root warning comes first, then at most one of the two count warnings.
 */
#include "mirror_warnings.hpp"

#include "text_conversions.hpp"
#include "visible_qtext.hpp"

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

// A folder's display form without the separators that may end it.
QString bare(const fs::path& folder) {
    QString text = to_qstring(tc::disp(folder));
    while (text.size() > 1 && (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))) text.chop(1);
    return text;
}

}  // namespace

MirrorCounts mirror_counts(const tc::AnalysisResult& plan) {
    // Matched is the number of entries to update plus the plan's count of files already up to
    // date.
    return {static_cast<std::int64_t>(plan.update.size()) + plan.same, static_cast<std::int64_t>(plan.delete_.size())};
}

bool is_disk_root(const fs::path& folder, const tc::VolumeInfo* disk) {
    const fs::path plain = fs::path(tc::disp(folder));
    // A path such as "C:\" or "/" has a root and nothing after it, so it is a disk root with or
    // without a disk record.
    if (plain.has_root_path() && plain.relative_path().empty()) return true;
    if (disk == nullptr || disk->root.empty()) return false;
    const QString root = bare(fs::path(disk->root));
    return root.compare(bare(plain), tc::IS_WINDOWS ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

QStringList mirror_warnings(const tc::AnalysisResult& plan, const fs::path& destination, const tc::VolumeInfo* disk) {
    QStringList warnings;
    const MirrorCounts counts = mirror_counts(plan);
    if (!plan.mirror || counts.deleted == 0) return warnings;
    const std::int64_t total = counts.matched + counts.deleted;
    if (is_disk_root(destination, disk)) {
        // clang-format off
        warnings << QStringLiteral("⛔ MIROIR SUR LA RACINE D’UN DISQUE (%1) : tout ce que ce disque contient hors de la source serait supprimé. Choisissez plutôt un dossier dédié sur ce disque.")
                        .arg(visible_qtext(tc::disp(destination)));
        // clang-format on
    }
    // Zero matched is tested first, so with nothing matched the "none match" text replaces the
    // majority one. Otherwise deleted must be strictly above half: 5 of 8 warns, 4 of 8 does not.
    if (counts.matched == 0) {
        // clang-format off
        warnings << QStringLiteral("⛔ MIROIR : aucun fichier de la destination ne correspond à la source, et ses %1 fichier(s) seraient tous supprimés. Vérifiez que le dossier d’archives est bien le bon.")
                        .arg(counts.deleted);
        // clang-format on
    } else if (counts.deleted * 2 > total) {
        // clang-format off
        warnings << QStringLiteral("⛔ MIROIR : %1 des %2 fichiers de la destination seraient supprimés, plus de la moitié. Vérifiez que le dossier d’archives est bien le bon.")
                        .arg(counts.deleted)
                        .arg(total);
        // clang-format on
    }
    return warnings;
}
