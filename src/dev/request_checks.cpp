/*
 * Checks the names, folders, addresses and ids of a request and throws on the first fault found,
 * through refuse; a check that returns has accepted its value. The file name and migration id
 * checks build on check_plain_name.
 */
#include "dev/request_checks.h"

#include <string>

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/host_name.h"
#include "fms/resource_checks.h"

namespace quarn::dev {
namespace {

[[noreturn]] void refuse(std::string_view member, std::string_view fault) {
  throw Error(std::string(member) + " " + std::string(fault));
}

}  // namespace

void check_plain_name(std::string_view member, std::string_view name) {
  if (const auto fault = plain_name_fault(name)) refuse(member, *fault);
}

void check_file_name(std::string_view member, std::string_view name) {
  check_plain_name(member, name);
  // The bare extension passes as a plain name, so it is refused separately; "Sales.fmp12" is
  // accepted.
  if (name == kFmp12Extension) refuse(member, "must have a name before \".fmp12\"");
}

void check_folder_path(std::string_view member, std::string_view path) {
  if (path.empty()) refuse(member, "must not be empty");
  if (has_parent_folder_part(path)) refuse(member, "must not contain a \"..\" folder");
  if (has_control_character(path)) refuse(member, "must not contain control characters");
}

void check_server_url(std::string_view member, std::string_view url) {
  if (!is_host_and_port(url)) {
    refuse(member, "must be a host name or address with an optional port (host[:port])");
  }
}

void check_migration_id(std::string_view member, std::string_view id) {
  // The UUID test comes first, so an empty id is reported as not being a UUID.
  if (!fms::is_valid_uuid(id)) refuse(member, "must be a UUID");
  check_plain_name(member, id);
}

}  // namespace quarn::dev
