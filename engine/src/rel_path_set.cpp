#include "tessarel_core.hpp"

#include "name_case.hpp"

namespace tessarel_core {

std::string RelPathSet::key_of(const fs::path& relative) {
    // Windows compares names without regard to letter case, for every letter;
    // both sides of every comparison go through this same folding.
    std::string key = relative.generic_string();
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
