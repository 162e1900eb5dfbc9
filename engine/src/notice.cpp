/*
 * Reads the steady clock as seconds and groups a count's digits by threes, keeping any minus sign
 * outside the groups.
 */
#include "notice.hpp"

#include <chrono>

namespace tessarel_core::detail {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string group_digits(std::int64_t count) {
    std::string digits = std::to_string(count);
    std::size_t first = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes before each digit that starts a group of three from the end, never before
        // the first digit: -1234 gives -1 234.
        if (i > first && (digits.size() - i) % 3 == 0) grouped += ' ';
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace tessarel_core::detail
