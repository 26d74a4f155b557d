/*
 * Simulates the FileMaker data migration tool: it copies a clone document, fills in the source's
 * record counts, accounts and encryption key, and writes the result as the target.
 * run_data_migration leads through the steps in order: parse the options, copy the configured
 * behaviour from the world, check both files and the target path, act out the behaviour, then
 * migrate and write. A step that fails throws MigrationFailure, which carries the exit status to
 * one handler at the end. Completed and failed runs are both recorded in the world's state; a run
 * told to hang never gets that far.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/errors.h"
#include "file_tools.h"
#include "fmp12_file.h"
#include "fmsadmin_tool.h"

namespace quarn::sim {
namespace fs = std::filesystem;

namespace {

// A failure of the migration with the tool's exit status.
struct MigrationFailure {
  // The steps use 2 for bad options, 3 to 5 for a file that cannot be opened or unlocked, 6 for an
  // unsuitable clone, and 7 and 8 for the target path. A configured failure brings its own status.
  int status;
  std::string text;
};

struct MigrationCall {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  // An option that was not given reads as "", the same as one given empty, and the check for
  // required options relies on that.
  std::string value(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
};

MigrationCall parse_migration(const std::vector<std::string>& arguments) {
  static const std::set<std::string> kValued = {
      "src_path",      "src_account", "src_pwd",   "src_key",     "clone_path",
      "clone_account", "clone_pwd",   "clone_key", "target_path", "target_locale"};
  // The options the tool documents; any other spelling is refused, as the tool does.
  static const std::set<std::string> kFlags = {
      "force", "ignore_valuelists", "ignore_accounts", "ignore_fonts", "v",
      "q",     "reevaluate",        "rebuildindexes"};
  MigrationCall call;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Only one dash is removed, so "--force" gives the key "-force", which is in neither set and
    // is refused.
    const std::string key = word.size() > 1 && word[0] == '-' ? word.substr(1) : "";
    // The next word is taken as the value whatever it looks like: "-src_pwd -force" sets the
    // password to "-force". A valued option at the very end has no next word and falls through to
    // the error.
    if (kValued.count(key) && i + 1 < arguments.size()) {
      call.values[key] = arguments[++i];
    } else if (kFlags.count(key)) {
      call.flags.insert(key);
    } else {
      throw MigrationFailure{2, "Unknown or incomplete option: " + word};
    }
  }
  for (const char* required :
       {"src_path", "src_account", "clone_path", "clone_account", "target_path"}) {
    if (call.value(required).empty())
      throw MigrationFailure{2, std::string("Missing option -") + required};
  }
  return call;
}

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// `role` is "src" or "clone" and forms the option names. The account is checked before the key, so
// with both wrong the status is 4; a key given for an unencrypted file is ignored.
Json open_checked(const MigrationCall& call, const std::string& role) {
  Json document;
  try {
    document = read_fmp12(call.value(role + "_path"));
  } catch (const Error&) {
    throw MigrationFailure{3, "Cannot open the " + role + " file " + call.value(role + "_path")};
  }
  if (!account_matches(document, call.value(role + "_account"), call.value(role + "_pwd"))) {
    throw MigrationFailure{4, "Invalid account or password for the " + role + " file"};
  }
  if (is_encrypted(document) && !key_matches(document, call.value(role + "_key"))) {
    throw MigrationFailure{
        5,
        "The " + role + " file is encrypted: the correct key must be given with -" + role + "_key"};
  }
  return document;
}

// What a failing or hanging tool has written of its target by then.
void write_partial_target(const Json& behaviour, const MigrationCall& call) {
  if (!behaviour.value("partial_target", false)) return;
  std::ofstream(call.value("target_path"), std::ios::binary) << "partial target\n";
}

void follow_behaviour(const Json& behaviour, const MigrationCall& call, std::ostream& out,
                      std::ostream& err) {
  const std::string kind = behaviour.value("behaviour", "succeed");
  // This holds for the rest of the process, so a hanging run then has to be ended by another
  // signal.
  if (behaviour.value("ignore_term", false)) std::signal(SIGTERM, SIG_IGN);
  if (behaviour.contains("stderr")) err << behaviour.value("stderr", "") << std::endl;
  if (kind == "hang" || kind == "fail") write_partial_target(behaviour, call);
  if (kind == "hang") {
    out << "Migrating..." << std::endl;
    // pause returns after a handled signal, so the loop keeps the run hanging.
    for (;;) ::pause();
  }
  if (kind == "run") {
    const int seconds = behaviour.value("seconds", 5);
    // A large log grown over the run (the benchmark of the log's forwarding): `log_mb`
    // megabytes in all, a share each second, of lines that repeat after `distinct_lines`.
    const int64_t log_bytes = behaviour.value("log_mb", int64_t{0}) * 1000 * 1000;
    // At least 1, because the line number is taken modulo this value.
    const int64_t distinct = std::max<int64_t>(1, behaviour.value("distinct_lines", 100000));
    int64_t written = 0;
    int64_t line = 0;
    for (int i = 0; i < seconds; ++i) {
      out << "Migrating... (" << i << " s)" << std::endl;
      // Bytes due by the end of this second, counted from the start of the run. With log_mb 3 and
      // 3 seconds that is 1000000, 2000000 and 3000000; a share is overshot by at most one line,
      // which counts towards the next.
      const int64_t due = log_bytes * (i + 1) / std::max(seconds, 1);
      for (; written < due; ++line) {
        const std::string text = "Table \"Main\": migrating record " +
                                 std::to_string(line % distinct) + " of " +
                                 std::to_string(distinct) + ", field \"Notes\" copied\n";
        out << text;
        written += static_cast<int64_t>(text.size());
      }
      out.flush();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  if (kind == "fail") {
    throw MigrationFailure{behaviour.value("exit_code", 1),
                           behaviour.value("message", "Migration failed")};
  }
}

// Records are bare counts per table. With source counts A 5 and B 2 and a clone with tables A and
// C, the target gets A 5 and C 0, and B's 2 are added to `not_migrated`, which the caller must
// start at 0.
Json migrate(const MigrationCall& call, const Json& source, const Json& clone, std::ostream& out,
             int& not_migrated) {
  Json target = clone;
  target["clone"] = false;
  target["opened"] = false;
  target["records"] = Json::object();
  // The tool's key rule: the target keeps the source's accounts and encryption key unless
  // told to take the clone's.
  if (!call.flags.count("ignore_accounts")) {
    target["accounts"] = source["accounts"];
    target["encryption"] = source.value("encryption", Json(nullptr));
  }
  for (const Json& table : clone["design"].value("tables", Json::array())) {
    const std::string name = table.value("name", "");
    const int records = source["records"].value(name, 0);
    target["records"][name] = records;
    out << "Table \"" << name << "\": " << records << " records migrated" << std::endl;
  }
  for (auto& [name, count] : source["records"].items()) {
    if (target["records"].contains(name)) continue;
    out << "Table \"" << name << "\": no matching table in the clone; " << count.get<int>()
        << " records not migrated" << std::endl;
    not_migrated += count.get<int>();
  }
  return target;
}

void record_run(World& world, const std::vector<std::string>& arguments, int status,
                long long began_ms) {
  world.transact([&](State& state) {
    state["runs"]["migrations"].push_back(
        {{"command", masked_command("FMDataMigration", arguments)},
         {"status", status},
         {"at", epoch_seconds()},
         {"began_ms", began_ms},
         {"at_ms", epoch_milliseconds()}});
  });
}

}  // namespace

int run_data_migration(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err) {
  const long long began_ms = epoch_milliseconds();
  int status = 0;
  try {
    const MigrationCall call = parse_migration(arguments);
    Json behaviour;
    // Copied out so that the transaction ends before a run that may last long or hang. Changing
    // the fault later does not affect this run.
    world.transact([&](State& state) { behaviour = state["faults"]["migration"]; });
    out << "FileMaker Data Migration Tool (fms-sim)" << std::endl
        << "Source: " << call.value("src_path") << std::endl
        << "Clone: " << call.value("clone_path") << std::endl
        << "Target: " << call.value("target_path") << std::endl
        << "Begin: " << now_text() << std::endl;
    const Json source = open_checked(call, "src");
    const Json clone = open_checked(call, "clone");
    // Missing flags count against the file: without "clone" it is no clone, and without "opened"
    // it counts as opened.
    if (!clone.value("clone", false) || clone.value("opened", true)) {
      throw MigrationFailure{6, "The clone file must be a clone that was never opened"};
    }
    const fs::path target_path = call.value("target_path");
    if (fs::exists(target_path) && !call.flags.count("force")) {
      throw MigrationFailure{7, "The target file exists: " + target_path.string()};
    }
    // Made absolute first, because a bare name such as "out.fmp12" has an empty parent path, which
    // is no directory.
    if (!fs::is_directory(fs::absolute(target_path).parent_path())) {
      throw MigrationFailure{8, "The target folder does not exist"};
    }
    // Placed after the checks, so a configured failure or hang shows only for a call that would
    // otherwise have gone ahead.
    follow_behaviour(behaviour, call, out, err);
    int not_migrated = 0;
    const Json target = migrate(call, source, clone, out, not_migrated);
    write_fmp12(target_path, target);
    out << "== Summary ==" << std::endl
        << "Records not migrated: " << not_migrated << std::endl
        << "End: " << now_text() << ", migration completed" << std::endl;
  } catch (const MigrationFailure& failure) {
    out << "Error: " << failure.text << std::endl
        << "End: " << now_text() << ", migration failed" << std::endl;
    status = failure.status;
  } catch (const std::exception& error) {
    err << "FMDataMigration: " << error.what() << std::endl;
    status = 9;
  }
  // Outside the try block, so that failed runs are recorded too, with their status.
  record_run(world, arguments, status, began_ms);
  return status;
}

}  // namespace quarn::sim
