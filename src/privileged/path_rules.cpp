/*
 * Decides by text alone where an argument belongs. locate splits the argument and each root's
 * prefix with path_parts and compares whole parts, so "/tmpx/a" does not match "/tmp". place then
 * cuts what follows the prefix into a Location, which points into the caller's roots; that vector
 * must outlive it.
 */
#include "privileged/path_rules.h"

#include <algorithm>

#include "privileged/refusal.h"

namespace quarn::privileged {
namespace {

bool starts_with(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
  return parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

// Relies on the length check in locate, without which parts[skip++] could run past the end. Under
// the temporary root "/tmp", "/tmp/a/b/c" gives temp_folder "a", folders {"b"} and name "c".
Location place(const std::vector<std::string>& parts, size_t skip, const Root& root) {
  Location location{&root, "", {}, parts.back()};
  if (root.kind == RootKind::kCallerTemp) location.temp_folder = parts[skip++];
  location.folders.assign(parts.begin() + static_cast<std::ptrdiff_t>(skip), parts.end() - 1);
  return location;
}

}  // namespace

std::vector<std::string> path_parts(const std::string& path) {
  if (path.empty()) throw Refusal("empty path");
  if (path.front() != '/') throw Refusal("not an absolute path: " + path);
  if (path.back() == '/') throw Refusal("not a file name: " + path);
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    // Without a further slash, find gives npos and min turns it into the path's end, so the last
    // part is kept and the loop then stops.
    const size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") throw Refusal("a \".\" or \"..\" part in: " + path);
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

Location locate(const std::string& path, const std::vector<Root>& roots) {
  const std::vector<std::string> parts = path_parts(path);
  for (const Root& root : roots) {
    const std::vector<std::string> prefix = path_parts(root.prefix);
    if (!starts_with(parts, prefix)) continue;
    // A temporary root needs a folder beneath it and a file inside that folder.
    const size_t needed = prefix.size() + (root.kind == RootKind::kCallerTemp ? 2 : 1);
    // A match that is too short is not refused yet, as a later root may still fit.
    if (parts.size() >= needed) return place(parts, prefix.size(), root);
  }
  throw Refusal("outside the allowed folders: " + path);
}

}  // namespace quarn::privileged
