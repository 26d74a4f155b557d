// Members of a JSON document found by their path, as request bodies and the migration
// payload are read: {"prod", "file", "name"} is document.prod.file.name. Also the engine's
// record ids, which arrive as JSON numbers or as digit texts and become parts of URL paths,
// and its other ids (of modules, branches, files, tests), which the engine keys as it likes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// A member's place in a document, outermost first.
using MemberPath = std::vector<std::string_view>;

// The member at `path`, null included, or nullptr when it is not there. When given,
// `missing_at` receives the index of the first name on the path that is absent or whose
// parent is not an object.
const nlohmann::ordered_json* find_member(const nlohmann::ordered_json& document,
                                          const MemberPath& path, size_t* missing_at = nullptr);

// "prod.file.name" for {"prod", "file", "name"}: how refusals name a member.
std::string dotted(const MemberPath& path);

// A record id taken from a JSON value (a whole number ≥ 0, or a text of decimal digits),
// or nothing when the value is neither or the number does not fit.
std::optional<int64_t> record_id_of(const nlohmann::ordered_json& value);

// The number a text of decimal digits spells, or nothing for any other text or a number
// that does not fit.
std::optional<int64_t> record_id_of_digits(std::string_view text);

// An engine id that is never part of a URL path: a non-empty text without control
// characters, or a number. It is kept as given ("007" stays that text, 7 that number), so
// that the engine receives the very value it gave; nothing for anything else.
std::optional<nlohmann::ordered_json> engine_id_of(const nlohmann::ordered_json& value);

}  // namespace quarn
