// JSON text from outside the program (a settings file edited by hand, a file
// shipped beside the program, a manifest from the network), read within
// fixed bounds: the nesting depth is checked while parsing, so a deep tree is
// never built (copying, printing or comparing one recurses once per level and
// overflows the stack), and the time is linear in the text's length, however
// many members an object has. Pure functions; any thread; never throw.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

// The deepest nesting of arrays and objects read: the outermost container
// counts as one level.
inline constexpr std::size_t JSON_MAX_DEPTH = 64;

// The value of one JSON text: UTF-8 (a leading byte-order mark is skipped),
// white space only after the value. No value for anything else, or when
// arrays and objects nest deeper than max_depth; then *too_deep, when given,
// tells whether the depth was the reason. A member named twice keeps the place
// of its first occurrence and the value of its last.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH,
                                                 bool* too_deep = nullptr);
// The same, members kept in the order of the text.
std::optional<nlohmann::ordered_json> parse_bounded_ordered_json(std::string_view text,
                                                                 std::size_t max_depth = JSON_MAX_DEPTH,
                                                                 bool* too_deep = nullptr);
