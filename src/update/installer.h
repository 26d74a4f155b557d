// The installer script of each operating system as the maker's download server publishes
// it: where it lies on the server, the name it is saved under in the update folder, and
// the command that starts it with the FileMaker Server administrator's credentials.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/command_runner.h"

namespace quarn::update {

struct Installer {
  std::string url_path;    // "/downloads/update_quarn_unix.sh"
  std::string saved_name;  // the last segment of url_path
  // The words before the installer's path: "/usr/bin/nohup", nothing, "powershell -File".
  std::vector<std::string> launcher;

  // The command that starts the installer at `path` with the credentials as its last two
  // words.
  process::Command command(const std::filesystem::path& path, const std::string& username,
                           const std::string& password) const;
};

// The installer for OS_TYPE "Linux", "Mac" or "Windows"; nothing for any other.
std::optional<Installer> installer_for(std::string_view os_type);

}  // namespace quarn::update
