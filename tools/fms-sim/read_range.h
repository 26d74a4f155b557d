// Which records and portal rows a Data API read returns, as the Data API pages them: a
// record list or a find gives at most 100 records and each portal at most 50 rows unless
// the request names a range. GET requests name it in the query (`_offset`, `_limit`,
// `_offset.<portal>`, `_limit.<portal>`), finds in the body (`offset`, `limit`,
// `offset.<portal>`, `limit.<portal>`). Offsets count from 1.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "world.h"

namespace quarn::sim {

inline constexpr size_t kDefaultRecordLimit = 100;
inline constexpr size_t kDefaultPortalLimit = 50;

struct Range {
  size_t offset = 1;
  size_t limit = kDefaultRecordLimit;

  // The part of `items` this range covers.
  Json cut(const Json& items) const;
};

struct ReadRange {
  Range records;
  std::map<std::string, Range> portals;       // by portal name
  size_t portal_limit = kDefaultPortalLimit;  // of the portals not named

  Range portal(const std::string& name) const;

  // Throw quarn::Error "Parameter value is invalid" for a value that is not a whole
  // number of at least 1.
  static ReadRange from_query(const std::multimap<std::string, std::string>& query);
  static ReadRange from_find(const Json& body);
  // Everything, for the control interface.
  static ReadRange everything();
};

}  // namespace quarn::sim
