/*
 * Serves the update and rehearse endpoints of a deployment through one shared handler; the two
 * differ only in the printed verb, the function name and the work they queue. The handler parses
 * the body, builds a ModuleManager from it and queues a lambda that shares ownership of that
 * module. A quarn::Error from these steps becomes a printed line and a 400 through
 * answering_failures, while the deployment itself runs later, in the operation.
 */
#include "api/deployment_endpoint.h"

#include <functional>
#include <memory>
#include <string>

#include "api/accepted_operation.h"
#include "api/module_work.h"
#include "api/request_body.h"
#include "api/request_server.h"
#include "core/control_characters.h"
#include "dev/deployment.h"
#include "dev/request_checks.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

// What the work will use as a folder name or a host, checked before anything runs. A
// member the request may leave out is checked only when it is there.
void check_work_members(const RequestBody& body) {
  if (const Json* id = find_member(body.json(), {"migration", "id"}); id && !id->is_null()) {
    dev::check_migration_id("migration.id", body.text({"migration", "id"}));
  }
  // Unlike the id above, a url that is present but null is not skipped: it goes on to body.text.
  if (const Json* url = find_member(body.json(), {"prod", "server", "url"}); url) {
    dev::check_server_url("prod.server.url", body.text({"prod", "server", "url"}));
  }
}

// The development file: a null name is left for the module's requirement check to name.
dev::ModuleFields development_file(const RequestBody& body) {
  dev::ModuleFields fields{body.text({"operation"})};
  body.member({"dev", "file", "name"});
  fields.file_name = body.optional_text({"dev", "file", "name"});
  if (fields.file_name) dev::check_plain_name("dev.file.name", *fields.file_name);
  return fields;
}

dev::ModuleManager development_module(const DevelopmentServices& services,
                                      const RequestBody& body) {
  dev::ModuleFields fields = development_file(body);
  // Both the file name and these members are checked before request_server, which may sign in to a
  // remote server, so a bad name, migration id or url is refused without that contact.
  check_work_members(body);
  fms::ServerFields server = server_fields(body, {"dev", "server"}, "admin_account");
  server.server_id = body.record_id({"dev", "server", "id"});
  fields.server.emplace(request_server(services, std::move(server)));
  fields.file_path = body.text({"dev", "file", "path"});
  fields.account_name = body.text({"dev", "file", "account"});
  fields.account_password = body.text({"dev", "file", "password"});
  fields.encryption_key = body.text({"dev", "file", "ear_key"});
  return dev::ModuleManager(std::move(fields), services.common);
}

using DeploymentWork = std::function<void(const dev::ModuleManager&, const nlohmann::ordered_json&,
                                          engine::EngineManager&)>;

// The endpoint that queues `work` for the request's development module; `attempt` and
// `function` name it in the printed attempt and the work's description.
http::Endpoint module_deployment_endpoint(const DevelopmentServices& services,
                                          std::string_view attempt, std::string function,
                                          DeploymentWork work) {
  // `attempt` is captured as a view and `services` by reference, so both must outlive the
  // endpoint; the two callers below pass string literals for `attempt`.
  return [&services, attempt, function = std::move(function), work = std::move(work)](
             const httplib::Request& request, const http::PathParams& params,
             httplib::Response& response) {
    // The path values come from the client, so their control characters are escaped before they
    // reach the console. The names given to at() must match the placeholders in the route's path,
    // or it throws outside answering_failures.
    services.common.print("DEBUG: Attempting to " + std::string(attempt) + " " +
                          escape_control_characters(params.at("deployment_id")) + " in project " +
                          escape_control_characters(params.at("project_id")));
    answering_failures(response, debug_error_printer(services.common.print), [&] {
      const RequestBody body = RequestBody::parse(request.body);
      services.common.print("DEBUG: Request body: " + body.masked_for_console());
      // The queued lambda can run after this handler has returned, so it must own the module. The
      // shared pointer also lets copies of the lambda, which std::function requires to be
      // copyable, use one module.
      auto module = std::make_shared<dev::ModuleManager>(development_module(services, body));
      queue_and_accept(
          services,
          [module, work](const Json& json_payload, engine::EngineManager& engine) {
            work(*module, json_payload, engine);
          },
          module_work(*module, function), body.json(), response);
    });
  };
}

}  // namespace

http::Endpoint deploy_module(const DevelopmentServices& services) {
  return module_deployment_endpoint(
      services, "update", "deploy_and_update",
      [](const dev::ModuleManager& module, const Json& payload, engine::EngineManager& engine) {
        dev::deploy_and_update(module, payload, engine);
      });
}

http::Endpoint rehearse_deployment(const DevelopmentServices& services) {
  return module_deployment_endpoint(
      services, "rehearse", "rehearse_deployment",
      [](const dev::ModuleManager& module, const Json& payload, engine::EngineManager& engine) {
        dev::rehearse_deployment(module, payload, engine);
      });
}

}  // namespace quarn::api
