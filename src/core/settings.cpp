/*
 * Builds the per-system table of folders and prefixes, and derives the handler's own paths from
 * it. Each derived path is joined anew from the home folder on every call, so it follows the table
 * in use.
 */
#include "core/settings.h"

#include "core/errors.h"

namespace quarn {

// Puts one separator before each part and normalises nothing, so `base` should not end in one:
// "/opt/Quarn" with "logs" and "quarn.log" gives "/opt/Quarn/logs/quarn.log".
std::string OsSettings::join(std::string_view base,
                             std::initializer_list<std::string_view> parts) const {
  std::string path(base);
  for (std::string_view part : parts) {
    path += separator;
    path += part;
  }
  return path;
}

OsSettings os_settings_for(std::string_view system_name, std::string_view mac_volume_name) {
  if (system_name == "Windows") {
    return {"Windows", R"(C:\Program Files\Quarn)",
            R"(C:\Program Files\FileMaker\FileMaker Server)", "filewin:", '\\'};
  }
  // The system's own name differs from the stored one: "Darwin" is matched, "Mac" is kept.
  if (system_name == "Darwin") {
    return {"Mac", "/Library/Quarn", "/Library/FileMaker Server",
            "filemac:/" + std::string(mac_volume_name), '/'};
  }
  if (system_name == "Linux") {
    return {"Linux", "/opt/Quarn", "/opt/FileMaker/FileMaker Server", "filelinux:", '/'};
  }
  throw Error("Unsupported operating system: " + std::string(system_name));
}

std::string engine_path_for(std::string_view host) {
  // The host is inserted unchanged, so a port given with it stays in the URL.
  return "https://" + std::string(host) + "/fmi/data/vLatest/databases";
}

std::filesystem::path Settings::info_file() const { return os.join(os.quarn_home, {"info.json"}); }

std::filesystem::path Settings::sudo_utils_folder() const {
  return os.join(os.quarn_home, {"sudo_utils"});
}

std::filesystem::path Settings::commits_folder() const {
  return os.join(os.quarn_home, {"commits"});
}

std::filesystem::path Settings::operations_folder() const {
  return os.join(os.quarn_home, {"operations"});
}

std::filesystem::path Settings::log_file() const {
  return os.join(os.quarn_home, {"logs", "quarn.log"});
}

}  // namespace quarn
