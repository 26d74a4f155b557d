// A production handler's world for the tests of its migration steps: the migration home
// (support/migration_home.h), the services built from fakes, fmsadmin's status output and
// a privileged move that acts on the real files of the test folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "prod/migration_create.h"
#include "prod/migration_folder.h"
#include "services/services.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/fake_http_client.h"
#include "support/migration_home.h"

namespace quarn::testing {

inline const std::string kProdFmsadmin = "/fms/bin/fmsadmin";

class ProductionHost {
 public:
  ProductionHost() {
    settings_ = home_.settings();
    settings_.fmsadmin_path = kProdFmsadmin;
    settings_.allowed_extensions = {"log", "json", "fmp12"};
    settings_.api_key = "Prod-K3y-9";
  }

  const Settings& settings() const { return settings_; }
  const MigrationHome& home() const { return home_; }
  FakeCommandRunner& runner() { return runner_; }
  FakeClock& clock() { return clock_; }
  services::Common services() {
    return {settings_, http_, runner_, clock_,
            [this](std::string_view line) { console_ << line << '\n'; }};
  }
  std::string console() const { return console_.str(); }

  prod::MigrationFolder folder() const { return {settings_, kMigrationId, home_.files()}; }

  // The migration created from the home's payload, with the production file in place.
  prod::MigrationFolder created(const std::string& production_content = "live data") {
    std::ofstream(home_.production_file()) << production_content;
    prod::create_migration_folder(folder(), home_.payload(), settings_.os.file_type);
    return folder();
  }

  // fmsadmin STATUS FILE for the production file.
  process::Command status_command() const {
    return {kProdFmsadmin,       "STATUS",        "FILE", "-u", "admin", "-p",
            "prod-admin-secret", "Invoices.fmp12"};
  }
  static process::CommandResult status_output(std::string_view status, int clients = 0) {
    return {
        "ID File Clients Size Status Enabled Extended Privileges Encrypted\n"
        "7 Invoices.fmp12 " +
            std::to_string(clients) + " 1MB " + std::string(status) + " fmapp No\n",
        0};
  }

  // The privileged move script, as the helper would run it: a rename of real files.
  process::Command move_command(const std::filesystem::path& from,
                                const std::filesystem::path& to) const {
    return {"sudo", "-n",
            (std::filesystem::path(settings_.os.quarn_home) / "sudo_utils" / "mv_with_sudo.sh")
                .string(),
            from.string(), to.string()};
  }
  void move_acts(const std::filesystem::path& from, const std::filesystem::path& to) {
    runner_.act(move_command(from, to), [from, to](const process::Command&) {
      std::filesystem::rename(from, to);
      return process::CommandResult{"", 0};
    });
  }

  static std::string content_of(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
  }

 private:
  MigrationHome home_;
  Settings settings_;
  FakeCommandRunner runner_;
  FakeHttpClient http_;
  FakeClock clock_;
  std::ostringstream console_;
};

}  // namespace quarn::testing
