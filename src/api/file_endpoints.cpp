/*
 * Handles requests on a hosted file or a server in two phases, separated by the first outside
 * contact. read_file_request parses the body and checks the members that file requests have in
 * common; build_module then obtains the server and joins it with the checked fields in a
 * ModuleManager; queue_module_work queues one of its methods. FileRequest carries the data between
 * the phases, and after build_module only its body is still usable. server_status follows the same
 * path with a ServerManager in place of the module.
 */
#include "api/file_endpoints.h"

#include <memory>
#include <optional>
#include <string>

#include "api/accepted_operation.h"
#include "api/module_work.h"
#include "api/request_body.h"
#include "api/request_server.h"
#include "core/control_characters.h"
#include "core/secret_mask.h"
#include "dev/module_manager.h"
#include "dev/module_values.h"
#include "dev/request_checks.h"
#include "dev/server_status_work.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;
using ModuleMethod = void (dev::ModuleManager::*)(const Json&, engine::EngineManager&);

// What a file request names, read and checked before any step runs. The module's fields
// lack the server until its object is built.
struct FileRequest {
  RequestBody body;
  fms::ServerFields server;
  dev::ModuleFields module;
};

// A member that must be there but may be null: a null one is absent to the module object,
// whose requirement check names it.
std::optional<std::string> present_text(const RequestBody& body, const MemberPath& path) {
  // The result is dropped; the call is made so that a missing member is refused, while null goes
  // on to the next line.
  body.member(path);
  return body.optional_text(path);
}

// Parses the body, then checks the path's record id and the members in a fixed order; the first
// refusal thrown ends the request. The file's path and name are checked only when not null, since
// null leaves the field empty for the module's own check.
FileRequest read_file_request(const httplib::Request& request, const http::PathParams& params) {
  RequestBody body = RequestBody::parse(request.body);
  dev::ModuleFields module;
  module.file_record_id = record_id_parameter("file_record_id", params.at("file_record_id"));
  module.operation = body.text({"operation"});
  fms::ServerFields server = server_fields(body, {"server"});
  module.file_path = present_text(body, {"file", "path"});
  if (module.file_path) dev::check_folder_path("file.path", *module.file_path);
  module.file_name = present_text(body, {"file", "name"});
  if (module.file_name) dev::check_file_name("file.name", *module.file_name);
  return {std::move(body), std::move(server), std::move(module)};
}

std::shared_ptr<dev::ModuleManager> build_module(const DevelopmentServices& services,
                                                 FileRequest& file) {
  // Moves file.server and file.module away, so call build_module once per request and only after
  // the module's other fields, such as the encryption key, are set. If request_server throws, no
  // manager is built and nothing is queued.
  file.module.server.emplace(request_server(services, std::move(file.server)));
  return std::make_shared<dev::ModuleManager>(std::move(file.module), services.common);
}

// Binds a ModuleManager method to its manager: with &dev::ModuleManager::remove, the queued
// function calls remove(payload, engine) on `module`. The closure holds a shared_ptr copy, so the
// manager stays alive for work that runs after the handler has returned.
void queue_module_work(const DevelopmentServices& services,
                       const std::shared_ptr<dev::ModuleManager>& module, std::string function,
                       ModuleMethod method, const RequestBody& body, httplib::Response& response) {
  const ops::WorkDescription description = module_work(*module, std::move(function));
  queue_and_accept(
      services,
      [module, method](const Json& payload, engine::EngineManager& engine) {
        ((*module).*method)(payload, engine);
      },
      description, body.json(), response);
}

// `parameter` has to name a placeholder of the route, such as file_record_id. The call stands
// before answering_failures, so the attempt is printed even when the body is then refused.
void print_attempt(const DevelopmentServices& services, std::string_view attempt,
                   const http::PathParams& params, const std::string& parameter) {
  services.common.print("DEBUG: " + std::string(attempt) + ": " +
                        escape_control_characters(params.at(parameter)));
}

http::Endpoint change_file_status(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    print_attempt(services, "Attempting to change file status for file record", params,
                  "file_record_id");
    answering_failures(response, silent_failure(), [&] {
      FileRequest file = read_file_request(request, params);
      // Read before build_module moves the fields out; a key set later would not reach the
      // manager.
      file.module.encryption_key = file.body.optional_text({"file", "ear_key"});
      const auto module = build_module(services, file);
      services.common.print("DEBUG: Module: " +
                            masked_console_text(dev::module_values(module->fields())));
      queue_module_work(services, module, "change_file_status",
                        &dev::ModuleManager::change_file_status, file.body, response);
    });
  };
}

http::Endpoint remove_file(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    print_attempt(services, "Attempting to remove file record", params, "file_record_id");
    answering_failures(response, debug_error_printer(services.common.print), [&] {
      FileRequest file = read_file_request(request, params);
      const auto module = build_module(services, file);
      queue_module_work(services, module, "remove", &dev::ModuleManager::remove, file.body,
                        response);
    });
  };
}

http::Endpoint server_status(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    print_attempt(services, "Attempting to get status server", params, "server_record_id");
    answering_failures(response, silent_failure(), [&] {
      const RequestBody body = RequestBody::parse(request.body);
      const int64_t record_id =
          record_id_parameter("server_record_id", params.at("server_record_id"));
      // The empty member path reads the server from the body's top level, where file requests use
      // {"server"}.
      fms::ServerFields fields = server_fields(body, {});
      fields.record_id = record_id;
      const auto server =
          std::make_shared<fms::ServerManager>(request_server(services, std::move(fields)));
      const ops::WorkDescription description{"report_server_status", "ServerManager",
                                             dev::server_values(server->fields())};
      queue_and_accept(
          services,
          [server](const Json&, engine::EngineManager& engine) {
            dev::report_server_status(*server, engine);
          },
          description, body.json(), response);
    });
  };
}

}  // namespace

std::vector<http::Route> file_routes(const DevelopmentServices& services) {
  return {
      {"POST", "/files/<file_record_id>/status", change_file_status(services), {}},
      {"DELETE", "/files/<file_record_id>", remove_file(services), {}},
      {"POST", "/servers/<server_record_id>/status", server_status(services), {}},
  };
}

}  // namespace quarn::api
