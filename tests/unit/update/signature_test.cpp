// The installer's signature check and the rules for the file of its key.
#include "update/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error_text.h"
#include "support/signing_keys.h"
#include "support/temp_folder.h"
#include "update/signing_key.h"

namespace quarn::update {
namespace {

using testing::SigningKeyPair;

TEST(SignatureTest, AcceptsOnlyTheSignersSignatureOfTheSameContent) {
  const SigningKeyPair publisher;
  const SigningKeyPair stranger;
  const std::string installer = "#!/bin/sh\necho update\n";
  const std::string signature = publisher.sign(installer);
  struct Case {
    std::string name;
    std::string content;
    std::string signature;
    bool accepted;
  };
  std::string flipped = signature;
  // One bit changes and the length stays, so the signature is refused for its value and not for
  // its form.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  const Case cases[] = {
      {"the signed file", installer, signature, true},
      {"one byte added", installer + " ", signature, false},
      {"one byte changed", "#!/bin/sh\necho updatf\n", signature, false},
      {"a damaged signature", installer, flipped, false},
      {"another key's signature", installer, stranger.sign(installer), false},
      {"an empty signature", installer, "", false},
      {"a signature with a line end", installer, signature + "\n", false},
  };
  // A signature that does not fit gives false, even when it is empty or one byte too long; nothing
  // is trimmed before the check.
  for (const Case& c : cases) {
    EXPECT_EQ(is_signed_by(publisher.public_pem(), c.content, c.signature), c.accepted) << c.name;
  }
}

TEST(SignatureTest, RefusesAKeyThatIsNoEd25519PublicKey) {
  for (const std::string pem :
       {"", "not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}) {
    // An Ed25519 signature has 64 bytes, so the one given here has the right length and the key
    // alone is to blame. Unlike a wrong signature, a wrong key throws.
    EXPECT_EQ(testing::error_text([&] { is_signed_by(pem, "x", std::string(64, 'a')); }),
              "The update key is not an Ed25519 public key");
  }
}

class SigningKeyFileTest : public ::testing::Test {
 protected:
  // Writes the key to the same path at each call and sets the mode outright, so the umask has no
  // part in it.
  std::filesystem::path key_file(mode_t mode) {
    const auto file = folder_.write("update-key.pem", "PEM TEXT");
    ::chmod(file.c_str(), mode);
    return file;
  }
  testing::TempFolder folder_;
};

TEST_F(SigningKeyFileTest, ReadsAKeyOnlyItsOwnerMayChange) {
  EXPECT_EQ(read_signing_key(key_file(0644), ::getuid()), "PEM TEXT");
  // The read-only mode comes last, as writing a 0400 file anew could be refused to a user other
  // than root.
  EXPECT_EQ(read_signing_key(key_file(0400), ::getuid()), "PEM TEXT");
}

TEST_F(SigningKeyFileTest, RefusesAKeyOthersCouldReplace) {
  const std::string path = (folder_.path() / "update-key.pem").string();
  const uid_t me = ::getuid();
  const auto refusal = [](const std::filesystem::path& file, uid_t owner) {
    return testing::error_text([&] { read_signing_key(file, owner); });
  };
  // 0664 adds the group's write bit and 0646 below that of others; either one alone is enough for
  // a refusal.
  EXPECT_EQ(refusal(key_file(0664), me),
            "The update key " + path + " is writable by group or others");
  EXPECT_EQ(refusal(key_file(0646), me),
            "The update key " + path + " is writable by group or others");
  // Asking for another owner than the real one tests the check without a chown, which would need
  // root. Mode 0644 makes sure the owner is the only thing wrong.
  EXPECT_EQ(refusal(key_file(0644), me + 1), "The update key " + path + " is owned by uid " +
                                                 std::to_string(me) + ", not by uid " +
                                                 std::to_string(me + 1));
}

TEST_F(SigningKeyFileTest, RefusesALinkAFolderAndAMissingFile) {
  const auto target = key_file(0644);
  const auto link = folder_.path() / "link.pem";
  std::filesystem::create_symlink(target, link);
  // The target is a key that would be accepted, so the link itself is what is refused.
  EXPECT_THROW(read_signing_key(link, ::getuid()), Error);
  EXPECT_EQ(testing::error_text([&] { read_signing_key(folder_.path(), ::getuid()); }),
            "The update key " + folder_.path().string() + " is not a regular file");
  EXPECT_THROW(read_signing_key(folder_.path() / "missing.pem", ::getuid()), Error);
}

}  // namespace
}  // namespace quarn::update
