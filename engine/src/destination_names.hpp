// The entries of a source folder that the destination cannot take under
// their own names: names its file system refuses, and names it takes for
// another entry of the same folder (letter case ignored there). Each gets
// one error line and nothing planned, so that no copy replaces another and
// no run fails file after file on names the destination never accepts.
#pragma once

#include "destination_rules.hpp"
#include "walk.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

namespace tessarel_core::detail {

// Entry name -> the reason of its error line (after "{path} : ").
using RefusedNames = std::unordered_map<std::string, std::string>;

// Fills `out` (cleared first) with the entries of `listing` that the
// destination refuses or takes for another one. Of names that the
// destination takes for one, the smallest in byte order is kept, whatever
// the listing order, so every run keeps the same one; each other gets a
// reason naming it. Does nothing when the rules neither fold letter case
// nor refuse names.
void find_refused_names(const Listing& listing, const DestinationRules& rules, RefusedNames& out);

// The reason given for a name that the destination refuses.
std::string refused_name_reason(const DestinationRules& rules, std::string_view cause);
// The reason given for a name that the destination takes for `kept`.
std::string case_twin_reason(const DestinationRules& rules, std::string_view kept);

}  // namespace tessarel_core::detail
