/*
 * Verifies an Ed25519 signature with OpenSSL. The PEM text is turned into a key first, so a bad
 * key throws even when the signature has the wrong length. A failed setup throws too, whereas a
 * signature that does not match gives false, which lets the caller tell a refusal from an error.
 */
#include "update/signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "core/errors.h"

namespace quarn::update {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// Ed25519 signatures are always this long.
constexpr size_t kSignatureBytes = 64;

PublicKey ed25519_key(std::string_view pem) {
  // The BIO reads the bytes of pem in place, so pem must outlive it. If it cannot be created, key
  // stays null and the error below covers that case too.
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PublicKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    throw Error("The update key is not an Ed25519 public key");
  }
  return key;
}

}  // namespace

bool is_signed_by(std::string_view public_key_pem, std::string_view content,
                  std::string_view signature) {
  const PublicKey key = ed25519_key(public_key_pem);
  if (signature.size() != kSignatureBytes) return false;
  const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  // Ed25519 signs the message itself, in one pass: no digest is named.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    throw Error("Cannot check the installer's signature");
  }
  // Only 1 means a match; OpenSSL may return 0 or a negative value otherwise, so the result must
  // not be used as a plain truth value.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(content.data()),
                          content.size()) == 1;
}

}  // namespace quarn::update
