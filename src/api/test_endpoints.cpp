/*
 * Answers a request to refresh or run a hosted file's tests by building the file's ModuleManager
 * and queueing one function on it. Both endpoints share one handler and differ only in the
 * function's name and address. The body is parsed, the file and server members are checked, the
 * server object is made, and only then is the work queued, so a refusal on the way leaves nothing
 * in the queue.
 */
#include "api/test_endpoints.h"

#include <memory>
#include <string>

#include "api/accepted_operation.h"
#include "api/module_work.h"
#include "api/request_body.h"
#include "api/request_server.h"
#include "dev/request_checks.h"
#include "dev/test_runs.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

// One of the module's test operations, as the queue calls it.
using TestWork = void (*)(dev::ModuleManager& module, const Json& json_payload,
                          engine::EngineManager& engine);

// Every member the request names, read and checked before the server is asked anything.
dev::ModuleFields file_fields(const RequestBody& body, const http::PathParams& params) {
  dev::ModuleFields fields;
  // The record id comes from the path and is checked first, so a bad one is refused before any
  // member of the body is read.
  fields.file_record_id = record_id_parameter("file_record_id", params.at("file_record_id"));
  fields.file_name = body.text({"file", "name"});
  dev::check_plain_name("file.name", *fields.file_name);
  fields.operation = body.text({"operation"});
  fields.file_id = body.engine_id({"file", "id"});
  fields.account_name = body.text({"file", "account"});
  fields.account_password = body.text({"file", "password"});
  return fields;
}

// The file's ModuleManager; a remote server is signed in to and must be running.
dev::ModuleManager file_module(const DevelopmentServices& services, const RequestBody& body,
                               const http::PathParams& params) {
  // Both reads throw on a bad member, so they come before request_server, which may sign in to a
  // remote server.
  dev::ModuleFields fields = file_fields(body, params);
  fms::ServerFields server = server_fields(body, {"server"});
  fields.server.emplace(request_server(services, std::move(server)));
  return dev::ModuleManager(std::move(fields), services.common);
}

http::Endpoint test_endpoint(const DevelopmentServices& services, std::string function,
                             TestWork work) {
  // Borrows services for every later request, while function and work are held in the closure
  // itself.
  return [&services, function = std::move(function), work](const httplib::Request& request,
                                                           const http::PathParams& params,
                                                           httplib::Response& response) {
    answering_failures(response, silent_failure(), [&] {
      const RequestBody body = RequestBody::parse(request.body);
      // Shared with the queued closure, which may run after this handler has returned and its
      // locals are gone.
      auto module = std::make_shared<dev::ModuleManager>(file_module(services, body, params));
      // Taken before queueing, because the work receives the module as a mutable reference and may
      // already be running while this handler continues.
      const ops::WorkDescription description = module_work(*module, function);
      queue_and_accept(
          services,
          [module, work](const Json& json_payload, engine::EngineManager& engine) {
            work(*module, json_payload, engine);
          },
          description, body.json(), response);
    });
  };
}

}  // namespace

http::Endpoint refresh_file_tests(const DevelopmentServices& services) {
  return test_endpoint(services, "refresh_tests", &dev::refresh_tests);
}

http::Endpoint run_file_scripts(const DevelopmentServices& services) {
  return test_endpoint(services, "run_fm_scripts", &dev::run_fm_scripts);
}

}  // namespace quarn::api
