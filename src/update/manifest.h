// The installer manifest: the few facts about one published installer that its publisher
// signs instead of the installer's bytes alone, so that a download server can replay no
// installer for another system, no older version and no installer past its time.
//
// The manifest is text, exactly these six lines in this order, each ending in "\n":
//   quarn-installer-manifest 1
//   name=update_quarn_unix.sh          the installer's saved name
//   os=Linux Mac                       the OS_TYPE values it is for, one blank between
//   version=1.2.0                      its handler version: numbers joined by "."
//   sha256=<64 lowercase hex digits>   the SHA-256 of the installer's bytes
//   expires=2027-02-01T00:00:00Z       the moment (UTC) from which it is refused
// tools/sign-installer writes it as {installer}.manifest and its raw 64-byte Ed25519
// signature over exactly those bytes as {installer}.manifest.sig.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::update {

inline constexpr std::string_view kManifestFormatLine = "quarn-installer-manifest 1";

struct InstallerManifest {
  std::string name;
  std::vector<std::string> os_types;
  std::string version;
  std::string sha256;  // lowercase hexadecimal
  std::chrono::system_clock::time_point expires;
};

// What the running handler asks of a manifest before it fetches the installer.
struct ManifestExpectation {
  std::string name;             // the installer's saved name for this system
  std::string os_type;          // this system's OS_TYPE
  std::string running_version;  // the handler's own version
  std::chrono::system_clock::time_point now;
};

// The manifest `text` holds, or the reason it is none ("line 3 is not os=...").
struct ParsedManifest {
  std::optional<InstallerManifest> manifest;
  std::string refusal;
};
ParsedManifest parse_manifest(std::string_view text);

// Why the manifest does not let this handler install it, or nothing when it does: made for
// another installer name or another system, of a version older than the running one, or
// expired (now at or after `expires`).
std::optional<std::string> manifest_refusal(const InstallerManifest& manifest,
                                            const ManifestExpectation& expected);

// -1, 0 or 1 as version `a` is older than, the same as or newer than `b`, comparing their
// dotted numbers one by one (a missing number counts as 0: "1.2" is "1.2.0"). Nothing when
// either is not numbers joined by ".".
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// `moment` as the manifest writes it: "2027-02-01T00:00:00Z".
std::string utc_text(std::chrono::system_clock::time_point moment);

}  // namespace quarn::update
