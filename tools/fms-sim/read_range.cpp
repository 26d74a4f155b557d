/*
 * Turns the paging names of a request into ranges and cuts JSON arrays with them. Queries and find
 * bodies share one reader and differ just in the prefix, and other names are passed over.
 */
#include "read_range.h"

#include "core/errors.h"

namespace quarn::sim {
namespace {

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

size_t whole_number(const Json& value) {
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  // At most nine digits keeps stoul from overflowing. A JSON 5 and the string "5" both pass, while
  // 0, -1 and 2.5 are refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 9 || std::stoul(text) == 0) {
    throw Error("Parameter value is invalid");
  }
  return std::stoul(text);
}

// Reads `offset`/`limit` and `offset.<portal>`/`limit.<portal>` named with `prefix`.
void read_member(ReadRange& range, const std::string& prefix, const std::string& name,
                 const Json& value) {
  // With prefix "_", "_limit.Orders" leaves ".Orders" and sets the limit of portal "Orders".
  // try_emplace keeps an offset read earlier for the same portal.
  for (const std::string kind : {"offset", "limit"}) {
    const std::string key = prefix + kind;
    if (name.rfind(key, 0) != 0) continue;
    const std::string rest = name.substr(key.size());
    if (!rest.empty() && rest[0] != '.') continue;
    Range& target =
        rest.empty()
            ? range.records
            : range.portals.try_emplace(rest.substr(1), Range{1, range.portal_limit}).first->second;
    (kind == "offset" ? target.offset : target.limit) = whole_number(value);
  }
}

}  // namespace

Json Range::cut(const Json& items) const {
  Json part = Json::array();
  // Offset 3 with limit 2 takes indexes 2 and 3. An offset past the end gives an empty array.
  // Offset must be at least 1, or the subtraction wraps.
  for (size_t at = offset - 1; at < items.size() && part.size() < limit; ++at)
    part.push_back(items[at]);
  return part;
}

Range ReadRange::portal(const std::string& name) const {
  const auto found = portals.find(name);
  if (found != portals.end()) return found->second;
  return {1, portal_limit};
}

ReadRange ReadRange::from_query(const std::multimap<std::string, std::string>& query) {
  ReadRange range;
  for (const auto& [name, value] : query) read_member(range, "_", name, Json(value));
  return range;
}

ReadRange ReadRange::from_find(const Json& body) {
  ReadRange range;
  for (const auto& [name, value] : body.items()) read_member(range, "", name, value);
  return range;
}

ReadRange ReadRange::everything() { return {{1, kUnlimited}, {}, kUnlimited}; }

}  // namespace quarn::sim
