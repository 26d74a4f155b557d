#include "api/module_work.h"

#include <optional>

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

template <typename Value>
void put(Json& json, const char* name, const std::optional<Value>& value) {
  if (value) json[name] = *value;
}

Json server_fields_json(const fms::ServerFields& server) {
  Json json = {{"admin_username", server.admin_username},
               {"admin_password", server.admin_password},
               {"url", server.url}};
  put(json, "server_id", server.server_id);
  put(json, "record_id", server.record_id);
  put(json, "token", server.token);
  put(json, "api_key", server.api_key);
  return json;
}

Json commit_fields_json(const versioning::CommitFields& commit) {
  Json json = Json::object();
  put(json, "commit_message", commit.commit_message);
  put(json, "commit_type", commit.commit_type);
  put(json, "commit_author", commit.commit_author);
  put(json, "commit_branch", commit.commit_branch);
  put(json, "commit_hash", commit.commit_hash);
  put(json, "commit_hash_short", commit.commit_hash_short);
  put(json, "commit_tag", commit.commit_tag);
  put(json, "commit_filename", commit.commit_filename);
  put(json, "commit_filepath", commit.commit_filepath);
  put(json, "merges", commit.merges);
  put(json, "mergeTag", commit.mergeTag);
  put(json, "mergeMessage", commit.mergeMessage);
  put(json, "backup_type", commit.backup_type);
  put(json, "merge_filename", commit.merge_filename);
  put(json, "merge_filepath", commit.merge_filepath);
  return json;
}

Json module_fields_json(const dev::ModuleFields& fields) {
  Json json = {{"operation", fields.operation}};
  if (fields.server) json["server"] = server_fields_json(fields.server->fields());
  if (fields.commit) json["commit"] = commit_fields_json(fields.commit->fields());
  put(json, "branch_id", fields.branch_id);
  put(json, "branch_name", fields.branch_name);
  put(json, "file_path", fields.file_path);
  put(json, "file_name", fields.file_name);
  put(json, "file_id", fields.file_id);
  put(json, "file_record_id", fields.file_record_id);
  put(json, "module_id", fields.module_id);
  put(json, "module_name", fields.module_name);
  put(json, "account_name", fields.account_name);
  put(json, "account_password", fields.account_password);
  put(json, "encryption_key", fields.encryption_key);
  put(json, "fm_api_token", fields.fm_api_token);
  return json;
}

}  // namespace

ops::WorkDescription module_work(const dev::ModuleManager& module, std::string function) {
  return {std::move(function), "ModuleManager", module_fields_json(module.fields())};
}

}  // namespace quarn::api
