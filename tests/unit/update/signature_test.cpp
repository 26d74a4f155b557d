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
  // A key pair as well formed as the publisher's: its signature of the same bytes has to fail only
  // because the key differs.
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
  // Flipping the lowest bit changes the byte whatever its value and keeps the length, so the
  // signature has to fail on its content.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  // The signature is taken byte for byte: a single line end after it makes it fail, so whatever
  // stores or serves one must not add any. Bad signatures, the empty one included, give false and
  // not an exception.
  const Case cases[] = {
      {"the signed file", installer, signature, true},
      {"one byte added", installer + " ", signature, false},
      {"one byte changed", "#!/bin/sh\necho updatf\n", signature, false},
      {"a damaged signature", installer, flipped, false},
      {"another key's signature", installer, stranger.sign(installer), false},
      {"an empty signature", installer, "", false},
      {"a signature with a line end", installer, signature + "\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_signed_by(publisher.public_pem(), c.content, c.signature), c.accepted) << c.name;
  }
}

TEST(SignatureTest, RefusesAKeyThatIsNoEd25519PublicKey) {
  // An unusable key throws, where a bad signature gives false, so a wrongly set up key cannot pass
  // for a forged installer. The signature here has the 64 bytes of an Ed25519 signature, which
  // leaves the key as the cause. The last text has the PEM frame but only three bytes in it.
  for (const std::string pem :
       {"", "not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}) {
    EXPECT_EQ(testing::error_text([&] { is_signed_by(pem, "x", std::string(64, 'a')); }),
              "The update key is not an Ed25519 public key");
  }
}

// The tests name their own uid as the required owner of the key, so they can run without root.
class SigningKeyFileTest : public ::testing::Test {
 protected:
  std::filesystem::path key_file(mode_t mode) {
    // The mode is set after the write, so the umask has no say in it. Each call writes the same
    // name, which lets a test work out the path for its expected message beforehand.
    auto file = folder_.write("update-key.pem", "PEM TEXT");
    ::chmod(file.c_str(), mode);
    return file;
  }
  testing::TempFolder folder_;
};

TEST_F(SigningKeyFileTest, ReadsAKeyOnlyItsOwnerMayChange) {
  EXPECT_EQ(read_signing_key(key_file(0644), ::getuid()), "PEM TEXT");
  // Write permission for the owner is allowed but not required.
  EXPECT_EQ(read_signing_key(key_file(0400), ::getuid()), "PEM TEXT");
}

TEST_F(SigningKeyFileTest, RefusesAKeyOthersCouldReplace) {
  const std::string path = (folder_.path() / "update-key.pem").string();
  const uid_t me = ::getuid();
  const auto refusal = [](const std::filesystem::path& file, uid_t owner) {
    return testing::error_text([&] { read_signing_key(file, owner); });
  };
  EXPECT_EQ(refusal(key_file(0664), me),
            "The update key " + path + " is writable by group or others");
  // In 0646 the group may only read but others may write: either write bit alone is enough for the
  // refusal.
  EXPECT_EQ(refusal(key_file(0646), me),
            "The update key " + path + " is writable by group or others");
  // Here the folder is the test's own: it is refused before the file.
  if (me != 0) {
    // With another owner required, the file would be refused too, but the message names the
    // folder, which shows that the folders are checked first.
    EXPECT_EQ(refusal(key_file(0644), me + 1), "The update key " + path + " is in " +
                                                   folder_.path().string() +
                                                   ", which is owned by uid " + std::to_string(me));
  }
}

// Every folder on the way to the key is checked from "/" down: none may be a link, or
// writable by others who could put another folder in its place.
TEST_F(SigningKeyFileTest, RefusesAKeyInAFolderOthersCouldSwap) {
  const auto real = folder_.write("real/keys/update-key.pem", "PEM TEXT");
  ::chmod(real.c_str(), 0644);
  const std::filesystem::path keys = real.parent_path();
  const std::filesystem::path link = folder_.path() / "linked";
  std::filesystem::create_symlink(folder_.path() / "real", link);
  const auto refusal = [](const std::filesystem::path& file) {
    return testing::error_text([&] { read_signing_key(file, ::getuid()); });
  };
  // The unchanged path is accepted first, so the refusals below come from the link or the mode and
  // not from the file.
  EXPECT_EQ(read_signing_key(real, ::getuid()), "PEM TEXT");

  // The path leads to the same accepted file, yet the message names the link in the middle of it:
  // the folders are checked as written, not after links are resolved.
  EXPECT_EQ(refusal(link / "keys/update-key.pem"),
            "The update key " + (link / "keys/update-key.pem").string() + " is in " +
                link.string() + ", which is a link or not a folder");
  ::chmod(keys.c_str(), 0775);
  EXPECT_EQ(refusal(real), "The update key " + real.string() + " is in " + keys.string() +
                               ", which is writable by group or others");
  // A sticky folder (as /tmp) lets only an entry's owner rename it: the entries below are
  // checked in turn.
  ::chmod(keys.c_str(), 01777);
  EXPECT_EQ(read_signing_key(real, ::getuid()), "PEM TEXT");
  ::chmod(keys.c_str(), 0755);
  // The mode is back to 0755, so the paths themselves are at fault: one does not start at "/", the
  // other holds a "..".
  for (const std::string relative : {"keys/update-key.pem", "/etc/quarn/../quarn/update-key.pem"}) {
    EXPECT_THROW(read_signing_key(relative, ::getuid()), Error) << relative;
  }
}

TEST_F(SigningKeyFileTest, RefusesALinkAFolderAndAMissingFile) {
  const auto target = key_file(0644);
  const auto link = folder_.path() / "link.pem";
  std::filesystem::create_symlink(target, link);
  // The link's target has an accepted owner and mode, so the link itself is what is refused.
  EXPECT_THROW(read_signing_key(link, ::getuid()), Error);
  EXPECT_EQ(testing::error_text([&] { read_signing_key(folder_.path(), ::getuid()); }),
            "The update key " + folder_.path().string() + " is not a regular file");
  EXPECT_EQ(
      testing::error_text([&] { read_signing_key(folder_.path() / "missing.pem", ::getuid()); }),
      "The update key " + (folder_.path() / "missing.pem").string() + " is missing");
}

}  // namespace
}  // namespace quarn::update
