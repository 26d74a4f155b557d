/*
 * Turns a parsed state document into a typed run record and typed payload getters, and merges a
 * changed record back into a copy of the document. The constructor keeps two copies of the record:
 * the public one that callers change and the one as read. The transition methods change only the
 * record in memory. Nothing reaches the document until written() compares the two copies, and even
 * then the stored document stays as it was read, so writing the result to disk is left to the
 * caller.
 */
#include "prod/migration_state.h"

#include <sys/stat.h>

#include <climits>

#include "core/json_members.h"
#include "migration_protocol/payload_rules.h"
#include "prod/payload_checks.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;

// A number with a fraction part, such as 51.0, is a float to the JSON library and so counts as
// absent, as does the text "51".
std::optional<int64_t> whole_at(const Json& object, std::string_view name) {
  const Json* value = find_member(object, {name});
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

std::optional<std::string> text_at(const Json& object, std::string_view name) {
  const Json* value = find_member(object, {name});
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Only a JSON true counts: the text "true" or the number 1 reads as false.
bool flag_at(const Json& object, std::string_view name) {
  const Json* value = find_member(object, {name});
  return value && value->is_boolean() && value->get<bool>();
}

std::string text_or_empty(const Json& document, const MemberPath& path) {
  const Json* value = find_member(document, path);
  return value && value->is_string() ? value->get<std::string>() : "";
}

bool flag_or_false(const Json& document, const MemberPath& path) {
  const Json* value = find_member(document, path);
  return value && value->is_boolean() && value->get<bool>();
}

// The values are copied out, so the record keeps no reference into the document.
RunRecord run_record_in(const Json& document) {
  // Static because the reference below may bind to it when `migration` is missing or not an
  // object; every member then reads as absent.
  static const Json kNone = Json::object();
  const Json* found = find_member(document, {"migration"});
  const Json& migration = found && found->is_object() ? *found : kNone;
  const std::optional<int64_t> status = whole_at(migration, "status");
  RunRecord run;
  // Checked before the narrowing cast: 2147483648 leaves the status absent instead of turning into
  // another number.
  if (status && *status >= INT32_MIN && *status <= INT32_MAX)
    run.status = static_cast<int>(*status);
  run.status_message = text_at(migration, "status_message");
  run.started_at = whole_at(migration, "started_at");
  run.tool = tool_record_in(migration);
  run.target_moved = flag_at(migration, "target_moved");
  run.returning_previous = flag_at(migration, "returning_previous");
  run.previous_back = flag_at(migration, "previous_back");
  run.source_copy_id = text_at(migration, "source_copy_id");
  run.out_of_service_at = whole_at(migration, "out_of_service_at");
  run.back_in_service_at = whole_at(migration, "back_in_service_at");
  return run;
}

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// A false flag becomes null, which written() takes as a member to remove, so a cleared flag leaves
// the file instead of standing there as false.
Json flag_json(bool flag) { return flag ? Json(true) : Json(); }

// The members in the order the file has always held them; null for an absent one.
Json members_of(const RunRecord& run) {
  return Json{{"status", optional_json(run.status)},
              {"status_message", optional_json(run.status_message)},
              {"started_at", optional_json(run.started_at)},
              {"tool_pid", optional_json(run.tool.pid)},
              {"tool_start_time", optional_json(run.tool.start_time)},
              {"tool_exit_code", optional_json(run.tool.exit_code)},
              {"target_moved", flag_json(run.target_moved)},
              {"returning_previous", flag_json(run.returning_previous)},
              {"previous_back", flag_json(run.previous_back)},
              {"source_copy_id", optional_json(run.source_copy_id)},
              {"out_of_service_at", optional_json(run.out_of_service_at)},
              {"back_in_service_at", optional_json(run.back_in_service_at)}};
}

}  // namespace

ToolRecord tool_record_in(const Json& object) {
  return {.pid = whole_at(object, "tool_pid"),
          .start_time = whole_at(object, "tool_start_time"),
          .exit_code = whole_at(object, "tool_exit_code")};
}

// The file records stay: source_copy_id and the two service times. After this, written() drops the
// run's members from the file.
void RunRecord::forget_run() {
  status.reset();
  status_message.reset();
  started_at.reset();
  tool = {};
  target_moved = false;
  returning_previous = false;
  previous_back = false;
}

// Replacing the whole record keeps an old exit code from being read as the new tool's result.
void RunRecord::tool_started(int64_t pid, std::optional<int64_t> start_time) {
  tool = {.pid = pid, .start_time = start_time, .exit_code = std::nullopt};
}

// The earlier return time is dropped, since it would belong to a previous outage and not to the
// one starting now.
void RunRecord::out_of_service(int64_t now) {
  out_of_service_at = now;
  back_in_service_at.reset();
}

// Leaves returning_previous and back_in_service_at alone; a caller that wants the return time
// recorded sets it itself.
void RunRecord::previous_file_back() {
  previous_back = true;
  target_moved = false;
}

// Members are initialized in the order the class declares them: run, document_, read_run_. So the
// record is read before the document is moved from, and the snapshot is taken from a finished
// record. Reordering the declarations would break this.
MigrationState::MigrationState(Json document)
    : run(run_record_in(document)), document_(std::move(document)), read_run_(run) {}

std::string MigrationState::prod_file_name() const {
  return migration_protocol::payload_text(document_, {"prod", "file", "name"});
}

std::filesystem::path MigrationState::production_path(std::string_view file_type) const {
  // The qualifier is needed: the bare name would find this method itself, not the namespace's
  // function.
  return prod::production_path(document_, file_type);
}

fms::AdminCredentials MigrationState::admin() const {
  return {migration_protocol::payload_text(document_, {"prod", "server", "admin_account"}),
          migration_protocol::payload_text(document_, {"prod", "server", "admin_password"})};
}

int64_t MigrationState::max_duration_minutes() const {
  return migration_protocol::max_duration_minutes(document_);
}

// An empty key is treated like a missing one, so callers have a single case for an unencrypted
// file.
std::optional<std::string> MigrationState::ear_key() const {
  std::string key = text_or_empty(document_, {"prod", "file", "ear_key"});
  if (key.empty()) return std::nullopt;
  return key;
}

std::string MigrationState::prod_file_account() const {
  return text_or_empty(document_, {"prod", "file", "account"});
}

std::string MigrationState::prod_file_password() const {
  return text_or_empty(document_, {"prod", "file", "password"});
}

PostScript MigrationState::post_script() const {
  return {.enabled = flag_or_false(document_, {"migration", "post_script", "enabled"}),
          .name = text_or_empty(document_, {"migration", "post_script", "name"}),
          .param_type = text_or_empty(document_, {"migration", "post_script", "param_type"}),
          .params = text_or_empty(document_, {"migration", "post_script", "params"}),
          .revert_on_failure =
              flag_or_false(document_, {"migration", "post_script", "revert_on_failure"})};
}

bool MigrationState::auto_delete_source() const {
  return flag_or_false(document_, {"migration", "auto_delete_source"});
}

// Compares the records and not the document, so a member that was unreadable at the start, such as
// a status given as text, stays as it is unless the run sets it.
Json MigrationState::written() const {
  Json document = document_;
  // Besides saving work, this keeps the lookup below from adding a `migration` member to a
  // document that has none.
  if (run == read_run_) return document;
  const Json before = members_of(read_run_);
  const Json after = members_of(run);
  Json& migration = document["migration"];
  for (const auto& [name, value] : after.items()) {
    // With the status going from 51 to 72 and nothing else changed, only `status` is assigned, and
    // the ordered object keeps it in its old place.
    if (value == before[name]) continue;
    if (value.is_null()) {
      migration.erase(name);
    } else {
      migration[name] = value;
    }
  }
  return document;
}

// For example, device 2049 and inode 77 give "2049:77". A rename within one file system keeps both
// numbers, while a copy gets a new inode.
std::optional<std::string> file_id_of(const std::filesystem::path& file) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link gives nothing even when it points to a plain
  // file.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace quarn::prod
