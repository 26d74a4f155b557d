// Hosted-file control run for real: the POSIX runner starts the simulator's fmsadmin,
// which keeps its hosted files in a world folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/errors.h"
#include "fms/fmsadmin.h"
#include "process/posix_command_runner.h"
#include "support/error_text.h"
#include "support/fake_clock.h"
#include "support/recording_activity_log.h"
#include "support/temp_folder.h"

namespace quarn::fms {
namespace {

// Drives Fmsadmin against a real child process. The fixture links the simulator binary under the
// name fmsadmin in a temporary folder, points it at a world folder through the environment, and
// seeds one administrator and one closed, encrypted file. Seeding names the same world folder on
// the command line, so the tool under test finds what was seeded. Each test then builds its own
// Fmsadmin on the shared runner and fake clock.
const AdminCredentials kAdmin{"admin", "Adm1n-pw"};

class FmsadminSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // create_symlink does not create parent folders, so bin must exist before the link is made.
    std::filesystem::create_directories(folder_.path() / "bin");
    fmsadmin_path_ =
        folder_.path() / "bin" / "fmsadmin";  // the simulator plays the tool it is named
    std::filesystem::create_symlink(FMS_SIM_BINARY, fmsadmin_path_);
    // Read by the simulator in the child; set before any thread exists.
    ::setenv("FMS_SIM_WORLD", (folder_.path() / "world").c_str(), 1);
    control(R"({"account": "admin", "password": "Adm1n-pw"})", "seed/admin-account");
    control(R"({"name": "My Sales.fmp12", "open": false, "ear_key": "ear-key"})", "seed/file");
  }
  void TearDown() override { ::unsetenv("FMS_SIM_WORLD"); }

  // Must return void because ASSERT_EQ leaves the function with a bare return. A failure ends this
  // helper only: SetUp would still go on to the next seed.
  void control(const std::string& body, const std::string& path) {
    const process::CommandResult result =
        runner_.run_command({FMS_SIM_BINARY, "ctl", "--world", (folder_.path() / "world").string(),
                             "--direct", "post", path, body});
    ASSERT_EQ(result.exit_status, 0) << result.output;
  }

  testing::TempFolder folder_;
  std::filesystem::path fmsadmin_path_;
  process::PosixCommandRunner runner_;
  testing::FakeClock clock_;  // the retries' pauses cost no time
};

TEST_F(FmsadminSimTest, OpensClosesAndRemovesAnEncryptedFileWithBlanksInItsName) {
  Fmsadmin fmsadmin(runner_, clock_, fmsadmin_path_.string());
  const std::string name = "My Sales.fmp12";

  const HostedFileStatus closed = fmsadmin.check_fmp12_status(kAdmin, name);
  EXPECT_EQ(closed.status, "closed");
  // The blank in the name comes back spelled "(space)" in the listing, yet the lookup by the plain
  // name has to match it.
  EXPECT_EQ(closed.file, "My(space)Sales.fmp12");
  EXPECT_EQ(closed.encrypted, "Yes");

  EXPECT_EQ(testing::error_text([&] { fmsadmin.open_fmp12(kAdmin, name, std::nullopt, 1); }),
            "No encryption key specified for module");
  // A wrong key and a missing key are told apart by their messages. Neither attempt may change the
  // file, as the right key must still open it below.
  EXPECT_EQ(testing::error_text([&] { fmsadmin.open_fmp12(kAdmin, name, "wrong", 1); }),
            "Incorrect encryption key");
  EXPECT_TRUE(fmsadmin.open_fmp12(kAdmin, name, "ear-key"));
  EXPECT_EQ(fmsadmin.check_fmp12_status(kAdmin, name).status, "normal");

  EXPECT_TRUE(fmsadmin.close_fmp12(kAdmin, name));
  EXPECT_EQ(fmsadmin.check_fmp12_status(kAdmin, name).status, "closed");

  testing::RecordingActivityLog activity;
  fmsadmin.fmsadmin_remove_file(name, kAdmin, activity);
  EXPECT_EQ(activity.lines().back().details, "Successfully removed My Sales.fmp12");
  // A removed file gives the same message as wrong credentials do in the next test, so callers
  // cannot tell the two causes apart by the text.
  EXPECT_EQ(testing::error_text([&] { fmsadmin.check_fmp12_status(kAdmin, name); }),
            "Error checking status of My Sales.fmp12. Make sure the file exists and the "
            "credentials are correct.");
}

TEST_F(FmsadminSimTest, WrongCredentialsAreRefused) {
  Fmsadmin fmsadmin(runner_, clock_, fmsadmin_path_.string());
  EXPECT_TRUE(fmsadmin.fmsadmin_check_creds(kAdmin));
  EXPECT_FALSE(fmsadmin.fmsadmin_check_creds({"admin", "wrong"}));
  EXPECT_EQ(testing::error_text([&] {
              fmsadmin.check_fmp12_status({"admin", "wrong"}, "My Sales.fmp12");
            }),
            "Error checking status of My Sales.fmp12. Make sure the file exists and the "
            "credentials are correct.");
  // Three calls produce four pauses, so at least one of them runs the tool more than once.
  EXPECT_EQ(clock_.pauses().size(), 4u) << "four runs, each followed by a pause";
}

}  // namespace
}  // namespace quarn::fms
