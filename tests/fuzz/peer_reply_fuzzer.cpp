// Fuzz target: any reply a peer may give (the engine's Data API, a FileMaker Server's
// Admin API, Data API and OData, a production handler), with any status, to every
// handler function that reads one. Each either succeeds or fails with quarn::Error;
// any other exception ends the run, as it would end the worker thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/errors.h"
#include "core/settings.h"
#include "engine/engine_manager.h"
#include "engine/file_records.h"
#include "engine/migration_records.h"
#include "engine/test_records.h"
#include "fms/file_scripts.h"
#include "fms/script_catalogue.h"
#include "fms/server_manager.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/recording_activity_log.h"

namespace {

using Json = nlohmann::ordered_json;

// Failures the handler reports are quarn::Error; anything else escapes on purpose.
void run_reading(const std::function<void()>& step) {
  try {
    step();
  } catch (const quarn::Error&) {
  }
}

void feed_file_server(quarn::testing::FakeHttpClient& http) {
  using namespace quarn::fms;
  const ServerManager server(
      http, {"admin", "pw", "localhost", 1, std::nullopt, std::nullopt, "key"},
      [](std::string_view) {}, "dev.quarn.test");
  {
    AdminSession session = server.admin_session();
    run_reading([&] { session.sign_in(); });
    run_reading([&] { session.status(); });
  }
  HttpProductionClient production = server.production();
  run_reading([&] { production.create("m", Json::object()); });
  run_reading([&] { production.status("m"); });
  run_reading([&] { production.log("m", 0, 1 << 20); });
  run_reading([&] { production.upload("m", "A.fmp12", "/nowhere"); });
  run_reading([&] { production.rehearsal("m"); });
  run_reading([&] { server.perform_open_remote("A.fmp12", "ear"); });
  run_reading([&] { server.perform_close_remote("A.fmp12"); });
  run_reading([&] { server.perform_check_file_status("A.fmp12"); });

  FileScripts scripts(http);
  quarn::testing::RecordingActivityLog activity;
  run_reading([&] { scripts.authenticate_fm_data_api("prod", "A.fmp12", {"a", "p"}, activity); });
  run_reading([&] {
    extract_script_names(scripts.get_scripts_in_file("localhost", "A.fmp12", "token", activity),
                         "Tests");
  });
  scripts.close_fm_data_api_session("prod", "A.fmp12", std::string("token"), activity);
  scripts.run_fm_script("localhost", "A.fmp12", {"a", "p"}, "Test", activity, std::string("x"));
}

void feed_engine(quarn::testing::FakeHttpClient& http) {
  using namespace quarn::engine;
  quarn::Settings settings;
  settings.engine_path = "https://engine.test/fmi/data/vLatest/databases";
  settings.engine_name = "quarn-engine";
  settings.engine_auth_key = "YTpi";
  quarn::testing::FakeClock clock;
  const Json log_refs = {{"log_id", "1"}, {"user_id", "2"}};
  std::unique_ptr<EngineManager> engine;
  run_reading([&] { engine = std::make_unique<EngineManager>(log_refs, settings, http, clock); });
  if (!engine) return;
  run_reading([&] { engine->log("INFO", "line"); });
  run_reading([&] { refresh_files_in_engine(2, "prod", "token", *engine); });
  run_reading([&] { get_file_record_id(2, "A.fmp12", *engine); });
  run_reading([&] { update_file_status_in_engine("7", "NORMAL", *engine); });
  run_reading([&] { get_tests_for_file(*engine, "7"); });
  run_reading([&] { register_test_run(*engine, "3"); });
  run_reading([&] { update_migration_status(*engine, "5", 301, "Running"); });
  run_reading([&] { update_file_version_in_engine(*engine, "7", "1.1", "1.2"); });
  engine->close_session();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the status; the rest is the body of every reply.
  static constexpr int kStatuses[] = {200, 201, 400, 401, 404, 500, 502, 952};
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  quarn::testing::FakeHttpClient http;
  http.set_responder([&](const quarn::http::HttpRequest&) {
    return quarn::http::HttpResponse{status, body};
  });
  feed_file_server(http);
  feed_engine(http);
  return 0;
}
