/*
 * Lowers by ASCII ranges, independent of the locale, so the bytes of multi-byte UTF-8 characters
 * pass unchanged.
 */
#include "core/text_case.h"

#include <algorithm>

namespace quarn {

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return lowered;
}

}  // namespace quarn
