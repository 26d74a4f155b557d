/*
 * Checks a migration payload before it is stored, strips what must not be stored, and builds the
 * path of the production file from it. check_payload first makes sure that the texts are present,
 * then looks at names, folder, limits and script settings, and stops at the first fault by
 * throwing Error. The folder rules work on the path with the file type removed, as that is the
 * form the operating system gets. refuse_production_folder_inside is a separate call because it
 * also needs the handler's own folder and follows links on disk.
 */
#include "prod/payload_checks.h"

#include <algorithm>
#include <cctype>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "migration_protocol/migration_settings.h"
#include "migration_protocol/payload_rules.h"
#include "prod/state_file.h"

namespace quarn::prod {
namespace {

using migration_protocol::check_migration_settings;
using migration_protocol::max_duration_minutes;
using migration_protocol::payload_boolean;
using migration_protocol::payload_object;
using migration_protocol::payload_text;

using Json = nlohmann::ordered_json;

// Three member names make one path. The table is checked for presence and kind; what the texts
// contain is left to the later checks, which can then name a more exact reason.
constexpr std::string_view kTextMembers[][3] = {{"prod", "file", "name"},
                                                {"prod", "file", "path"},
                                                {"prod", "file", "account"},
                                                {"prod", "file", "password"},
                                                {"prod", "file", "ear_key"},
                                                {"prod", "server", "admin_account"},
                                                {"prod", "server", "admin_password"},
                                                {"dev", "file", "name"},
                                                {"dev", "file", "account"},
                                                {"dev", "file", "password"},
                                                {"dev", "file", "ear_key"}};

void check_file_name(const Json& payload, const MemberPath& path) {
  const std::string name = payload_text(payload, path);
  const std::string member = dotted(path);
  if (const auto fault = plain_name_fault(name)) throw Error(member + " " + std::string(*fault));
  if (name.starts_with('.') || name.starts_with('-')) {
    throw Error(member + " must not start with \".\" or \"-\"");
  }
  // The comparison is case-sensitive: "orders.fmp12" passes, "orders.FMP12" is refused.
  if (!name.ends_with(kFmp12Extension) || name.size() == kFmp12Extension.size()) {
    throw Error(member + " must be a file name ending in \".fmp12\"");
  }
}

bool is_absolute_folder(std::string_view folder) {
  // A leading separator of either kind is enough; otherwise a drive letter, a colon and a
  // separator are needed. "C:/data" passes, while "C:" is too short and "C:data" has no separator
  // in third place. The cast is needed because isalpha is undefined for negative char values.
  if (folder.starts_with('/') || folder.starts_with('\\')) return true;
  const bool drive = folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                     folder[1] == ':' && (folder[2] == '/' || folder[2] == '\\');
  return drive;
}

std::string without_prefix(std::string text, std::string_view file_type) {
  // An empty search text is found at every position and erasing it changes nothing, so the loop
  // below would never end without this return. With "x:" the text "x:/a/x:b" becomes "/a/b".
  if (file_type.empty()) return text;
  for (size_t at = text.find(file_type); at != std::string::npos; at = text.find(file_type, at)) {
    text.erase(at, file_type.size());
  }
  return text;
}

void check_production_folder(const Json& payload, std::string_view file_type) {
  const std::string folder =
      without_prefix(payload_text(payload, {"prod", "file", "path"}), file_type);
  if (!is_absolute_folder(folder) || has_parent_folder_part(folder) ||
      has_control_character(folder)) {
    throw Error("prod.file.path must be an absolute folder without \"..\" once \"" +
                std::string(file_type) + "\" is removed");
  }
}

// `path` with its links followed as far as it exists, and normalised.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  // Links are followed so that a link pointing into the handler's folder cannot hide where it
  // leads. If that fails, the path is compared as it was given, without an exception.
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
  return (error ? path : real).lexically_normal();
}

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares whole path parts, not characters: "/srv/q/clones" is inside "/srv/q", "/srv/q2" is
  // not. The folder itself counts as inside. A folder written "/srv/q/" ends in an empty part,
  // which the second condition lets pass.
  const auto [left, right] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return left == folder.end() || (std::next(left) == folder.end() && left->empty());
}

void check_post_script(const Json& payload) {
  payload_object(payload, {"migration", "post_script"});
  payload_boolean(payload, {"migration", "post_script", "revert_on_failure"});
  // revert_on_failure must be a boolean even when the script is disabled, whereas name, params and
  // param_type are required for an enabled script alone.
  if (!payload_boolean(payload, {"migration", "post_script", "enabled"})) return;
  for (const std::string_view key : {"name", "params", "param_type"}) {
    payload_text(payload, {"migration", "post_script", key});
  }
}

}  // namespace

std::filesystem::path production_path(const Json& payload, std::string_view file_type) {
  std::string folder = payload_text(payload, {"prod", "file", "path"});
  // Adds a separator unless one is there or the folder is empty. With file type "x:", folder
  // "x:/data" and name "a.fmp12" the joined text is "x:/data/a.fmp12" and the result
  // "/data/a.fmp12".
  if (!folder.empty() && !folder.ends_with('/') && !folder.ends_with('\\')) folder += '/';
  return without_prefix(folder + payload_text(payload, {"prod", "file", "name"}), file_type);
}

void check_payload(const Json& payload, std::string_view file_type) {
  for (const auto& path : kTextMembers) payload_text(payload, {path[0], path[1], path[2]});
  check_file_name(payload, {"prod", "file", "name"});
  check_file_name(payload, {"dev", "file", "name"});
  check_production_folder(payload, file_type);
  max_duration_minutes(payload);
  payload_boolean(payload, {"migration", "auto_delete_source"});
  check_migration_settings(payload, false);
  check_post_script(payload);
}

void refuse_production_folder_inside(const Json& payload, std::string_view file_type,
                                     const std::filesystem::path& quarn_home) {
  const std::filesystem::path folder = production_path(payload, file_type).parent_path();
  if (folder.is_absolute() && is_inside(resolved(folder), resolved(quarn_home))) {
    throw Error("prod.file.path must not lie inside the handler's folder " + quarn_home.string());
  }
}

Json payload_to_store(const Json& payload) {
  Json stored = payload;
  // The test guards the [] below, which on a non-const object would add a missing "migration"
  // member to what is stored. Erasing a member that is absent does nothing.
  if (stored.contains("migration") && stored["migration"].is_object()) {
    for (const std::string_view member : kRunRecordMembers) stored["migration"].erase(member);
  }
  const MemberPath dev_server{"dev", "server"};
  if (const Json* server = find_member(stored, dev_server); server && server->is_object()) {
    stored["dev"]["server"].erase("admin_password");
  }
  return stored;
}

}  // namespace quarn::prod
