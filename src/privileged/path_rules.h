// Which allowed folder an argument of the privileged file helper lies in, decided from the
// text alone: the helper never asks the file system to resolve a name. A path is accepted
// only when it is absolute, has no "." or ".." parts, and lies strictly beneath one of the
// allowed roots; the caller's temporary folders count as roots too (a folder directly
// under the temporary root, owned by the caller, is checked later on its handle).
#pragma once

#include <string>
#include <vector>

namespace quarn::privileged {

enum class RootKind {
  kFixed,       // the folder itself is allowed (Databases, commits, ...)
  kCallerTemp,  // each folder directly beneath it that the caller owns is allowed
};

struct Root {
  std::string prefix;     // the absolute path as arguments name it, e.g. "/tmp"
  std::string open_path;  // where the folder is opened (macOS: "/tmp" is "/private/tmp")
  RootKind kind = RootKind::kFixed;
};

// An argument placed in its root: the root, the caller's temporary folder when the root is
// a temporary root, the folders from there to the file, and the file's name.
struct Location {
  const Root* root = nullptr;
  std::string temp_folder;           // kCallerTemp only: the folder directly under the root
  std::vector<std::string> folders;  // beneath the root (or the temporary folder)
  std::string name;                  // the last part
};

// The parts of an absolute path; an empty part ("a//b") is skipped. Throws Refusal when the
// path is empty, relative, ends in "/", or has a "." or ".." part.
std::vector<std::string> path_parts(const std::string& path);

// Places `path` beneath the first root whose prefix it starts with. Throws Refusal when it
// lies beneath none, names a root itself, or (temporary roots) lies directly in the root.
Location locate(const std::string& path, const std::vector<Root>& roots);

}  // namespace quarn::privileged
