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

// The form in which a destination that ignores letter case compares names,
// whatever the platform: two names of one folded form are one name there.
// Folds every letter the system knows (É and é, Ω and ω, not only E and e),
// and rather more than less: a name folded together with another that the
// file system keeps apart costs an error line, the reverse costs a file.
// Written into `scratch` (on POSIX only when it differs from `name`).
std::string_view fold_case(std::string_view name, std::string& scratch);

// The lower-case form of a text that is compared without regard to letter
// case on every platform (volume roots): on Windows the same lowering as
// case_folded, for every letter; elsewhere, without the system's tables, the
// ASCII and Latin-1 letters of UTF-8 (À to Þ but ×).
std::string lower_cased(std::string_view text);

}  // namespace tessarel_core::detail
