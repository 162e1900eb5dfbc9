#include "tessarel_core.hpp"

#include "name_case.hpp"
#include "paths_detail.hpp"

namespace tessarel_core {

std::string RelPathSet::key_of(const fs::path& relative) {
    // Windows compares names without regard to letter case, for every letter;
    // both sides of every comparison go through this same folding.
    // The generic form's own units, converted by the engine's exact text
    // form: a name holding an unpaired surrogate has a key of its own.
    std::string key = detail::path_text(fs::path(relative.generic_string<fs::path::value_type>()));
    std::string scratch;
    std::string_view folded = detail::case_folded(key, scratch);
    if (folded.data() != key.data()) key.assign(folded);
    return key;
}

void RelPathSet::insert(const fs::path& relative) {
    if (keys_.insert(key_of(relative)).second) paths_.push_back(relative);
}

bool RelPathSet::contains(const fs::path& relative) const { return keys_.count(key_of(relative)) != 0; }

}  // namespace tessarel_core
