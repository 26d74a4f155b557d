/*
 * Picks an installer by the exact OS_TYPE text and builds the words that start it; any other
 * spelling, such as "linux", gives nothing, which update_quarn answers with 400.
 */
#include "update/installer.h"

namespace quarn::update {

process::Command Installer::command(const std::filesystem::path& path, const std::string& username,
                                    const std::string& password) const {
  process::Command words = launcher;
  words.push_back(path.string());
  words.push_back(username);
  words.push_back(password);
  return words;
}

std::optional<Installer> installer_for(std::string_view os_type) {
  if (os_type == "Linux") {
    // nohup makes the script ignore the hangup signal, which would otherwise end it.
    return Installer{"/downloads/update_quarn_unix.sh", "update_quarn_unix.sh", {"/usr/bin/nohup"}};
  }
  if (os_type == "Mac") {
    return Installer{"/downloads/update_quarn_unix.sh", "update_quarn_unix.sh", {}};
  }
  if (os_type == "Windows") {
    return Installer{
        "/downloads/update_quarn_windows.ps1", "update_quarn_windows.ps1", {"powershell", "-File"}};
  }
  return std::nullopt;
}

}  // namespace quarn::update
