/*
 * Downloads an installer to a temporary file and its signature into memory, then verifies the
 * bytes read back from disk. Refusals come back as text for the caller to log, while transfer and
 * file errors leave as exceptions. Each refusal returns before commit(), so a refused installer is
 * not put at its target.
 */
#include "update/installer_download.h"

#include <sys/stat.h>

#include "core/incoming_file.h"
#include "update/bounded_file.h"
#include "update/signature.h"

namespace quarn::update {
namespace {

constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kExecutableMode = 0755;
// An Ed25519 signature is 64 bytes; room for a stray line end, no more.
constexpr uint64_t kMaxSignatureBytes = 1024;

http::HttpRequest get(const std::string& url) {
  return {http::Method::kGet, url, {}, {}, kDownloadTimeLimit};
}

std::string refused_status(const std::string& what, int status) {
  return what + " answered with status " + std::to_string(status);
}

}  // namespace

std::optional<std::string> fetch_signed_installer(http::HttpClient& http, const std::string& url,
                                                  const std::string& public_key_pem,
                                                  const std::filesystem::path& target) {
  IncomingFile incoming(target, kPrivateMode);
  const http::HttpResponse installer =
      http.download_to_file(get(url), incoming.temporary_path(), kMaxInstallerBytes);
  if (installer.status != 200) return refused_status(url, installer.status);

  const http::HttpResponse signature = http.send(get(url + ".sig"));
  if (signature.status != 200) return refused_status(url + ".sig", signature.status);
  // This cap is only a first sieve: a body of 65 to 1024 bytes passes here, and is_signed_by then
  // returns false because it is not 64 bytes long.
  if (signature.body.size() > kMaxSignatureBytes) return url + ".sig is not a signature";

  // What is checked is what was written: read back through the file, not the transfer.
  const UniqueFd fd = open_without_following(incoming.temporary_path());
  const std::string content = read_up_to(fd.get(), kMaxInstallerBytes, incoming.temporary_path());
  if (!is_signed_by(public_key_pem, content, signature.body)) {
    return url + " does not match its signature";
  }
  // The mode changes before the rename, so the installer is already executable when it appears
  // under its saved name.
  incoming.set_mode(kExecutableMode);
  incoming.commit();
  return std::nullopt;
}

}  // namespace quarn::update
