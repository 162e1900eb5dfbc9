#include "name_case.hpp"

namespace tessarel_core::detail {

std::string_view case_folded(std::string_view name, std::string&) { return name; }

}  // namespace tessarel_core::detail
