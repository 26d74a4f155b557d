// The set of line texts a deployment has already forwarded, kept as fingerprints: the
// first 16 bytes of each line's SHA-256. Memory grows by one fingerprint and its table
// entry per distinct line, however long the lines are, and never holds a line's text (which
// may carry what masking did not know). Two distinct lines share a fingerprint with a
// chance of about n² / 2^129 for n lines: never, in practice.
//
// One per deployment, on the deployment's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace quarn::dev {

class SeenLines {
 public:
  bool contains(std::string_view line) const { return fingerprints_.contains(fingerprint(line)); }
  void insert(std::string_view line) { fingerprints_.insert(fingerprint(line)); }
  size_t size() const { return fingerprints_.size(); }

 private:
  using Fingerprint = std::array<unsigned char, 16>;
  struct Spread {
    // The fingerprint is already uniform: its first bytes serve as the table's hash.
    size_t operator()(const Fingerprint& print) const {
      size_t value = 0;
      std::memcpy(&value, print.data(), sizeof value);
      return value;
    }
  };
  static Fingerprint fingerprint(std::string_view line);

  std::unordered_set<Fingerprint, Spread> fingerprints_;
};

}  // namespace quarn::dev
