// The form in which relative names are stored and compared: the platform's
// rule for letter case. Windows ignores it for every letter (É and é as well
// as E and e); elsewhere names compare exactly.
#pragma once

#include <string>
#include <string_view>

namespace tessarel_core::detail {

// `name` itself where letter case matters, else its lower-case form written
// into `scratch`. The view stays valid while `name` and `scratch` do.
std::string_view case_folded(std::string_view name, std::string& scratch);

}  // namespace tessarel_core::detail
