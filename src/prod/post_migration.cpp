/*
 * Brings a migrated file into production, opens it, runs the optional script and records the
 * outcome; after a failure or a cancel it returns the previous file. post_migration_steps drives
 * the way forward, revert_with_status and finish_canceled_return the way back, both through
 * return_previous_file. The marks target_moved and returning_previous are written to the state
 * file before the move they announce, so marks and disk together tell which file stands at the
 * production path after a crash. Status writes name the statuses they may replace, so a cancel
 * (73) that came first is kept. The caller is expected to hold the active lock.
 */
#include "prod/post_migration.h"

#include <cctype>
#include <fstream>

#include "core/encoding.h"
#include "core/errors.h"
#include "core/json_members.h"
#include "core/logging.h"
#include "migration_protocol/migration_status.h"
#include "migration_protocol/payload_rules.h"
#include "prod/payload_checks.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The previous file gets 20 attempts to open against 3 for the migrated one. A migrated file can
// still be replaced by the previous file, but nothing stands behind the previous file if it does
// not open.
constexpr int kReturnOpenAttempts = 20;
constexpr int kTargetOpenAttempts = 3;
constexpr int kForcedCloseAttempts = 20;

// Writes an outcome of the supervising thread or the recovery. A kill that came first
// (73) keeps its status; the previous file is then returned here, as whoever holds the
// active lock owns the files.
bool write_outcome(MigrationServices& services, const MigrationFolder& folder,
                   const LeavingFrom& from, int code, const std::string& message) {
  // The change is applied if the current status is one that `from` allows. On false the caller
  // must not carry on as if its status stood: after a cancel the previous file may already be back
  // in production.
  const StatusChange change = update_migration_status(folder, from, code, message);
  if (change.applied) return true;
  if (change.found == migration_protocol::kCanceled) finish_canceled_return(services, folder);
  return false;
}

// A record that only informs (when the file came back) never undoes what it reports.
void previous_is_back(RunRecord& run) { run.previous_file_back(); }

// Swallows Error and lets other exceptions through. Losing the record that the file is back costs
// a repetition: a later return finds no source copy, sees the previous file in place, opens it
// again and records it then.
void record_quietly(const MigrationFolder& folder, const std::function<void()>& write) {
  try {
    write();
  } catch (const Error& e) {
    logging::module_utils_log()->debug("Migration {}: a record was not written: {}", folder.id(),
                                       e.what());
  }
}

std::string whereabouts(const MigrationPlaces& places) {
  // The source copy is looked for first, since finding it settles the question whatever the
  // production path holds. The text starts in lower case and has no full stop, because callers set
  // it inside or after another sentence.
  if (plain_file_at(places.source_copy)) {
    return "the previous file is kept at " + places.source_copy.string();
  }
  if (migrated_file_in_place(places)) {
    return "the previous file is not at " + places.source_copy.string() + " and " +
           places.production.string() + " holds the migrated file";
  }
  return "the previous file was found neither at " + places.production.string() + " nor at " +
         places.source_copy.string();
}

// Where the previous file is after its return failed with `failure`: most often it is
// back in place but would not open.
std::string failed_return_text(const MigrationServices& services, const MigrationFolder& folder,
                               const std::string& failure) {
  // The state is read afresh, as the failed return may have set returning_previous since its
  // caller last read it. With older marks the previous file could be taken for the migrated one.
  const MigrationPlaces places =
      migration_places(services.settings, folder, read_migration_state(folder));
  if (!plain_file_at(places.source_copy) && plain_file_at(places.production) &&
      !migrated_file_in_place(places)) {
    return "The previous file is back at " + places.production.string() +
           " but could not be opened: " + failure + ".";
  }
  return "The return of the previous file failed (" + failure + "); " + whereabouts(places) + ".";
}

// Closes the migrated file that stands at the production path, so that it may be
// replaced; false when it stays open.
bool close_migrated_file(MigrationServices& services, const MigrationPlaces& places) {
  try {
    // The last argument forces the close, unlike in close_source, because the file is about to be
    // replaced. A close that fails with an Error counts as not closed, and return_previous_file
    // then leaves both files where they are.
    return services.hosted.close(places.admin, places.file_name, kForcedCloseAttempts, true);
  } catch (const Error& e) {
    logging::module_utils_log()->debug("Could not close {}: {}", places.file_name, e.what());
    return false;
  }
}

std::string script_failure_for_status(int status, const std::string& account,
                                      const std::string& body) {
  switch (status) {
    case 501:
      return "(FM OData API 501 Error): OData access is not allowed for the full access account " +
             account +
             ". In FileMaker Pro, go to File -> Manage -> Security and enable the fmodata "
             "extended privilege for the specified account.";
    case 502:
      return "(FM OData API 502 Error): OData API is not enabled on server. In Admin Console, go "
             "to Connectors and enable OData.";
    // 404 shares the text of 400, so a reply of 404 is also reported as "400 Error".
    case 400:
    case 404:
      return "(FM OData API 400 Error): Either OData access is not allowed for the full access "
             "account or the script name is invalid (script names with special characters or "
             "script names beginning with a number is not supported in FM OData API). To enable "
             "OData access for an account, in FileMaker Pro, go to File -> Manage -> Security and "
             "enable the fmodata extended privilege for the specified account.";
    default:
      return "(FM OData API " + std::to_string(status) + " Error): " + body;
  }
}

std::string text_of(const Json& value) {
  // Gives strings without quotes and other values as JSON text, so a code sent as 0 or as "0"
  // compares equal to "0" below.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::pair<bool, std::string> script_result(const Json& data, const std::string& script_name) {
  // at() throws a Json exception if the member is missing, which run_post_migration_script turns
  // into a failed script. The optional members are tested with contains() first, because [] on a
  // const object must not be used with a missing key.
  const Json& result = data.at("scriptResult");
  const Json& code = result.at("code");
  const std::string message =
      result.contains("message") ? text_of(result["message"]) : "No message";
  if (text_of(code) != "0") {
    logging::module_utils_log()->debug("Script {} failed to run: {}", script_name, message);
    if (text_of(code) == "802") {
      return {false, message +
                         ". Make sure OData access is enabled for the specified account in the "
                         "file. In FileMaker Pro, go to File -> Manage -> Security and enable the "
                         "fmodata extended privilege for the specified account."};
    }
    return {false, "Return code: " + text_of(code) + ". With scriptResult: " + message};
  }
  const std::string returned =
      result.contains("resultParameter") ? text_of(result["resultParameter"]) : "None";
  logging::module_utils_log()->debug("DEBUG: Script {} returned {}", script_name, returned);
  // A script that ran without error must also return 1 to count as successful. Code 0 with
  // resultParameter "1" succeeds; code 0 without a resultParameter is read as "None" and fails.
  if (returned != "1") return {false, "Script returned " + returned + " instead of 1, "};
  return {true, "Script returned succesfully with 0 status code. Script Result: " + message};
}

std::pair<bool, std::string> script_exception(const std::string& script_name,
                                              const std::exception& e) {
  // The exception ends here and becomes an ordinary failed result, so the revert_on_failure
  // setting applies to an unreachable server just as to a script that reports an error.
  logging::module_utils_log()->debug(
      "An exception occured when running Script {}... failed to run with exception "
      "message: {}",
      script_name, e.what());
  return {false, "Exception occured when running script " + script_name + ": " + e.what()};
}

http::HttpRequest script_request(const MigrationServices& services, const MigrationState& state,
                                 const std::string& script_name) {
  std::string database = state.prod_file_name();
  // The address takes the database name without its extension: "orders.fmp12" has 12 characters
  // and keeps the first 6, "orders".
  if (database.ends_with(".fmp12")) database.resize(database.size() - 6);
  const std::string credential = state.prod_file_account() + ":" + state.prod_file_password();
  // `script_name` goes into the address as it is, so the caller must pass it percent-encoded
  // already; the database name is encoded here.
  http::HttpRequest request{http::Method::kPost,
                            "https://" + services.settings.engine_host + "/fmi/odata/v4/" +
                                percent_encode_segment(database) + "/Script." + script_name,
                            {{"Authorization", "Basic " + base64_encode(credential)}},
                            {},
                            services.times.script_time_limit};
  const PostScript script = state.post_script();
  const std::string& type = script.param_type;
  const std::string& parameter = script.params;
  // A body is left out when the type is "None" and the parameter is empty. A parameter given with
  // type "None" is still sent, and any other type with an empty parameter sends "". The value goes
  // out as a text whatever the type says.
  if (type != "None" || !parameter.empty()) {
    logging::module_utils_log()->debug("param_type: {}, param: {}", type, parameter);
    request.headers.emplace("Content-Type", "application/json");
    request.body = Json{{"scriptParameterValue", parameter}};
  } else {
    logging::module_utils_log()->debug("No parameter was given");
  }
  return request;
}

void run_script_step(MigrationServices& services, const MigrationFolder& folder,
                     const MigrationState& state) {
  // The status has to move on to kRunningScript before the script starts. If a cancel came first,
  // write_outcome has dealt with the files and the script must not run on the returned previous
  // file.
  if (!write_outcome(services, folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                     migration_protocol::kRunningScript,
                     "Migration has succeded and the target file has been opened, running "
                     "post-migration script.")) {
    return;
  }
  const auto [success, message] = run_post_migration_script(services, folder);
  logging::module_utils_log()->debug("Post migration script result: {} with message: {}", success,
                                     message);
  // The script may run for a long time, and a cancel can arrive meanwhile. Allowing kRunningScript
  // alone as the status to leave keeps the outcomes below from overwriting it.
  const LeavingFrom running = LeavingFrom::statuses({migration_protocol::kRunningScript});
  if (success) {
    update_migration_status(folder, running, migration_protocol::kScriptSucceeded,
                            "Migration has succeded and the post-migration script has been run. "
                            "With return message: " +
                                message);
  } else if (state.post_script().revert_on_failure) {
    revert_with_status(services, folder, running, migration_protocol::kScriptFailedReverted,
                       script_reverted_text(message));
  } else {
    update_migration_status(folder, running, migration_protocol::kScriptFailed,
                            script_failed_text(message));
  }
}

}  // namespace

MigrationPlaces migration_places(const Settings& settings, const MigrationFolder& folder,
                                 const MigrationState& state) {
  // The result is a snapshot: its marks are those of `state` and do not follow later writes, while
  // the helpers that take it look at the disk when they are called. After a change of the marks,
  // read the state and build it again before relying on them.
  const std::string name = state.prod_file_name();
  return {.source_copy = folder.source_copy(name),
          .target = folder.target(name),
          .production = state.production_path(settings.os.file_type),
          .file_name = name,
          .ear_key = state.ear_key(),
          .admin = state.admin(),
          .target_moved = state.run.target_moved,
          .returning_previous = state.run.returning_previous};
}

void open_production_file(MigrationServices& services, const MigrationFolder& folder,
                          const MigrationPlaces& places, int attempts) {
  // The time is recorded after the open, so a file that could not be opened is not shown as back
  // in service. The record is a quiet one, because a failed write must not make an open file look
  // like a failure.
  services.hosted.open(places.admin, places.file_name, places.ear_key, attempts);
  const int64_t now = epoch_seconds(services.clock);
  record_quietly(folder, [&] {
    change_migration_state(folder, [now](RunRecord& run) { run.back_in_service_at = now; });
  });
}

bool previous_file_moved_back(const MigrationPlaces& places) {
  // The mark alone proves nothing, since it is written before the move. If the process stopped
  // between the two, the source copy is still in the folder and the answer is false.
  return places.returning_previous && !plain_file_at(places.source_copy);
}

bool migrated_file_in_place(const MigrationPlaces& places) {
  // target_moved is also written ahead of its move, so the target must have left the folder too.
  // Mark set but target still there means that the move did not happen, and a file at the
  // production path is then not the migrated one. Once the previous file has moved back, the mark
  // no longer describes that path either.
  return places.target_moved && !previous_file_moved_back(places) && !stands_at(places.target) &&
         plain_file_at(places.production);
}

std::string followed_by(std::string message, const std::string& sentence) {
  while (!message.empty() && message.back() == ' ') message.pop_back();
  // "Script failed: x. " followed by "the previous file is kept" becomes "Script failed: x. The
  // previous file is kept". Trailing spaces go first so that the full stop is recognised and not
  // doubled. An empty message leaves just the sentence with its capital.
  if (!message.empty() && message.back() != '.') message += '.';
  std::string next = sentence;
  if (!next.empty()) next[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(next[0])));
  return message.empty() ? next : message + " " + next;
}

bool move_target_back(MigrationServices& services, const MigrationFolder& folder) {
  const MigrationState state = read_migration_state(folder);
  const MigrationPlaces places = migration_places(services.settings, folder, state);
  // From this mark on the production path belongs to the previous file, even if its move has not
  // happened yet. Putting the migrated file there would block the return or be undone by it.
  if (places.returning_previous) {
    logging::module_utils_log()->debug(
        "Migration {}: the return of the previous file has begun; the migrated file stays out",
        folder.id());
    return false;
  }
  // The migrated file may already be in place, moved by MigrationWorker::move_target or by a run
  // that stopped halfway. Then the move is skipped, and the steps from the wait to the open are
  // still done.
  if (!migrated_file_in_place(places)) {
    if (stands_at(places.production)) {
      logging::module_utils_log()->debug(
          "{} stands at the production path; the migrated file is not moved over it",
          places.production.string());
      return false;
    }
    // The mark is not taken back if the move fails. migrated_file_in_place still answers false as
    // long as the target stands in the folder.
    change_migration_state(folder, [](RunRecord& run) { run.target_moved = true; });
    if (!services.moves.move(places.target, places.production)) return false;
  }
  services.clock.sleep_for(services.times.settle);
  services.moves.make_hostable(places.production);
  open_production_file(services, folder, places, kTargetOpenAttempts);
  // Without a script this is the end of the migration, so the final status is written here. With
  // one the status stays at kMigrating, which run_script_step expects to leave. The result of
  // write_outcome is not passed on: after a cancel it has already handled the return, and false
  // would make the caller start another one.
  if (!state.post_script().enabled) {
    write_outcome(services, folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                  migration_protocol::kSucceeded, "Migration succeeded and the file was opened.");
  }
  return true;
}

FileReturn return_previous_file(MigrationServices& services, const MigrationFolder& folder) {
  const MigrationState state = read_migration_state(folder);
  const MigrationPlaces places = migration_places(services.settings, folder, state);
  // A canceled migration records it with the status that says so (finish_canceled_return).
  const bool canceled = state.run.status == migration_protocol::kCanceled;
  const auto record_back = [&] {
    if (!canceled)
      record_quietly(folder, [&] { change_migration_state(folder, previous_is_back); });
  };
  // No source copy means that the previous file either never left or is already back. It is opened
  // again if the production path holds a file that is not the migrated one, which makes this
  // function repeatable after a crash; otherwise there is nothing to return.
  if (!plain_file_at(places.source_copy)) {
    if (!plain_file_at(places.production) || migrated_file_in_place(places)) {
      return {false, whereabouts(places)};
    }
    open_production_file(services, folder, places, kReturnOpenAttempts);
    record_back();
    return {true, ""};
  }
  // With the source copy at hand, the production path must be empty or hold the migrated file, and
  // that one must first be closed. A file of any other origin is left alone and the return is
  // refused.
  if (stands_at(places.production) &&
      !(migrated_file_in_place(places) && close_migrated_file(services, places))) {
    return {false, whereabouts(places)};
  }
  // Written before the move, so that whoever comes after a crash knows which file stands
  // at the production path: the previous one once the source copy has left the folder.
  change_migration_state(folder, [](RunRecord& run) { run.returning_previous = true; });
  // After a failed move the mark stays set, but the source copy is still in the folder, so
  // previous_file_moved_back says false and a later call can try again.
  if (!services.moves.move(places.source_copy, places.production)) {
    return {false, whereabouts(places)};
  }
  services.moves.make_hostable(places.production);
  open_production_file(services, folder, places, kReturnOpenAttempts);
  record_back();
  return {true, ""};
}

FileReturn return_previous_file_and_clean(MigrationServices& services,
                                          const MigrationFolder& folder) {
  FileReturn returned;
  try {
    returned = return_previous_file(services, folder);
  } catch (...) {
    // The migrated file is removed from the folder on this path as well, before the exception goes
    // on. The source copy is not touched, so the return can be repeated.
    clean_on_failure(folder);
    throw;
  }
  clean_on_failure(folder);
  return returned;
}

void clean_on_failure(const MigrationFolder& folder) {
  const fs::path target = folder.target(read_migration_state(folder).prod_file_name());
  // Looks in the migration folder alone; a migrated file at the production path is not removed
  // here. Having nothing to remove is no error, so repeated calls are fine.
  if (plain_file_at(target)) folder.files().remove(target);
}

// Removes the kept previous file, after which return_previous_file has nothing to go back to. It
// must therefore be called after the migration has finished, as post_migration_steps does. False
// means there was no copy.
bool delete_source(const MigrationFolder& folder) {
  const fs::path source = folder.source_copy(read_migration_state(folder).prod_file_name());
  if (!plain_file_at(source)) return false;
  folder.files().remove(source);
  return true;
}

std::pair<bool, std::string> run_post_migration_script(MigrationServices& services,
                                                       const MigrationFolder& folder) {
  std::string script_name;
  try {
    const MigrationState state = read_migration_state(folder);
    // The encoded name is used in the address and also in logs and messages, where "My Script"
    // appears as "My%20Script".
    script_name = percent_encode_segment(state.post_script().name);
    logging::module_utils_log()->debug("DEBUG: Starting script {}...", script_name);
    const http::HttpResponse reply =
        services.http.send(script_request(services, state, script_name));
    // Any status other than 200 is a failure, and its body is not parsed, because an error page
    // need not be JSON.
    if (reply.status != 200) {
      logging::module_utils_log()->debug("odata status_code: {}", reply.status);
      logging::module_utils_log()->debug("Error running post migration script: {} : {}",
                                         reply.status, reply.body);
      return {false,
              script_failure_for_status(reply.status, state.prod_file_account(), reply.body)};
    }
    const Json data = Json::parse(reply.body);
    logging::module_utils_log()->debug("data: {}",
                                       data.dump(-1, ' ', false, Json::error_handler_t::replace));
    return script_result(data, script_name);
  } catch (const Error& e) {
    return script_exception(script_name, e);
  } catch (const Json::exception& e) {  // a reply that is not the JSON OData answers with
    // Covers text that does not parse as well as JSON without the members script_result asks for.
    // Exceptions that are neither Error nor Json::exception leave the function.
    return script_exception(script_name, e);
  }
}

void post_migration_steps(MigrationServices& services, const MigrationFolder& folder) {
  const MigrationState state = read_migration_state(folder);
  // False leads to the revert. An exception from the move or the open is not caught here and goes
  // to the caller with the status left as it stands.
  if (!move_target_back(services, folder)) {
    revert_with_status(services, folder, LeavingFrom::statuses({migration_protocol::kMigrating}),
                       migration_protocol::kUpdateError,
                       "Migration failed, could not move the target back and open.");
  } else if (state.post_script().enabled) {
    run_script_step(services, folder, state);  // returns the previous file if canceled
  }
  // The status is read again because `state` dates from before the steps above. The previous file
  // is deleted once the migration has finished; after a failure or cancel it is the copy still
  // needed.
  if (state.auto_delete_source() &&
      migration_protocol::is_finished(read_migration_state(folder).run.status.value_or(0))) {
    delete_source(folder);
  }
}

namespace {

const LeavingFrom& while_canceled() {
  // Allows a change from 73 to 73, which replaces the text and leaves the status. For a migration
  // that is not canceled, writes made with this value do not apply.
  static const LeavingFrom canceled = LeavingFrom::statuses({migration_protocol::kCanceled});
  return canceled;
}

// 73 with where the previous file is once its return ended as `returned`. That the file
// is back is recorded in the same write as the text saying so: until then a later kill or
// status request finishes the return, and the status never says "being returned" of a
// file in service.
void write_canceled_outcome(const MigrationFolder& folder, const FileReturn& returned) {
  // previous_is_back is left out here, so the return still counts as unfinished and can be taken
  // up again.
  if (!returned.back) {
    update_migration_status(folder, while_canceled(), migration_protocol::kCanceled,
                            "Migration was canceled by the user; " + returned.whereabouts + ".");
    return;
  }
  update_migration_status(folder, while_canceled(), migration_protocol::kCanceled, kCanceledText,
                          previous_is_back);
}

// 73 with the return's failure, when it would not open.
void write_canceled_failure(const MigrationServices& services, const MigrationFolder& folder,
                            const std::string& failure) {
  update_migration_status(
      folder, while_canceled(), migration_protocol::kCanceled,
      followed_by(kCanceledText, failed_return_text(services, folder, failure)));
}

}  // namespace

// A kill may come first (73) while the files are returned here: its status then tells
// where the previous file is, as the kill's own return would.
void revert_with_status(MigrationServices& services, const MigrationFolder& folder,
                        const LeavingFrom& from, int code, const std::string& message) {
  FileReturn returned;
  try {
    // The files are returned before the status is written, so a reverted status is not shown while
    // the file is still on its way. The old status stays visible meanwhile, and a cancel can still
    // get in.
    returned = return_previous_file_and_clean(services, folder);
  } catch (const Error& e) {
    // Not a revert: the production file is out of service, and the status must say so.
    const StatusChange change = update_migration_status(
        folder, from, migration_protocol::kUpdateError,
        followed_by(message, failed_return_text(services, folder, e.what())));
    if (!change.applied && change.found == migration_protocol::kCanceled) {
      write_canceled_failure(services, folder, e.what());
    }
    throw;
  }
  // `code` is written when the previous file really is back. If it is not, kUpdateError takes its
  // place, for example instead of kScriptFailedReverted, and the text goes on to say where the
  // file is.
  const StatusChange change =
      returned.back ? update_migration_status(folder, from, code, message)
                    : update_migration_status(folder, from, migration_protocol::kUpdateError,
                                              followed_by(message, returned.whereabouts + "."));
  if (!change.applied && change.found == migration_protocol::kCanceled) {
    write_canceled_outcome(folder, returned);
  }
}

LeavingFrom last_resort_may_leave() {
  // kUpdateError is listed because revert_with_status may write it just before it rethrows.
  // Whoever handles that exception then finds this status already set and may still replace it.
  return LeavingFrom::before_run_or({migration_protocol::kMigrating,
                                     migration_protocol::kRunningScript,
                                     migration_protocol::kUpdateError});
}

FileReturn finish_canceled_return(MigrationServices& services, const MigrationFolder& folder) {
  FileReturn returned;
  try {
    // Expects the status to be 73 already, as the texts are written through while_canceled. A
    // failed return is put into the status before the exception goes on, so the user can see it
    // even if the caller just logs it.
    returned = return_previous_file_and_clean(services, folder);
  } catch (const Error& e) {
    write_canceled_failure(services, folder, e.what());
    throw;
  }
  write_canceled_outcome(folder, returned);
  return returned;
}

std::string script_failed_text(const std::string& message) {
  return "Migration has succeded but the post-migration script has failed with message: " + message;
}

std::string script_reverted_text(const std::string& message) {
  // The text ends in ". "; followed_by drops the space and adds no second full stop when a
  // sentence about the file follows.
  return "Migration has succeeded but the post-migration script has failed, the original "
         "source, pre migration, has been reverted to. Post Migration Script message: " +
         message + ". ";
}

bool is_stalled_migration_succeeded(const MigrationFolder& folder) {
  // A log that cannot be opened yields no lines and so counts as not succeeded.
  std::ifstream stream(folder.log_file(), std::ios::binary);
  bool summary = false;
  std::string last;
  for (std::string line; std::getline(stream, line);) {
    if (line.find("== Summary ==") != std::string::npos) summary = true;
    last = line;
  }
  // Both signs are needed: the summary heading anywhere in the log and "End" in its very last
  // line. A log that breaks off after the heading fails the second test, as does one with an empty
  // line after the "End" line, because `last` is then empty.
  return summary && last.find("End") != std::string::npos;
}

}  // namespace quarn::prod
