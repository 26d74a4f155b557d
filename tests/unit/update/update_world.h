// A handler's world for the self-update tests: a home folder of its own, fmsadmin,
// the download server, the starter of the installer and the handler's log, all fakes
// but the files; a publisher's key pair, whose public half lies in a key file the test's
// own user owns (standing in for root).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/settings.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/fake_http_client.h"
#include "support/fake_process_starter.h"
#include "support/installer_manifest.h"
#include "support/signing_keys.h"
#include "support/temp_folder.h"
#include "update/start_update.h"

namespace quarn::testing {

inline const std::string kDownloads = "https://downloads.example.com";
inline const std::string kUnixInstallerUrl = kDownloads + "/downloads/update_quarn_unix.sh";
inline const std::string kInstallerScript = "#!/bin/sh\necho \"$1\" > args\n";
// The version the handler of these tests runs; FakeClock's day is 2026-01-15.
inline constexpr std::string_view kTestRunningVersion = "1.4.2";

class UpdateWorld {
 public:
  UpdateWorld() {
    settings_.os = os_settings_for("Linux");
    settings_.os.quarn_home = (folder_.path() / "home").string();
    settings_.fmsadmin_path = "/fms/fmsadmin";
    settings_.update_url = kDownloads;
    settings_.update_public_key = folder_.write("keys/update-key.pem", publisher_.public_pem());
    ::chmod(settings_.update_public_key.c_str(), 0644);
    logging::open_log_file(folder_.path() / "quarn.log");
  }

  update::UpdateServices services() {
    return {{settings_, http_, runner_, clock_, stream_printer(console_)},
            starter_,
            ::getuid(),
            kTestRunningVersion};
  }

  // fmsadmin's `list files` with these credentials succeeds or fails.
  void credentials(const std::string& username, const std::string& password, bool valid) {
    runner_.reply(
        {"/fms/fmsadmin", "list", "files", "-u", username, "-p", password},
        {valid ? "db.fmp12" : "Error: 212 (Invalid user account and/or password)", valid ? 0 : 9});
  }

  // The download server answers the manifest of the installer at `url` and then its
  // signature; the installer only when published too.
  void publish_manifest(const std::string& url, http::HttpResponse manifest,
                        http::HttpResponse signature) {
    http_.reply_for(url + ".manifest.sig", std::move(signature));
    http_.reply_for(url + ".manifest", std::move(manifest));
  }
  void publish_installer(const std::string& url, http::HttpResponse installer) {
    http_.reply_for(url, std::move(installer));
  }
  // The manifest text, signed by the publisher.
  void publish_signed_manifest(const std::string& url, const std::string& manifest) {
    publish_manifest(url, {200, manifest}, {200, publisher_.sign(manifest)});
  }
  // The installer `content` at `url` with its manifest, signed by the publisher.
  void publish_signed(const std::string& url, const std::string& content,
                      ManifestFields fields = {}) {
    if (fields.name.empty()) fields.name = url.substr(url.rfind('/') + 1);
    publish_signed_manifest(url, manifest_text(content, fields));
    publish_installer(url, {200, content});
  }

  // The update folders made so far.
  std::vector<std::filesystem::path> update_folders() const {
    std::vector<std::filesystem::path> folders;
    const auto updates = folder_.path() / "home" / "updates";
    if (!std::filesystem::exists(updates)) return folders;
    for (const auto& entry : std::filesystem::directory_iterator(updates))
      folders.push_back(entry.path());
    return folders;
  }
  static std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Lines of the handler's log that contain `text`.
  std::vector<std::string> log_lines_with(const std::string& text) const {
    std::ifstream stream(folder_.path() / "quarn.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  TempFolder folder_;
  Settings settings_;
  FakeHttpClient http_;
  FakeCommandRunner runner_;
  FakeClock clock_;
  FakeProcessStarter starter_{clock_};
  SigningKeyPair publisher_;
  std::ostringstream console_;
};

}  // namespace quarn::testing
