/*
 * Turns a module, its server and its commit into ordered JSON objects, and the module object into
 * one console line. Absent values become null, so the keys are the same for every module. The
 * objects still hold passwords and tokens as they are; only module_console_line() masks them, so
 * other callers must do so before showing them.
 */
#include "dev/module_description.h"

#include <optional>

#include "core/control_characters.h"
#include "core/secret_mask.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

template <typename Value>
Json value_or_null(const std::optional<Value>& value) {
  // Both arms are written as Json to give the conditional one type. An empty text is still a value
  // and stays "", distinct from null.
  return value ? Json(*value) : Json(nullptr);
}

Json commit_description(const versioning::CommitFields& commit) {
  // The JSON library reads a braced list as an object only when each element is a pair beginning
  // with a text; any other element would turn the whole into an array.
  return {{"commit_message", value_or_null(commit.commit_message)},
          {"commit_type", value_or_null(commit.commit_type)},
          {"commit_author", value_or_null(commit.commit_author)},
          {"commit_branch", value_or_null(commit.commit_branch)},
          {"commit_hash", value_or_null(commit.commit_hash)},
          {"commit_hash_short", value_or_null(commit.commit_hash_short)},
          {"commit_tag", value_or_null(commit.commit_tag)},
          {"commit_filename", value_or_null(commit.commit_filename)},
          {"commit_filepath", value_or_null(commit.commit_filepath)},
          {"merges", value_or_null(commit.merges)},
          {"mergeTag", value_or_null(commit.mergeTag)},
          {"mergeMessage", value_or_null(commit.mergeMessage)},
          {"backup_type", value_or_null(commit.backup_type)},
          {"merge_filename", value_or_null(commit.merge_filename)},
          {"merge_filepath", value_or_null(commit.merge_filepath)}};
}

}  // namespace

Json server_description(const fms::ServerFields& server) {
  return {{"admin_username", server.admin_username},
          {"admin_password", server.admin_password},
          {"url", server.url},
          {"server_id", value_or_null(server.server_id)},
          {"record_id", value_or_null(server.record_id)},
          {"token", value_or_null(server.token)},
          {"api_key", value_or_null(server.api_key)}};
}

Json module_description(const ModuleFields& module) {
  return {{"operation", module.operation},
          {"server", module.server ? server_description(module.server->fields()) : Json(nullptr)},
          {"commit", module.commit ? commit_description(module.commit->fields()) : Json(nullptr)},
          {"branch_id", value_or_null(module.branch_id)},
          {"branch_name", value_or_null(module.branch_name)},
          {"file_path", value_or_null(module.file_path)},
          {"file_name", value_or_null(module.file_name)},
          {"file_id", value_or_null(module.file_id)},
          {"file_record_id", value_or_null(module.file_record_id)},
          {"module_id", value_or_null(module.module_id)},
          {"module_name", value_or_null(module.module_name)},
          {"account_name", value_or_null(module.account_name)},
          {"account_password", value_or_null(module.account_password)},
          {"encryption_key", value_or_null(module.encryption_key)},
          {"fm_api_token", value_or_null(module.fm_api_token)}};
}

std::string module_console_line(const ModuleFields& module) {
  // Masking goes by member name, so it must happen before the object becomes text, and escaping
  // works on the text afterwards. The replace handler substitutes invalid UTF-8, where the default
  // one would throw and lose the line.
  return "DEBUG: Module: " +
         escape_control_characters(mask_secret_members(module_description(module))
                                       .dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace quarn::dev
