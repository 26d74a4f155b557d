// Fetching an installer from the download server into its update folder so that only a
// file its publisher signed can ever be started: the body goes to a private temporary
// file, its detached signature (`{installer URL}.sig`) is fetched beside it and checked,
// and only then is the file made executable and renamed to its saved name. A refused or
// failed download leaves nothing behind but the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "http/http_client.h"

namespace quarn::update {

// Installers are shell or PowerShell scripts of some KiB: a larger body is not one.
inline constexpr uint64_t kMaxInstallerBytes = uint64_t{10} * 1024 * 1024;
// How long the installer's download, and its signature's, may take each.
inline constexpr std::chrono::seconds kDownloadTimeLimit{5 * 60};

// Downloads `url` and `url` + ".sig", checks the signature against `public_key_pem`, and
// puts the verified file at `target` with mode 0755. Returns why the installer was
// refused (a status other than 200, a missing or wrong signature), or nothing when it
// stands verified at `target`. Throws quarn::Error when a transfer fails or passes the
// cap, or the file cannot be written.
std::optional<std::string> fetch_signed_installer(http::HttpClient& http, const std::string& url,
                                                  const std::string& public_key_pem,
                                                  const std::filesystem::path& target);

}  // namespace quarn::update
