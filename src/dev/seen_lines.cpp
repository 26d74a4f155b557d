#include "dev/seen_lines.h"

#include <openssl/sha.h>

#include <algorithm>

namespace quarn::dev {

SeenLines::Fingerprint SeenLines::fingerprint(std::string_view line) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(line.data()), line.size(), digest.data());
  Fingerprint print{};
  std::copy_n(digest.begin(), print.size(), print.begin());
  return print;
}

}  // namespace quarn::dev
