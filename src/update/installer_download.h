// Fetching an installer from the download server into its update folder so that only an
// installer its publisher signed for this system, this version or a newer one, and not
// past its time, can ever be started. First the signed manifest (`{installer URL}.manifest`,
// update/manifest.h) and its detached signature (`{installer URL}.manifest.sig`), both
// capped while they arrive; then, only when they pass, the installer itself into a private
// temporary file, whose SHA-256 must be the manifest's. Only then is the file made
// executable and renamed to its saved name. A refused or failed download leaves nothing
// behind but the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "http/http_client.h"
#include "update/manifest.h"

namespace quarn::update {

// Installers are shell or PowerShell scripts of some KiB: a larger body is not one.
inline constexpr uint64_t kMaxInstallerBytes = uint64_t{10} * 1024 * 1024;
// A manifest is six short lines.
inline constexpr uint64_t kMaxManifestBytes = uint64_t{4} * 1024;
// An Ed25519 signature is 64 bytes; room for a stray line end, no more.
inline constexpr uint64_t kMaxSignatureBytes = 1024;
// How long the installer's download, and its manifest's and signature's, may take each.
inline constexpr std::chrono::seconds kDownloadTimeLimit{5 * 60};

// What the installer is checked against: the publisher's key and what this handler
// expects of the manifest.
struct InstallerCheck {
  std::string public_key_pem;
  ManifestExpectation expected;
};

// Downloads `url`.manifest and its signature, checks both against `check`, downloads
// `url` and checks it against the manifest, and puts the verified file at `target` with
// mode 0755. Returns why the installer was refused (a status other than 200, a body over
// its cap, a missing or wrong signature, a manifest for another installer or system, of
// an older version or expired, an installer that is not the manifest's), or nothing when
// it stands verified at `target`. Throws quarn::Error when a transfer fails, the
// installer passes its cap, or the file cannot be written.
std::optional<std::string> fetch_signed_installer(http::HttpClient& http, const std::string& url,
                                                  const InstallerCheck& check,
                                                  const std::filesystem::path& target);

}  // namespace quarn::update
