/*
 * Parses a --max-deletions bound, turns it into a number of files for the destination a plan
 * describes, and judges the plan's deletions against it. The destination's file count is the
 * plan's up-to-date count plus its update and delete entries. deletion_stop_text takes its case
 * from the same verdict and, for an over-bound plan, prints the limit and how it was derived.
 */
#include "deletion_bound.hpp"

#include <charconv>

namespace tessarel_cli {

std::optional<DeletionBound> parse_deletion_bound(std::string_view text) {
    DeletionBound bound;
    // A trailing % marks a share, so "25%" leaves "25" to parse. A lone "%" leaves an empty text,
    // which is rejected next.
    if (!text.empty() && text.back() == '%') {
        bound.percent = true;
        text.remove_suffix(1);
    }
    // The digit loop rejects a sign, which from_chars would accept for a signed value. With at
    // most 15 digits the value stays below 10^15, well within int64.
    if (text.empty() || text.size() > 15) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bound.value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (bound.percent && bound.value > 100) return std::nullopt;
    return bound;
}

std::int64_t destination_files(const tessarel_core::AnalysisResult& plan) {
    return plan.same + static_cast<std::int64_t>(plan.update.size()) + static_cast<std::int64_t>(plan.delete_.size());
}

std::int64_t allowed_deletions(const std::optional<DeletionBound>& bound, std::int64_t destination_files) {
    if (!bound) return 0;
    if (!bound->percent) return bound->value;
    // Whole numbers throughout: a share never rounds up past what was given.
    return destination_files / 100 * bound->value + destination_files % 100 * bound->value / 100;
}

DeletionVerdict judge_deletions(const tessarel_core::AnalysisResult& plan, const std::optional<DeletionBound>& bound) {
    // Archive mode deletes nothing, so any bound, or none, passes.
    if (!plan.mirror) return DeletionVerdict::allowed;
    // Checked before the count, because a withheld plan lists no deletions and would otherwise
    // pass.
    if (plan.deletions_withheld != tessarel_core::DeletionsWithheld::no) return DeletionVerdict::withheld;
    const auto planned = static_cast<std::int64_t>(plan.delete_.size());
    if (planned > allowed_deletions(bound, destination_files(plan))) return DeletionVerdict::over_bound;
    return DeletionVerdict::allowed;
}

std::string deletion_stop_text(const tessarel_core::AnalysisResult& plan, const std::optional<DeletionBound>& bound) {
    switch (judge_deletions(plan, bound)) {
        case DeletionVerdict::allowed:
            return {};
        case DeletionVerdict::withheld:
            return plan.deletions_withheld == tessarel_core::DeletionsWithheld::source_empty
                       ? "ARRÊT DE SÉCURITÉ : la source ne contient rien alors que la destination contient des "
                         "fichiers (disque débranché ?). Rien n’a été copié ni supprimé."
                       : "ARRÊT DE SÉCURITÉ : la source n’a pas pu être lue alors que la destination contient des "
                         "fichiers. Rien n’a été copié ni supprimé.";
        case DeletionVerdict::over_bound:
            break;
    }
    // The limit is computed again only to print it. For example, 500 planned against 10 % of 2000
    // files reads "limite de 200 (10 % de 2000 fichier(s) de la destination)".
    const std::int64_t allowed = allowed_deletions(bound, destination_files(plan));
    std::string text = "ARRÊT DE SÉCURITÉ : " + std::to_string(plan.delete_.size()) +
                       " suppression(s) prévue(s), au-delà de la limite de " + std::to_string(allowed);
    if (bound && bound->percent) {
        text += " (" + std::to_string(bound->value) + " % de " + std::to_string(destination_files(plan)) +
                " fichier(s) de la destination)";
    } else if (!bound) {
        text += " (aucune limite --max-deletions donnée)";
    }
    return text + ". Rien n’a été copié ni supprimé.";
}

}  // namespace tessarel_cli
