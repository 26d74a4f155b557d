// Ed25519 key pairs for the tests of installer signatures, made with OpenSSL as
// tools/sign-installer makes them: the public half as PEM text, and signatures of content;
// and the SHA-256 of an installer, as its manifest holds it.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarn::testing {

// The SHA-256 of `content` in lowercase hexadecimal, as sha256sum prints it.
inline std::string sha256_hex(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

// The constructor makes a fresh key pair, and key_ keeps it for the object's life. public_pem()
// and sign() only read it, in any order, so a signature verifies only against the PEM text of the
// same object. Each OpenSSL handle sits in a unique_ptr with its own free function and is released
// on a throw too.
class SigningKeyPair {
 public:
  SigningKeyPair() {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
      throw std::runtime_error("cannot make an Ed25519 key");
    }
    key_.reset(key);
  }

  std::string public_pem() const {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The memory BIO still owns the bytes behind `data`, so they must be copied before `bio` is
    // freed.
    return {data, static_cast<size_t>(size)};
  }

  // The 64-byte detached signature of `content`.
  std::string sign(std::string_view content) const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t size = signature.size();
    // No digest is named because Ed25519 does its own hashing, and it signs the whole content in
    // one call.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(content.data()),
                       content.size()) != 1) {
      throw std::runtime_error("cannot sign");
    }
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace quarn::testing
