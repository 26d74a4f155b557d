/*
 * Turns a project request into queued work in two stages. Within the request the body is parsed, a
 * deletion's files are checked and a ProjectManager is built; the chosen member function of that
 * manager then runs later, from the queue, with the body as its payload and an engine session. A
 * failure in the first stage becomes the request's error reply and a console line, and nothing is
 * queued.
 */
#include "api/project_endpoints.h"

#include <memory>
#include <string>

#include "api/accepted_operation.h"
#include "api/request_body.h"
#include "core/control_characters.h"
#include "core/errors.h"
#include "core/secret_mask.h"
#include "dev/project_manager.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

// One file of a deletion's `files` list: "'id'" or "'filename'" when a member is missing.
dev::ModuleFields project_file(const std::string& operation, const Json& file) {
  // Looks a member up only after proving it is there, because operator[] on a const JSON value
  // must not be given a missing key. An entry that is no object, such as the number 5, is refused
  // as if it lacked the member, so the first refusal for it reads 'id'.
  const auto member = [&](const char* name) -> const Json& {
    if (!file.is_object() || !file.contains(name)) throw Error(std::string("'") + name + "'");
    return file[name];
  };
  // The id is judged before the file name: {"id": "x"} is refused for its id, and {"id": "12"}
  // passes here and is then refused with 'filename'.
  const auto record_id = record_id_of(member("id"));
  if (!record_id) throw Error("files[].id must be a record id (decimal digits)");
  if (!member("filename").is_string()) throw Error("files[].filename must be a text");
  dev::ModuleFields fields{operation};
  fields.file_record_id = *record_id;
  fields.file_name = member("filename").get<std::string>();
  return fields;
}

// The closure holds the manager by shared_ptr because the request handler returns before the queue
// runs the work. `work` picks the member function, so adding and deleting share this one path. The
// manager's field values are taken now, for the description of the operation.
void queue_project_work(const DevelopmentServices& services,
                        const std::shared_ptr<dev::ProjectManager>& projects, const char* function,
                        void (dev::ProjectManager::*work)(const Json&, engine::EngineManager&),
                        const RequestBody& body, httplib::Response& response) {
  const ops::WorkDescription description{function, "ProjectManager", projects->field_values()};
  queue_and_accept(
      services,
      [projects, work](const Json& payload, engine::EngineManager& engine) {
        ((*projects).*work)(payload, engine);
      },
      description, body.json(), response);
}

http::Endpoint add_project(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams&,
                     httplib::Response& response) {
    const auto print_failure = [&services](const std::string& error) {
      services.common.print("ERROR: Error adding project: " + escape_control_characters(error));
    };
    // Parsing happens inside this call, so a malformed body is answered like every other failure
    // here.
    answering_failures(response, print_failure, [&] {
      const RequestBody body = RequestBody::parse(request.body);
      auto projects = std::make_shared<dev::ProjectManager>(services.common);
      queue_project_work(services, projects, "add_project", &dev::ProjectManager::add_project, body,
                         response);
    });
  };
}

http::Endpoint delete_project(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    const ConsolePrinter& print = services.common.print;
    // Printed ahead of parsing, so a request whose body is refused still leaves a trace.
    print("DEBUG: Attempting to delete project: " +
          escape_control_characters(params.at("project_id")));
    answering_failures(response, debug_error_printer(print), [&] {
      const RequestBody body = RequestBody::parse(request.body);
      print("DEBUG: Request body: " + body.masked_for_console());
      const std::string operation = body.text({"operation"});
      const Json& files = body.list({"files"});
      // Two passes: all entries are checked before the first ModuleManager exists. With three
      // files and a bad third one, the request fails with none built.
      std::vector<dev::ModuleFields> checked;
      for (const Json& file : files) checked.push_back(project_file(operation, file));

      print("DEBUG: Files to unlink: " + masked_console_text(files));
      std::vector<dev::ModuleManager> modules;
      for (size_t i = 0; i < checked.size(); ++i) {
        modules.emplace_back(std::move(checked[i]), services.common);
        // Prints the request's own entry, since checked[i] has just been moved from; both lists
        // share the same index.
        print("DEBUG: Added module manager for file: " + masked_console_text(files[i]));
      }
      auto projects = std::make_shared<dev::ProjectManager>(services.common, std::move(modules));
      queue_project_work(services, projects, "delete_project", &dev::ProjectManager::delete_project,
                         body, response);
    });
  };
}

}  // namespace

std::vector<http::Route> project_routes(const DevelopmentServices& services) {
  return {
      {"POST", "/projects", add_project(services), {}},
      {"DELETE", "/projects/<project_id>", delete_project(services), {}},
  };
}

}  // namespace quarn::api
