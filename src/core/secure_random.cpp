/*
 * Fills a string from OpenSSL's generator and throws unless RAND_bytes returns 1, so a failed draw
 * never yields the zero-filled buffer.
 */
#include "core/secure_random.h"

#include <openssl/rand.h>

#include "core/errors.h"

namespace quarn {

std::string secure_random_bytes(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw Error("The secure random source failed");
  }
  return bytes;
}

}  // namespace quarn
