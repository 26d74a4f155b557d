/*
 * Turns branch, commit and release requests into a ModuleManager with its server and commit nested
 * inside, and queues one VersionFlows method for it; a deletion runs entirely within the request.
 * Each handler prints the attempt, then reads and checks path parameters and body members. Only
 * after the last check does build_and_queue make the server object, which may contact a remote
 * server. A refusal thrown on the way ends in answering_failures with nothing queued.
 */
#include "api/version_endpoints.h"

#include <memory>
#include <string>

#include "api/accepted_operation.h"
#include "api/module_work.h"
#include "api/request_body.h"
#include "api/request_server.h"
#include "core/control_characters.h"
#include "core/secret_mask.h"
#include "dev/module_values.h"
#include "dev/request_checks.h"
#include "dev/server_files.h"
#include "dev/version_flows.h"
#include "http/json_reply.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;
using Flow = void (dev::VersionFlows::*)(const Json&, engine::EngineManager&);

// The names in angle brackets are the keys the handlers look up with params.at, so a change here
// has to be made there too.
constexpr std::string_view kModules = "/projects/<project_id>/branches/<branch_name>/modules";

// What a branch, commit or release builds its objects from, read and checked. The module
// fields hold everything but the server and the commit, which are built from the others.
struct VersionRequest {
  dev::ModuleFields module;
  fms::ServerFields server{};
  versioning::CommitFields commit{};
};

// A path parameter as a console line shows it.
std::string shown(const http::PathParams& params, const char* name) {
  // The attempt is printed before any name is checked, so a line break in a parameter must not
  // begin a console line of its own.
  return escape_control_characters(params.at(name));
}

std::string checked_text(const RequestBody& body, const MemberPath& path,
                         void (*check)(std::string_view, std::string_view)) {
  // The check gets the dotted path as the member's name, so that its refusal tells which one is
  // wrong: {"file", "path"} becomes "file.path". A value that passes is returned unchanged.
  std::string value = body.text(path);
  check(dotted(path), value);
  return value;
}

RequestBody printed_body(const DevelopmentServices& services, const httplib::Request& request) {
  RequestBody body = RequestBody::parse(request.body);
  // Reached only once the body has parsed, because the masking works on JSON members and not on
  // raw text.
  services.common.print("DEBUG: Request body: " + body.masked_for_console());
  return body;
}

// The members the branch, commit and release bodies share.
VersionRequest shared_members(const RequestBody& body, const std::string& branch_name) {
  // The operation is read first, so when several members are missing, it is the one the refusal
  // names.
  VersionRequest read{dev::ModuleFields{body.text({"operation"})}};
  read.server = server_fields(body, {"server"});
  // server_fields reads no id, so it is added here; the number 12 and the text "12" give the same
  // record id.
  read.server.server_id = body.record_id({"server", "id"});
  read.commit.commit_message = body.text({"commit", "message"});
  read.commit.commit_type = body.text({"commit", "type"});
  read.commit.commit_author = body.text({"commit", "author"});
  read.commit.commit_branch = branch_name;
  read.module.module_id = body.engine_id({"module", "id"});
  read.module.branch_name = branch_name;
  return read;
}

// Branch and commit: the hosted module on the request's branch, and a new version of it.
VersionRequest new_version_members(const RequestBody& body, const std::string& branch_name) {
  // shared_members stores the branch name unchecked, so it is checked here beforehand;
  // release_version gets the same check from version_file.
  dev::check_plain_name("branch_name", branch_name);
  VersionRequest read = shared_members(body, branch_name);
  read.commit.commit_tag = body.text({"commit", "tag"});
  read.commit.backup_type = body.text({"commit", "backup_type"});
  read.module.branch_id = body.engine_id({"branch", "id"});
  read.module.file_path = checked_text(body, {"file", "path"}, dev::check_folder_path);
  read.module.file_record_id = body.record_id({"file", "record_id"});
  read.module.module_name = checked_text(body, {"module", "name"}, dev::check_file_name);
  // The module's file_name is still unset: branch_module takes it from the body, commit_module
  // from the path.
  return read;
}

// Builds the server (a remote one is asked whether it runs), the commit and the module
// manager, printing each, and queues `flow` of the module's VersionFlows.
void build_and_queue(const DevelopmentServices& services, VersionRequest read, const char* function,
                     Flow flow, const RequestBody& body, httplib::Response& response) {
  const services::Common& common = services.common;
  // The server comes first because making it can fail: a remote one that is not running ends the
  // request before the commit and the manager exist. Server and commit must both be in place
  // before read.module is moved into the manager below.
  read.module.server.emplace(request_server(services, std::move(read.server)));
  read.module.commit.emplace(std::move(read.commit));
  // read.commit has been moved from by now, so the values are read back from the Commit that took
  // them over.
  common.print("DEBUG: Commit: " +
               masked_console_text(dev::commit_values(read.module.commit->fields())));
  const dev::ModuleManager module(std::move(read.module), common);
  common.print("DEBUG: Module manager: " +
               masked_console_text(dev::module_values(module.fields())));
  // The queued closure holds a copy of this pointer, so the flows live on after the handler has
  // returned. The method pointer selects which of them runs: branch, make_commit or release.
  auto flows = std::make_shared<dev::VersionFlows>(module, common);
  queue_and_accept(
      services,
      [flows, flow](const Json& payload, engine::EngineManager& engine) {
        ((*flows).*flow)(payload, engine);
      },
      module_work(module, function), body.json(), response);
}

http::Endpoint branch_module(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    services.common.print("DEBUG: Attempting to branch module on branch \"" +
                          shown(params, "branch_name") + "\" in project \"" +
                          shown(params, "project_id") + "\"");
    answering_failures(response, debug_error_printer(services.common.print), [&] {
      const RequestBody body = printed_body(services, request);
      VersionRequest read = new_version_members(body, params.at("branch_name"));
      read.module.file_name = checked_text(body, {"file", "name"}, dev::check_file_name);
      // Absent or null leaves the key unset instead of refusing the request.
      read.module.encryption_key = body.optional_text({"file", "ear_key"});
      build_and_queue(services, std::move(read), "branch", &dev::VersionFlows::branch, body,
                      response);
    });
  };
}

http::Endpoint commit_module(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    services.common.print("DEBUG: Attempting to commit module \"" + shown(params, "module_name") +
                          "\" on branch \"" + shown(params, "branch_name") + "\" in project \"" +
                          shown(params, "project_id") + "\"");
    answering_failures(response, debug_error_printer(services.common.print), [&] {
      const RequestBody body = printed_body(services, request);
      // In this route the path's module_name is the name of the hosted file, while the module's
      // own name comes from the body's module.name. That is why it is checked as a file name here,
      // but as a plain name in version_file.
      const std::string& hosted_file = params.at("module_name");
      dev::check_file_name("module_name", hosted_file);
      VersionRequest read = new_version_members(body, params.at("branch_name"));
      read.module.file_name = hosted_file;
      build_and_queue(services, std::move(read), "make_commit", &dev::VersionFlows::make_commit,
                      body, response);
    });
  };
}

// The version file the path names, its three parts checked.
std::string version_file(const http::PathParams& params) {
  const std::string& module_name = params.at("module_name");
  const std::string& branch_name = params.at("branch_name");
  const std::string& commit_hash = params.at("commit_hash");
  // All three parts are checked before they are joined, because the result names a file in the
  // commits folder that is then deleted or released.
  dev::check_plain_name("module_name", module_name);
  dev::check_plain_name("branch_name", branch_name);
  dev::check_plain_name("commit_hash", commit_hash);
  return versioning::version_file_name(module_name, branch_name, commit_hash);
}

// For console lines only: the parts core, main and a1b2 are shown as core_main_a1b2. The name used
// on disk comes from version_file.
std::string version_shown(const http::PathParams& params) {
  return shown(params, "module_name") + "_" + shown(params, "branch_name") + "_" +
         shown(params, "commit_hash");
}

http::Endpoint delete_version(const DevelopmentServices& services) {
  return [&services](const httplib::Request&, const http::PathParams& params,
                     httplib::Response& response) {
    services.common.print("DEBUG: Attemting to delete version " + version_shown(params) +
                          " in project " + shown(params, "project_id"));
    answering_failures(response, debug_error_printer(services.common.print), [&] {
      const std::string file_name = version_file(params);
      const std::filesystem::path commits = dev::commits_folder(services.common.settings);
      // No body is read and no ModuleManager is built: the branch, hash and file location are all
      // the Commit is given, taken from the path and the settings.
      versioning::CommitFields fields;
      fields.commit_branch = params.at("branch_name");
      fields.commit_hash = params.at("commit_hash");
      fields.commit_filename = file_name;
      fields.commit_filepath = (commits / file_name).string();
      // Runs before the reply is written, so a deletion that throws goes to answering_failures and
      // is not answered with 200.
      versioning::Commit(std::move(fields)).delete_version_file(commits);
      http::reply_json(response, 200, {{"message", "File deleted"}});
    });
  };
}

http::Endpoint release_version(const DevelopmentServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    services.common.print("DEBUG: Attempting to release commit " + version_shown(params) +
                          " in project " + shown(params, "project_id"));
    answering_failures(response, debug_error_printer(services.common.print), [&] {
      const RequestBody body = printed_body(services, request);
      // The version's name and the release target are checked before the shared members are read,
      // so their refusals come first.
      const std::string file_name = version_file(params);
      const std::string target =
          checked_text(body, {"release", "target", "file", "name"}, dev::check_file_name);
      const std::string target_folder =
          checked_text(body, {"release", "target", "file", "path"}, dev::check_folder_path);
      VersionRequest read = shared_members(body, params.at("branch_name"));
      // The request's one message serves as both commit message and merge message. The tag goes to
      // mergeTag alone; commit_tag, which branch and commit fill, is not set here.
      read.commit.mergeMessage = read.commit.commit_message;
      read.commit.mergeTag = body.text({"commit", "tag"});
      read.commit.merges = body.text({"commit", "merges"});
      // Two files are involved: the commit's merge fields name the hosted file to release over,
      // and the module's file fields below name the stored version in the commits folder. For
      // branch and commit, those module fields describe the hosted file instead.
      read.commit.merge_filename = target;
      read.commit.merge_filepath = target_folder;
      read.module.file_name = file_name;
      read.module.file_path = dev::commits_folder(services.common.settings).string();
      read.module.module_name = params.at("module_name");
      build_and_queue(services, std::move(read), "release", &dev::VersionFlows::release, body,
                      response);
    });
  };
}

}  // namespace

// Each handler keeps a reference to services, so it must outlive the returned routes.
std::vector<http::Route> version_routes(const DevelopmentServices& services) {
  const std::string modules(kModules);
  return {
      {"POST", modules, branch_module(services), {}},
      {"POST", modules + "/<module_name>/commit", commit_module(services), {}},
      {"DELETE", modules + "/<module_name>/commits/<commit_hash>", delete_version(services), {}},
      {"POST",
       modules + "/<module_name>/commits/<commit_hash>/release",
       release_version(services),
       {}},
  };
}

}  // namespace quarn::api
