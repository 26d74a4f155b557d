// Shared set-up of the engine and operation tests: settings pointing at a made-up engine,
// a fake HTTP client and clock, the handler's log in a temporary file, and readers for
// what the engine was sent.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/logging.h"
#include "core/settings.h"
#include "engine/engine_manager.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/temp_folder.h"

namespace quarn::testing {

inline constexpr const char* kEnginePath = "https://engine.test/fmi/data/vLatest/databases";
inline constexpr const char* kEngineBase =
    "https://engine.test/fmi/data/vLatest/databases/quarn-engine";
inline constexpr const char* kEngineAuthKey = "YWNjb3VudDpzM2NyZXQ=";
inline constexpr const char* kSubLogUrl =
    "https://engine.test/fmi/data/vLatest/databases/quarn-engine/layouts/SubLog/records";
inline constexpr const char* kTestRunsUrl =
    "https://engine.test/fmi/data/vLatest/databases/quarn-engine/layouts/TestRun/records";

inline Settings engine_settings() {
  Settings settings;
  settings.engine_path = kEnginePath;
  settings.engine_name = "quarn-engine";
  settings.engine_auth_key = kEngineAuthKey;
  return settings;
}

inline nlohmann::ordered_json default_log_refs() {
  return {{"log_id", "L-7"}, {"user_id", 42}, {"project_id", "P-3"}};
}

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() {
    logging::open_log_file(folder_.path() / "quarn.log");
    http_.set_responder([](const http::HttpRequest& request) { return engine_session(request); });
  }

  // The engine's answers to what every engine session does: log in (token-1), write
  // activity lines and log out. Any other request a test scripts itself.
  static http::HttpResponse engine_session(const http::HttpRequest& request) {
    const std::string sessions = std::string(kEngineBase) + "/sessions/";
    if (request.method == http::Method::kPost && request.url == sessions) {
      return FakeHttpClient::envelope(200, "0", "OK", {{"token", "token-1"}});
    }
    if (request.method == http::Method::kPost && request.url == kSubLogUrl) {
      return FakeHttpClient::envelope(200, "0", "OK", {{"recordId", "1"}, {"modId", "0"}});
    }
    if (request.method == http::Method::kDelete && request.url.starts_with(sessions)) {
      return FakeHttpClient::envelope(200);
    }
    ADD_FAILURE() << "the engine was not told to expect " << http::text_of(request.method) << " "
                  << request.url;
    throw Error("unscripted engine request " + request.url);
  }

  // An engine session whose construction requests are then forgotten.
  std::unique_ptr<engine::EngineManager> make_engine(
      const nlohmann::ordered_json& log_refs = default_log_refs()) {
    auto engine = std::make_unique<engine::EngineManager>(log_refs, settings_, http_, clock_);
    http_.clear_requests();
    return engine;
  }

  // Messages of the handler's log at `level`, without time, component and level.
  std::vector<std::string> handler_log(const std::string& level = "DEBUG") const {
    std::ifstream stream(folder_.path() / "quarn.log");
    std::vector<std::string> messages;
    const std::string kLevel = " - " + level + " - ";
    for (std::string line; std::getline(stream, line);) {
      const size_t at = line.find(kLevel);
      if (at != std::string::npos) messages.push_back(line.substr(at + kLevel.size()));
    }
    return messages;
  }

  bool handler_log_has(const std::string& message, const std::string& level = "DEBUG") const {
    for (const auto& line : handler_log(level)) {
      if (line == message) return true;
    }
    return false;
  }

  // Activity lines sent, as "TYPE details".
  std::vector<std::string> activity_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : http_.requests()) {
      if (request.url != kSubLogUrl) continue;
      const auto fields = json_body(request)["fieldData"];
      lines.push_back(fields["SubLog::Type"].get<std::string>() + " " +
                      fields["SubLog::Details"].get<std::string>());
    }
    return lines;
  }

  // Requests other than activity lines.
  std::vector<http::HttpRequest> record_requests() const {
    std::vector<http::HttpRequest> found;
    for (const auto& request : http_.requests()) {
      if (request.url != kSubLogUrl) found.push_back(request);
    }
    return found;
  }

  // The states written to the test run `run_id`, each as "{state} {duration}".
  std::vector<std::string> test_run_states(const std::string& run_id) const {
    std::vector<std::string> states;
    for (const auto& request : record_requests()) {
      if (request.method != http::Method::kPatch ||
          request.url != std::string(kTestRunsUrl) + "/" + run_id)
        continue;
      const auto fields = json_body(request)["fieldData"];
      states.push_back(fields["TestRun::Status"].get<std::string>() + " " +
                       fields["TestRun::Duration"].dump());
    }
    return states;
  }

  TempFolder folder_;
  Settings settings_ = engine_settings();
  FakeHttpClient http_;
  FakeClock clock_;
};

}  // namespace quarn::testing
