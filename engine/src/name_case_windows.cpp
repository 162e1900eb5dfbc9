#include "name_case.hpp"

#include "wide_text_windows.hpp"

namespace tessarel_core::detail {

std::string_view case_folded(std::string_view name, std::string& scratch) {
    scratch = lower_case(name);
    return scratch;
}

// The system's own lowering, which is how its file systems compare names.
std::string_view fold_case(std::string_view name, std::string& scratch) { return case_folded(name, scratch); }

std::string lower_cased(std::string_view text) { return lower_case(text); }

}  // namespace tessarel_core::detail
