// The text of an installer's manifest as tools/sign-installer writes it, for the tests of
// the self-update: its six lines from the fields a test changes.
#pragma once

#include <optional>
#include <string>

#include "support/signing_keys.h"

namespace quarn::testing {

// The lines of an installer's manifest; where the download tests publish one, an empty name
// stands for the URL's last part.
struct ManifestFields {
  std::string name;
  std::string os = "Linux Mac";
  std::string version = "1.4.2";
  std::string expires = "2026-02-01T00:00:00Z";
  std::optional<std::string> sha256 = std::nullopt;  // none: the content's
};

inline std::string manifest_text(const std::string& content, const ManifestFields& fields) {
  return "quarn-installer-manifest 1\nname=" + fields.name + "\nos=" + fields.os +
         "\nversion=" + fields.version + "\nsha256=" + fields.sha256.value_or(sha256_hex(content)) +
         "\nexpires=" + fields.expires + "\n";
}

}  // namespace quarn::testing
