// A deployment run against a scripted production host (fake HTTP client), a recording
// engine (activity lines and migration records) and a fake clock: the clone is recorded,
// not made.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "dev/deployment.h"
#include "support/deployment_payload.h"
#include "support/error_text.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/fake_http_client.h"
#include "support/fake_production_handler.h"
#include "support/recording_activity_log.h"

namespace quarn::testing {

// The engine's migration records as the deployment wrote them; writes can be made to fail.
class RecordingDeploymentRecords final : public dev::DeploymentRecords {
 public:
  void set_migration_status(int64_t record_id, std::optional<int> code,
                            const std::string& text) override {
    if (failing_writes.contains(++writes)) throw Error("engine unreachable");
    record_ids.push_back(record_id);
    statuses.push_back((code ? std::to_string(*code) : "None") + " " + text);
  }
  void add_migration_log_line(const std::string& migration_id, const std::string& line) override {
    if ((failing_lines > 0 && failing_lines--) || line == refused_line) throw Error("[500] [952]");
    EXPECT_EQ(migration_id, kMigrationId);
    lines.push_back(line);
  }
  void set_file_version(int64_t file_record_id, const nlohmann::ordered_json& from,
                        const nlohmann::ordered_json& to) override {
    versions.push_back(std::to_string(file_record_id) + " " + from.dump() + " -> " + to.dump());
  }

  static constexpr std::string_view kMigrationId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::set<int> failing_writes;  // status writes that fail, counted from 1
  int writes = 0;
  int failing_lines = 0;                    // the next line writes that fail
  std::optional<std::string> refused_line;  // a line the engine never takes
  std::vector<int64_t> record_ids;
  std::vector<std::string> statuses;  // "{code} {text}"
  std::vector<std::string> lines;
  std::vector<std::string> versions;
};

class DeploymentTest : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  DeploymentTest() : production_(http_) {
    settings_.os = os_settings_for("Linux");
    settings_.os.quarn_home = "/opt/Quarn";
  }

  static Json payload() { return testing::deployment_payload(); }

  // Runs the deployment of `body`; the error it ended with, or "no error".
  std::string deploy(const Json& body = payload()) {
    dev::ModuleFields fields{"UPDATE_FILE"};
    fields.server.emplace(http_, fms::ServerFields{"dev-admin", "dev-admin-pw", "localhost"},
                          printer(), "dev.quarn.test");
    fields.file_name = "Invoices.fmp12";
    fields.file_path = "filelinux:/opt/dbs/";
    fields.account_name = "dev-acc";
    fields.account_password = "dev-file-pw";
    fields.encryption_key = "dev-ear";
    const dev::ModuleManager module(std::move(fields), services());
    return error_text([&] { dev::deploy_and_update(module, body, activity_, records_, seams()); });
  }

  services::Common services() { return {settings_, http_, runner_, clock_, printer()}; }
  ConsolePrinter printer() {
    return [this](std::string_view line) { printed_.emplace_back(line); };
  }
  dev::DeploymentSeams seams() {
    return {.clone = [this](const dev::ModuleManager&, const std::filesystem::path& folder,
                            const std::string& name,
                            ActivityLog&) { clones_.push_back((folder / name).string()); },
            .production_server =
                [this](fms::ServerFields fields, ConsolePrinter print,
                       std::vector<std::string> quoted_secrets) {
                  return fms::connect_server(http_, std::move(fields), std::move(print),
                                             "dev.quarn.test", std::move(quoted_secrets));
                }};
  }

  // "TYPE text" of every activity line.
  std::vector<std::string> lines() const {
    std::vector<std::string> shown;
    for (const auto& line : activity_.lines()) shown.push_back(line.type + " " + line.details);
    return shown;
  }
  // The lines from the first one of `type` on.
  std::vector<std::string> lines_from(const std::string& first) const {
    std::vector<std::string> all = lines();
    const auto at = std::find(all.begin(), all.end(), first);
    return {at, all.end()};
  }
  // The activity lines of one type.
  std::vector<std::string> lines_of(const std::string& type) const {
    std::vector<std::string> found;
    for (const auto& line : activity_.lines()) {
      if (line.type == type) found.push_back(line.details);
    }
    return found;
  }

  Settings settings_;
  FakeHttpClient http_;
  FakeCommandRunner runner_;
  FakeClock clock_;
  FakeProductionHandler production_;
  RecordingActivityLog activity_;
  RecordingDeploymentRecords records_;
  std::vector<std::string> printed_;
  std::vector<std::string> clones_;
};

}  // namespace quarn::testing
