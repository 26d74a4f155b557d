// The upload of a migration's file: the names it refuses, a part written to disk as it
// arrives and put in place only when complete, and the states in which it is refused.
#include "prod/migration_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "migration_protocol/migration_status.h"
#include "prod/rehearsal.h"
#include "prod/state_file.h"
#include "support/fake_migration_services.h"
#include "support/production_host.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::ProductionHost;

TEST(UploadNames, RefusalsAndAcceptedNames) {
  const std::set<std::string> allowed = {"log", "json", "fmp12"};
  const std::vector<std::string> reserved = {"migration.log", "invoices_source.fmp12"};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Invoices_clone.fmp12", std::nullopt},
      {"Invoices_clone.FMP12", std::nullopt},
      {"notes.log", std::nullopt},
      {"notes.txt", "File type not allowed"},
      {"fmp12", "File type not allowed"},
      {"", "File type not allowed"},
      {"../Invoices.fmp12", "Path traversal not allowed"},
      {"a..b.fmp12", "Path traversal not allowed"},
      {"sub/Invoices.fmp12", "Path traversal not allowed"},
      {"sub\\Invoices.fmp12", "Path traversal not allowed"},
      {".state.fmp12", "File name not allowed"},
      {"-rf.fmp12", "File name not allowed"},
      {"a\nb.fmp12", "File name not allowed"},
      {"a\x7f.fmp12", "File name not allowed"},
      {"ab\xff\xfe.fmp12", "File name not allowed"},
      {"Caf\xc3\xa9.fmp12", std::nullopt},
      {"migration.log", "File name is reserved for the migration's own files"},
      {"MIGRATION.LOG", "File name is reserved for the migration's own files"},
      {"Invoices_source.fmp12", "File name is reserved for the migration's own files"},
      // Taken for possible copies of a production file, whichever file they name.
      {"Other_source.fmp12", "File name is reserved for the migration's own files"},
      {"Other_TARGET.FMP12", "File name is reserved for the migration's own files"},
      {"Other_sources.fmp12", std::nullopt},
  };
  for (const auto& [name, refusal] : cases) {
    EXPECT_EQ(upload_name_refusal(name, allowed, reserved), refusal) << name;
  }
}

class MigrationUploadTest : public ::testing::Test {
 protected:
  MigrationUploadTest() : folder(host.created()) {}

  // The upload of this request; fails the test when it is refused before the body.
  MigrationUpload begin() {
    auto begun = MigrationUpload::begin(folder, host.settings(), space());
    if (auto* refusal = std::get_if<StepReply>(&begun)) {
      ADD_FAILURE() << refusal->body.dump();
    }
    return std::move(std::get<MigrationUpload>(begun));
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }
  void set_status(int status) {
    change_migration_state(folder, [&](RunRecord& run) { run.status = status; });
  }

  UploadSpace space(std::optional<uint64_t> announced = std::nullopt) {
    return UploadSpace(disk, folder.path(), margin, announced);
  }

  ProductionHost host;
  MigrationFolder folder;
  fs::path clone = folder.clone("Invoices.fmp12");
  testing::FixedResources disk;
  uint64_t margin = 0;
};

TEST_F(MigrationUploadTest, APartArrivesInChunksAndStandsPrivateOnceComplete) {
  MigrationUpload upload = begin();
  // A part with an empty file name is a plain form field. Its text must not reach the disk, which
  // the exact content "first,second" below proves.
  upload.begin_part("note", "");
  upload.write("a text field");
  upload.begin_part("file", "Invoices_clone.fmp12");
  upload.write("first,");
  EXPECT_FALSE(fs::exists(clone));  // nothing under the name before the part is complete
  upload.write("second");

  EXPECT_EQ(upload.finish(), message_reply(200, "File saved."));
  EXPECT_EQ(ProductionHost::content_of(clone), "first,second");
  struct stat info {};
  ASSERT_EQ(::stat(clone.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MigrationUploadTest, ACutOffUploadLeavesTheEarlierFileAndNoPart) {
  std::ofstream(clone) << "earlier clone";
  {
    // The inner block ends the upload's life without a call to finish. The checks have to stand
    // after it, because the temporary file is only required to be gone once the upload is
    // destroyed.
    MigrationUpload upload = begin();
    upload.begin_part("file", "Invoices_clone.fmp12");
    upload.write("half of a new ");
  }  // the body ended before its end: the request unwinds
  EXPECT_EQ(ProductionHost::content_of(clone), "earlier clone");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MigrationUploadTest, OnlyTheFirstFilePartIsSaved) {
  MigrationUpload upload = begin();
  upload.begin_part("file", "Invoices_clone.fmp12");
  upload.write("clone");
  // The second part carries a reserved name on purpose. As a first file part it would be refused
  // with an exception, but after a file part it is skipped, so finish still answers 200 and no log
  // file appears.
  upload.begin_part("file", "migration.log");
  upload.write("forged log");
  EXPECT_EQ(upload.finish().status, 200);
  EXPECT_EQ(ProductionHost::content_of(clone), "clone");
  EXPECT_FALSE(fs::exists(folder.log_file()));
}

TEST_F(MigrationUploadTest, WithoutAFilePart) {
  MigrationUpload upload = begin();
  // Neither a field name nor a file name is given, so the body counts as text and finish has no
  // file to save.
  upload.begin_part("", "");
  upload.write("{}");
  EXPECT_EQ(upload.finish(), message_reply(400, "No file part"));
}

TEST_F(MigrationUploadTest, TheMigrationsOwnFilesAreNeverReplaced) {
  for (const fs::path& own :
       {folder.state_file(), folder.log_file(), rehearsal_record_file(folder),
        folder.source_copy("Invoices.fmp12"), folder.target("Invoices.fmp12")}) {
    SCOPED_TRACE(own.filename().string());
    MigrationUpload upload = begin();
    try {
      upload.begin_part("file", own.filename().string());
      ADD_FAILURE() << "accepted";
    } catch (const UploadRefused& refused) {
      EXPECT_EQ(refused.reply(),
                message_reply(400, "File name is reserved for the migration's own files"));
    }
  }
  EXPECT_EQ(read_info_from_migration_json(folder)["migration"]["id"], testing::kMigrationId);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MigrationUploadTest, RefusedBeforeTheBodyWhileBusy) {
  const std::string migration = "Migration " + folder.id();
  for (const auto& [status, refusal] :
       {std::pair{migration_protocol::kMigrating, migration + " is running"},
        {migration_protocol::kRunningScript, migration + " is running"},
        {migration_protocol::kCanceled, migration + " was canceled"}}) {
    set_status(status);
    auto begun = MigrationUpload::begin(folder, host.settings(), space());
    ASSERT_TRUE(std::holds_alternative<StepReply>(begun)) << status;
    EXPECT_EQ(std::get<StepReply>(begun).status, kConflict);
    EXPECT_TRUE(std::get<StepReply>(begun).body["message"].get<std::string>().starts_with(refusal))
        << std::get<StepReply>(begun).body;
  }
  set_status(migration_protocol::kSucceeded);
  const auto other_step = ActiveLock::try_take(folder);
  auto begun = MigrationUpload::begin(folder, host.settings(), space());
  ASSERT_TRUE(std::holds_alternative<StepReply>(begun));
  EXPECT_EQ(std::get<StepReply>(begun).status, kConflict);
}

// The free-space margin: an announced length is judged before anything is written; any
// body, of unknown length too, is stopped as soon as less than the margin would be left,
// and its partial file goes with the upload.
TEST_F(MigrationUploadTest, AnUploadNeverLeavesLessThanTheMarginFree) {
  constexpr uint64_t kMiB = uint64_t{1024} * 1024;
  margin = 100 * kMiB;
  disk.disk = 150 * kMiB;
  struct Before {
    std::optional<uint64_t> announced;
    uint64_t free;
    bool refused;
  };
  for (const Before& c :
       {Before{50 * kMiB, 150 * kMiB, false}, Before{50 * kMiB + 1, 150 * kMiB, true},
        Before{std::nullopt, 100 * kMiB, false}, Before{std::nullopt, 100 * kMiB - 1, true},
        Before{UINT64_MAX, UINT64_MAX, true}}) {
    disk.disk = c.free;
    auto begun = MigrationUpload::begin(folder, host.settings(), space(c.announced));
    ASSERT_EQ(std::holds_alternative<StepReply>(begun), c.refused) << c.free;
    if (!c.refused) continue;
    const StepReply& refusal = std::get<StepReply>(begun);
    EXPECT_EQ(refusal.status, kInsufficientStorage);
    EXPECT_TRUE(refusal.body["message"].get<std::string>().starts_with(
        "Not enough disk space for the upload: "))
        << refusal.body;
  }
  EXPECT_FALSE(fs::exists(clone));

  // A chunked body: the disk fills while it arrives.
  disk.disk = 120 * kMiB;
  auto begun = MigrationUpload::begin(folder, host.settings(), space());
  ASSERT_TRUE(std::holds_alternative<MigrationUpload>(begun));
  {
    MigrationUpload upload = std::move(std::get<MigrationUpload>(begun));
    upload.begin_part("file", "Invoices_clone.fmp12");
    const std::string chunk(kFreeSpaceRecheckBytes, 'c');
    upload.write(chunk);
    disk.disk = 100 * kMiB + chunk.size() - 1;  // the next chunk would pass the margin
    try {
      upload.write(chunk);
      ADD_FAILURE() << "the margin was passed";
    } catch (const UploadRefused& refused) {
      EXPECT_EQ(refused.reply().status, kInsufficientStorage);
    }
    EXPECT_EQ(leftovers().size(), 1u);  // the partial file, until the upload is dropped
  }
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(clone));

  margin = 0;  // no margin: even a full disk refuses nothing here
  disk.disk = 0;
  EXPECT_TRUE(std::holds_alternative<MigrationUpload>(
      MigrationUpload::begin(folder, host.settings(), space(uint64_t{1} << 40))));
}

// The upload's crash contract: the part is synced before its rename into place and the
// folder after it, so that a power loss at any write or sync of an upload, or just after
// its reply, leaves the clone whole under its name or not there (an earlier clone as it
// was) — never a part of it — and after "File saved." always the whole clone.
TEST_F(MigrationUploadTest, APowerLossLeavesTheWholeCloneUnderItsNameOrNone) {
  struct PowerLoss {};
  const std::string arriving = "first,second";
  for (const std::optional<std::string>& earlier :
       {std::optional<std::string>{}, std::optional<std::string>{"earlier"}}) {
    for (int point = 1;; ++point) {
      fs::remove(clone);
      if (earlier) std::ofstream(clone) << *earlier;
      testing::FaultInjectingFiles files;
      const MigrationFolder seamed(host.settings(), testing::kMigrationId, files);
      int steps = 0;
      const auto step = [&] {
        if (++steps != point) return;
        files.lose_unsynced();
        throw PowerLoss{};
      };
      files.set_write_hook([&](const fs::path&, std::string_view) { step(); });
      files.set_sync_hook([&](const fs::path&) { step(); });
      bool saved = false;
      try {
        auto begun = MigrationUpload::begin(seamed, host.settings(), space());
        MigrationUpload& upload = std::get<MigrationUpload>(begun);
        upload.begin_part("file", "Invoices_clone.fmp12");
        upload.write("first,");
        upload.write("second");
        saved = upload.finish().status == 200;
      } catch (const PowerLoss&) {
      }
      const bool after_the_reply = steps < point;
      if (after_the_reply) files.lose_unsynced();

      const std::string at = (earlier ? "over an earlier clone" : "a first clone") +
                             std::string(", power lost at step ") + std::to_string(point);
      std::error_code error;
      const std::optional<std::string> found =
          fs::exists(clone, error) ? std::optional(ProductionHost::content_of(clone))
                                   : std::nullopt;
      if (saved) {
        EXPECT_EQ(found, arriving) << at << ": \"File saved.\" must survive";
      } else {
        EXPECT_TRUE(found == earlier || found == arriving)
            << at << ": " << found.value_or("(nothing)");
      }
      if (after_the_reply) break;
    }
  }
}

}  // namespace
}  // namespace quarn::prod
