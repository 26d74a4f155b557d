/*
 * Flattens a manager's fields into one nested JSON object. module_values starts from the
 * operation, hangs the objects made by server_values and commit_values under their own names, and
 * then passes its optional fields one by one through put. ordered_json keeps members as they were
 * inserted, so the sequence of calls here is the sequence a reader sees in the output.
 */
#include "dev/module_values.h"

#include <optional>
#include <string_view>

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

template <typename Value>
void put(Json& values, std::string_view name, const std::optional<Value>& value) {
  // Only absence leaves a member out. A value that is present but empty or zero is still written,
  // so a file_record_id of 0 shows as 0.
  if (value) values[std::string(name)] = *value;
}

}  // namespace

Json commit_values(const versioning::CommitFields& fields) {
  // A default Json is null, so this makes a commit with no field set come out as {}.
  Json values = Json::object();
  put(values, "commit_message", fields.commit_message);
  put(values, "commit_type", fields.commit_type);
  put(values, "commit_author", fields.commit_author);
  put(values, "commit_branch", fields.commit_branch);
  put(values, "commit_hash", fields.commit_hash);
  put(values, "commit_hash_short", fields.commit_hash_short);
  put(values, "commit_tag", fields.commit_tag);
  put(values, "commit_filename", fields.commit_filename);
  put(values, "commit_filepath", fields.commit_filepath);
  put(values, "merges", fields.merges);
  put(values, "mergeTag", fields.mergeTag);
  put(values, "mergeMessage", fields.mergeMessage);
  put(values, "backup_type", fields.backup_type);
  put(values, "merge_filename", fields.merge_filename);
  put(values, "merge_filepath", fields.merge_filepath);
  return values;
}

Json server_values(const fms::ServerFields& fields) {
  // These three fields are not optional and appear even when empty. The JSON library turns a list
  // of pairs that each begin with text into an object, not an array.
  Json values = {{"admin_username", fields.admin_username},
                 {"admin_password", fields.admin_password},
                 {"url", fields.url}};
  put(values, "server_id", fields.server_id);
  put(values, "record_id", fields.record_id);
  put(values, "token", fields.token);
  put(values, "api_key", fields.api_key);
  return values;
}

Json module_values(const ModuleFields& fields) {
  Json values = {{"operation", fields.operation}};
  // A manager without a server gets no "server" member at all, rather than a null or an empty
  // object.
  if (fields.server) values["server"] = server_values(fields.server->fields());
  if (fields.commit) values["commit"] = commit_values(fields.commit->fields());
  put(values, "branch_id", fields.branch_id);
  put(values, "branch_name", fields.branch_name);
  put(values, "file_path", fields.file_path);
  put(values, "file_name", fields.file_name);
  put(values, "file_id", fields.file_id);
  put(values, "file_record_id", fields.file_record_id);
  put(values, "module_id", fields.module_id);
  put(values, "module_name", fields.module_name);
  put(values, "account_name", fields.account_name);
  put(values, "account_password", fields.account_password);
  put(values, "encryption_key", fields.encryption_key);
  put(values, "fm_api_token", fields.fm_api_token);
  return values;
}

}  // namespace quarn::dev
