// The one rule for names made from a FileMaker file's name: a version file, a branched
// file and a clone all start from the file's name with its extension cut.
#pragma once

#include <string_view>

namespace quarn {

inline constexpr std::string_view kFmp12Extension = ".fmp12";

// `name` less one trailing ".fmp12" when it ends so; otherwise `name` as it is.
inline std::string_view without_fmp12(std::string_view name) {
  if (name.ends_with(kFmp12Extension)) name.remove_suffix(kFmp12Extension.size());
  return name;
}

}  // namespace quarn
