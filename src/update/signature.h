// The check that an installer is the one its publisher signed: an Ed25519 signature over
// the whole file, made with tools/sign-installer and published beside it.
#pragma once

#include <string_view>

namespace quarn::update {

// True exactly when `signature` (64 raw bytes) is the signature of `content` by the key
// whose public half `public_key_pem` holds. Throws quarn::Error "The update key is not
// an Ed25519 public key" when the PEM text is no such key.
bool is_signed_by(std::string_view public_key_pem, std::string_view content,
                  std::string_view signature);

}  // namespace quarn::update
