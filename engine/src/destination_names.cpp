/*
 * Builds the reason texts for refused names and finds, in two passes, which entries of a listing
 * the destination cannot take. The first pass files each name refused by the Windows rules at once
 * and groups the others by folded form, keeping the first name of each form and listing every
 * later one. The second pass picks the smallest name of each group with more than one name and
 * refuses all the others. `out` owns copies of the names, but the maps in between hold views into
 * `listing`.
 */
#include "destination_names.hpp"

#include "name_case.hpp"

#include <vector>

namespace tessarel_core::detail {

namespace {

// " (exFAT)", or nothing when the file system's name is unknown.
std::string filesystem_note(const DestinationRules& rules) {
    return rules.filesystem.empty() ? std::string() : " (" + rules.filesystem + ")";
}

}  // namespace

std::string refused_name_reason(const DestinationRules& rules, std::string_view cause) {
    return "nom refusé par le système de fichiers de la destination" + filesystem_note(rules) + " — " +
           std::string(cause);
}

std::string case_twin_reason(const DestinationRules& rules, std::string_view kept) {
    return "même nom que « " + std::string(kept) +
           " » pour la destination, qui ne distingue pas les majuscules des minuscules" + filesystem_note(rules) +
           " — seul « " + std::string(kept) + " » est copié";
}

void find_refused_names(const Listing& listing, const DestinationRules& rules, RefusedNames& out) {
    out.clear();
    // With neither rule there is nothing to find, and `out` stays empty.
    if (!rules.folds_case && !rules.windows_names) return;

    // The first name met of each folded form, and the names met after it.
    std::unordered_map<std::string, std::string_view> first;
    std::vector<std::pair<std::string, std::string_view>> others;
    if (rules.folds_case) first.reserve(listing.size());
    std::string scratch;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view name = listing.name(i);
        if (rules.windows_names) {
            // A refused name skips the grouping below, so it never becomes a group's keeper.
            if (std::string cause = refused_name_cause(name); !cause.empty()) {
                // Never created there, so it takes no other name's place.
                out.emplace(std::string(name), refused_name_reason(rules, cause));
                continue;
            }
        }
        if (!rules.folds_case) continue;
        std::string key(fold_case(name, scratch));
        // try_emplace keeps the name met first; each later name of that folded form goes to
        // `others` with its key.
        auto [found, added] = first.try_emplace(key, name);
        if (!added) others.emplace_back(std::move(key), name);
    }

    // Each group of one folded form keeps its smallest name.
    std::unordered_map<std::string, std::string_view> kept;
    for (const auto& [key, name] : others) {
        // A group enters `kept` only when it has a second name, so a name without a twin is never
        // refused. In byte order 'A' (0x41) comes before 'a' (0x61), so if "a.txt" is met first
        // and "A.txt" after, "A.txt" is kept.
        auto [found, added] = kept.try_emplace(key, first.at(key));
        if (name < found->second) found->second = name;
    }
    auto refuse = [&](const std::string& key, std::string_view name) {
        const std::string_view keeper = kept.at(key);
        if (name != keeper) out.emplace(std::string(name), case_twin_reason(rules, keeper));
    };
    for (const auto& [key, name] : others) refuse(key, name);
    // The first name of each group is not in `others`, so it is checked here against its group's
    // keeper.
    for (const auto& [key, keeper] : kept) refuse(key, first.at(key));
}

}  // namespace tessarel_core::detail
