// Fuzz target: any output of git, read as `git diff --name-status` for the change summary
// and placed into the diff page as a diff. The summary is always a JSON object of groups
// with their four counts, never more counted than lines given; the escaped diff never
// ends its script element or opens a comment there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/text_case.h"
#include "snapshots/change_summary.h"
#include "snapshots/git_folder.h"

namespace {

void check_summary(std::string_view output) {
  const auto summary =
      nlohmann::ordered_json::parse(quarn::snapshots::summarize_name_status(output));
  if (!summary.is_object()) __builtin_trap();
  long counted = 0;
  for (const auto& [group, counts] : summary.items()) {
    if (counts.size() != 4) __builtin_trap();
    for (const char* name : {"changed", "added", "deleted", "renamed"}) {
      counted += counts.at(name).get<long>();
    }
  }
  if (counted > std::count(output.begin(), output.end(), '\n') + 1) __builtin_trap();
}

void check_escape(std::string_view diff) {
  const std::string page = quarn::lower_case(quarn::snapshots::diff_page("<!--DIFF-->", diff));
  if (page.find("</script") != std::string::npos || page.find("<!--") != std::string::npos)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_summary(input);
  check_escape(input);
  return 0;
}
