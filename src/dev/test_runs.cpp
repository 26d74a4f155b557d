#include "dev/test_runs.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/failure_report.h"
#include "core/info_file.h"
#include "core/json_members.h"
#include "core/json_reader.h"
#include "engine/test_records.h"
#include "fms/file_scripts.h"
#include "fms/script_catalogue.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kDataApi = "fm-data-api";

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A member the work reads as a name; anything but text is a malformed request, not a
// folder or script that happens not to exist.
std::string text_member(const Json& object, std::string_view name) {
  return JsonReader(object).text({name});
}

// An engine id, a number or a text, kept as given for the engine.
Json id_member(const Json& object, std::string_view name) {
  std::optional<Json> id = engine_id_of(required_member(object, name));
  if (!id) throw Error("'" + std::string(name) + "' is not an id");
  return std::move(*id);
}

std::string count_of(size_t count) { return std::to_string(count); }

// The file's tests: the scripts of `folder` in the file's catalogue, read on the local
// server with the file's Data API session.
std::vector<std::string> file_tests(const ModuleManager& module, const std::string& folder,
                                    engine::EngineManager& engine) {
  // The session token must be set by now, which is why load_tests signs in before it calls this.
  const ModuleFields& fields = module.fields();
  const services::Common& services = module.services();
  const Json catalogue = fms::FileScripts(services.http)
                             .get_scripts_in_file(services.settings.engine_host, *fields.file_name,
                                                  *fields.fm_api_token, engine);
  return fms::extract_script_names(catalogue, folder);
}

void add_missing_tests(const ModuleManager& module, const std::vector<std::string>& in_file,
                       const fms::FileTests& in_engine, engine::EngineManager& engine) {
  // Collects the names first so that all missing tests go to the engine in one call; with none
  // missing no call is made.
  std::vector<std::string> missing;
  for (const std::string& name : in_file) {
    if (!contains(in_engine.script_names, name)) missing.push_back(name);
  }
  if (missing.empty()) return;
  const ModuleFields& fields = module.fields();
  engine::add_tests_to_engine(engine, std::to_string(*fields.file_record_id),
                              fms::generate_portal_object_from_scripts(missing, *fields.file_id));
}

// Each gone test by its own record id, so that tests sharing a name all go.
void delete_gone_tests(const std::vector<std::string>& in_file, const fms::FileTests& in_engine,
                       engine::EngineManager& engine) {
  size_t deleted = 0;
  // script_names and record_ids are read by the same index, so entry i of both must describe the
  // same test. If the engine has A, B, B and the file only A, both B records are deleted and the
  // count is 2.
  for (size_t i = 0; i < in_engine.script_names.size(); ++i) {
    if (contains(in_file, in_engine.script_names[i])) continue;
    engine::delete_test_in_engine(engine, in_engine.record_ids[i], in_engine.script_names[i]);
    ++deleted;
  }
  if (deleted > 0) engine.log(engine::kReport, "Deleted " + count_of(deleted) + " tests");
}

void load_tests(ModuleManager& module, const Json& json_payload, engine::EngineManager& engine) {
  // Both ids are dereferenced further down, so their absence is reported before any session is
  // opened.
  module.require_attributes({"file_id", "file_record_id"});
  module.authenticate_fm_api(kDataApi, "basic", engine);
  const std::string folder = text_member(json_payload, "script_folder");
  const std::vector<std::string> in_file = file_tests(module, folder, engine);
  engine.log(engine::kInfo, "Found " + count_of(in_file.size()) + " test scripts in " + folder);
  const fms::FileTests in_engine = fms::extract_script_from_file_portal(
      engine::get_tests_for_file(engine, std::to_string(*module.fields().file_record_id)));
  engine.log(engine::kInfo,
             "Found " + count_of(in_engine.script_names.size()) + " test scripts in engine");
  // Both lists were read before either change. With A and B in the file and B and C in the engine,
  // A is added and C deleted. An empty list from the file adds nothing and deletes every test the
  // engine listed for it.
  add_missing_tests(module, in_file, in_engine, engine);
  delete_gone_tests(in_file, in_engine, engine);
}

void close_file_session(ModuleManager& module, engine::EngineManager& engine) {
  // If signing in failed before a token was stored, there is no session to close.
  if (!module.fields().fm_api_token) return;
  module.close_fm_api_session(kDataApi, engine);
  engine.log(engine::kInfo, "Closed FM Data API session");
}

// The final state of a test run whose script call gave `outcome`.
std::string_view test_run_state(const fms::ScriptOutcome& outcome) {
  // A script that returned text passes only with exactly "1"; other text, including an empty
  // result, is a failed test.
  if (const auto* result = std::get_if<std::string>(&outcome)) {
    return *result == "1" ? engine::kTestCompleted : engine::kTestFailed;
  }
  // A number is a status code instead of a script result. Four codes point to access or
  // configuration trouble; others, such as 500, fall through to the plain failed state.
  if (const auto* status = std::get_if<int>(&outcome)) {
    if (*status == 400 || *status == 404) return engine::kTestODataAccessError;
    if (*status == 501 || *status == 502) return engine::kTestODataConfigError;
  }
  return engine::kTestFailed;
}

struct TestToRun {
  std::string name;  // the script
  Json test_id;      // the engine's test, as the request gave it
};

TestToRun test_to_run(const Json& entry) {
  return {text_member(entry, "name"), id_member(entry, "test_id")};
}

// Returns a reference into the payload, which must therefore outlive the caller's loop over it.
const Json& tests_to_run(const Json& json_payload) {
  const Json& scripts = required_member(json_payload, "scripts");
  if (!scripts.is_array()) throw Error("'scripts' is not a list");
  return scripts;
}

long whole_seconds_since(Clock::TimePoint start, const Clock& clock) {
  // Rounds down, so 2.9 seconds are recorded as 2.
  return static_cast<long>(std::chrono::floor<std::chrono::seconds>(clock.now() - start).count());
}

// One registered run: "Running...", the script call, the final state. A failure before
// the final state ends the run "Failed" with the seconds the call had taken (0 when it
// had not begun), then passes on.
void run_registered(const ModuleManager& module, const TestToRun& test, const std::string& run_id,
                    engine::EngineManager& engine) {
  const ModuleFields& fields = module.fields();
  const services::Common& services = module.services();
  // Stays empty until the running state has been stored, which lets elapsed tell a call that never
  // began from a short one.
  std::optional<Clock::TimePoint> started;
  const auto elapsed = [&] { return started ? whole_seconds_since(*started, services.clock) : 0L; };
  const auto end_failed = [&](const std::exception&) {
    engine::update_test_run(engine, run_id, engine::kTestFailed, elapsed());
  };
  const fms::ScriptOutcome outcome = reporting_failure(end_failed, [&] {
    engine::update_test_run(engine, run_id, engine::kTestRunning, 0);
    started = services.clock.now();
    return fms::FileScripts(services.http, services.settings.odata_script_time_limit)
        .run_fm_script(services.settings.engine_host, *fields.file_name,
                       {*fields.account_name, *fields.account_password}, test.name, engine);
  });
  // Taken before the final update, which stands outside reporting_failure: if that update fails,
  // end_failed does not write a second final state.
  const long seconds = elapsed();
  engine::update_test_run(engine, run_id, test_run_state(outcome), seconds);
}

}  // namespace

void refresh_tests(ModuleManager& module, const Json& json_payload, engine::EngineManager& engine) {
  engine.log(engine::kInfo,
             "Refreshing tests for " + module.fields().file_name.value_or("None") + "...");
  // The error line is written while the session is still open, then the session is closed on
  // either path. The catch-all also covers exceptions not derived from std::exception.
  try {
    reporting_failure(
        [&](const std::exception&) { engine.log(engine::kError, "Error loading tests"); },
        [&] { load_tests(module, json_payload, engine); });
  } catch (...) {
    close_file_session(module, engine);
    throw;
  }
  close_file_session(module, engine);
}

void run_fm_scripts(ModuleManager& module, const Json& json_payload,
                    engine::EngineManager& engine) {
  const auto log_failure = [&](const std::exception& e) {
    engine.log(engine::kError, "Error running script in " +
                                   module.fields().file_name.value_or("None") + ": " + e.what());
  };
  reporting_failure(log_failure, [&] {
    // run_registered dereferences these three, so they are checked once before the first test is
    // registered.
    module.require_attributes({"file_name", "account_name", "account_password"});
    // Each entry is parsed just before its run, so a malformed third entry stops the work after
    // two tests have run. A test that merely ends in a failed state does not throw, and the loop
    // goes on.
    for (const Json& entry : tests_to_run(json_payload)) {
      const TestToRun test = test_to_run(entry);
      const std::optional<std::string> run_id = engine::register_test_run(engine, test.test_id);
      if (!run_id) continue;  // the engine client has said why
      run_registered(module, test, *run_id, engine);
    }
  });
}

}  // namespace quarn::dev
