/*
 * Reads a server's address and admin account from one section of the body and, in a separate step,
 * makes the server object from them, so that callers can finish checking the body before a server
 * is contacted.
 */
#include "api/request_server.h"

#include "dev/request_checks.h"

namespace quarn::api {
namespace {

// Takes the section by value, so server_fields can extend the same one for each member: {"dev",
// "server"} with "url" gives dev.server.url.
MemberPath in_section(MemberPath section, std::string_view name) {
  section.push_back(name);
  return section;
}

}  // namespace

fms::ServerFields server_fields(const RequestBody& body, const MemberPath& section,
                                std::string_view account_member) {
  fms::ServerFields fields;
  const MemberPath url = in_section(section, "url");
  fields.url = body.text(url);
  dev::check_server_url(dotted(url), fields.url);
  fields.admin_username = body.text(in_section(section, account_member));
  fields.admin_password = body.text(in_section(section, "admin_password"));
  fields.api_key = body.optional_text(in_section(section, "api_key"));
  return fields;
}

fms::ServerManager request_server(const DevelopmentServices& services, fms::ServerFields fields) {
  return fms::connect_server(services.common.http, std::move(fields), services.common.print,
                             services.common.settings.engine_host);
}

}  // namespace quarn::api
