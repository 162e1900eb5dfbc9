#include "tessarel_core.hpp"

#include <algorithm>
#include <cctype>

namespace tessarel_core {

std::string RelPathSet::key_of(const fs::path& relative) {
    std::string key = relative.generic_string();
    if constexpr (IS_WINDOWS) {
        // Windows compares names without regard to letter case; both sides of
        // every comparison go through this same lowering.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return key;
}

void RelPathSet::insert(const fs::path& relative) { keys_.insert(key_of(relative)); }

bool RelPathSet::contains(const fs::path& relative) const { return keys_.count(key_of(relative)) != 0; }

}  // namespace tessarel_core
