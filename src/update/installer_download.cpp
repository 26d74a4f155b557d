/*
 * Fetches the manifest, its signature and the installer in that order, each only when the step
 * before it passed. A refusal travels up as text, from the small-file fetch through the manifest
 * check to the caller, and an empty optional at the end means success. Failed transfers and file
 * errors leave as exceptions instead. The digest ties the two halves together: the signature
 * covers the manifest, and the manifest's SHA-256 covers the installer.
 */
#include "update/installer_download.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>

#include "core/errors.h"
#include "core/incoming_file.h"
#include "update/bounded_file.h"
#include "update/signature.h"

namespace quarn::update {
namespace {

constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kExecutableMode = 0755;

// Each request carries the full time limit, so the three requests of one fetch may take up to 15
// minutes together.
http::HttpRequest get(const std::string& url, uint64_t max_reply_bytes) {
  return {http::Method::kGet, url, {}, {}, kDownloadTimeLimit, max_reply_bytes};
}

std::string refused_status(const std::string& what, int status) {
  return what + " answered with status " + std::to_string(status);
}

// The body of a small file of the download server (the manifest, its signature), or why
// there is none: its status, or a body over `max_bytes`, stopped while it arrived.
struct SmallFile {
  std::string body;
  std::optional<std::string> refusal;
};
// Only an oversized body is turned into a refusal here; other exceptions from the client pass
// through to the caller.
SmallFile fetch_small(http::HttpClient& http, const std::string& url, uint64_t max_bytes) {
  try {
    http::HttpResponse reply = http.send(get(url, max_bytes));
    if (reply.status != 200) return {{}, refused_status(url, reply.status)};
    return {std::move(reply.body), std::nullopt};
  } catch (const http::ReplyTooLarge&) {
    return {{}, url + " is larger than " + std::to_string(max_bytes) + " bytes"};
  }
}

std::string sha256_hex(std::string_view content) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 fills 32 bytes of the buffer and sets `length` to 32, so the text built below has 64
  // digits.
  if (EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
      1) {
    throw Error("Cannot compute the installer's SHA-256");
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xaf gives 'a' (10), then 'f' (15). The digits must be lowercase,
    // because the result is compared as text with a manifest value that parse_manifest accepts
    // only in lowercase.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

// The signed manifest of the installer at `url` when it lets this handler install it;
// otherwise why not.
struct ManifestCheck {
  std::optional<InstallerManifest> manifest;
  std::string refusal;
};
ManifestCheck checked_manifest(http::HttpClient& http, const std::string& url,
                               const InstallerCheck& check) {
  const std::string manifest_url = url + ".manifest";
  const SmallFile manifest = fetch_small(http, manifest_url, kMaxManifestBytes);
  if (manifest.refusal) return {std::nullopt, *manifest.refusal};
  const SmallFile signature = fetch_small(http, manifest_url + ".sig", kMaxSignatureBytes);
  if (signature.refusal) return {std::nullopt, *signature.refusal};
  // The signature is checked over the raw bytes before they are parsed, so the parser only sees
  // text that the key's holder signed.
  if (!is_signed_by(check.public_key_pem, manifest.body, signature.body)) {
    return {std::nullopt, manifest_url + " does not match its signature"};
  }
  ParsedManifest parsed = parse_manifest(manifest.body);
  if (!parsed.manifest)
    return {std::nullopt, manifest_url + " is not a manifest: " + parsed.refusal};
  if (const auto refusal = manifest_refusal(*parsed.manifest, check.expected)) {
    return {std::nullopt, manifest_url + " " + *refusal};
  }
  return {std::move(parsed.manifest), {}};
}

}  // namespace

std::optional<std::string> fetch_signed_installer(http::HttpClient& http, const std::string& url,
                                                  const InstallerCheck& check,
                                                  const std::filesystem::path& target) {
  const ManifestCheck manifest = checked_manifest(http, url, check);
  if (!manifest.manifest) return manifest.refusal;

  // Until commit() the installer exists only under its temporary name, so the early returns below
  // put nothing at `target`.
  IncomingFile incoming(target, kPrivateMode);
  const http::HttpResponse installer = http.download_to_file(
      get(url, http::kDefaultMaxReplyBytes), incoming.temporary_path(), kMaxInstallerBytes);
  if (installer.status != 200) return refused_status(url, installer.status);
  // What is checked is what was written: read back through the file, not the transfer.
  const UniqueFd fd = open_without_following(incoming.temporary_path());
  const std::string content = read_up_to(fd.get(), kMaxInstallerBytes, incoming.temporary_path());
  if (sha256_hex(content) != manifest.manifest->sha256) return url + " does not match its manifest";
  incoming.set_mode(kExecutableMode);
  incoming.commit();
  return std::nullopt;
}

}  // namespace quarn::update
