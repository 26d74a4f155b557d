// The rehearsal on a fake clock, a fake tool and a fake online copy: its outcomes, the
// worker's death, the refusals on both sides of a run, and the production file hosted,
// open and unchanged throughout each.
#include "prod/rehearsal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/secret_mask.h"
#include "fms/privileged_files.h"
#include "migration_protocol/migration_status.h"
#include "prod/migration_run.h"
#include "prod/state_file.h"
#include "prod/tool_command.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using migration_protocol::kMigrating;
using std::chrono::seconds;
using testing::FakeProgram;

constexpr std::string_view kLive = "live data";

// One migration created with its clone uploaded and its production file hosted.
struct Scene {
  Scene() {
    world.payload["migration"]["max_duration"] = 1;
    create_migration_folder(world.folder, world.payload, world.home.settings().os.file_type);
    world.home.folder().write(world.home.production_file(), std::string(kLive));
    world.home.folder().write(world.folder.clone("Invoices.fmp12"), "clone");
    world.moves.before_move = [this](const fs::path& from, const fs::path&) {
      moved.push_back(from);
      return false;
    };
    state_before = read_info_from_migration_json(world.folder);
  }

  StepReply rehearse() { return start_rehearsal(world.services, world.folder, world.payload); }
  Json record() { return rehearsal_reply(world.services, world.folder).body["rehearsal"]; }

  // The production file as it was, open, never closed, moved or opened again; the state
  // file as the create step left it; no copy, target or temporary folder left.
  void expect_production_untouched(const std::string& name) {
    EXPECT_EQ(world.production_content(), kLive) << name;
    EXPECT_TRUE(world.hosted.is_open && world.hosted.opened.empty()) << name;
    EXPECT_EQ(world.hosted.forced_closes, 0) << name;
    EXPECT_TRUE(moved.empty()) << name;
    EXPECT_EQ(read_info_from_migration_json(world.folder), state_before) << name;
    expect_no_copy_left(name);
  }
  void expect_no_copy_left(const std::string& name) {
    EXPECT_FALSE(fs::exists(rehearsal_folder(world.folder))) << name;
    EXPECT_FALSE(world.source_left() || world.target_left()) << name;
    for (const fs::path& work : work_folders) EXPECT_FALSE(fs::exists(work)) << name;
  }

  // Remembers the temporary folders of the online copies.
  void watch_work_folders() {
    world.hosted.during_copy = [this](const fs::path& work) { work_folders.push_back(work); };
  }

  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  testing::MigrationWorld world;
  Json state_before;
  std::vector<fs::path> moved;
  std::vector<fs::path> work_folders;
};

// The tool's log as the fake tool leaves it at its start.
FakeProgram writing_log(FakeProgram program, const fs::path& log, std::string text) {
  program.on_start = [log, text = std::move(text)](pid_t) { std::ofstream(log) << text; };
  return program;
}

TEST(Rehearsal, OutcomesWithTheProductionFileOpenAndUnchanged) {
  const std::string output =
      "Begin\nTable \"Main\": 3 records migrated\nWARNING: field \"Notes\" not migrated\n"
      "  error: value list prod-secret lost\n== Summary ==\nRecords not migrated: 0\n\n"
      "End: done\n";
  const std::string masked_error = "  error: value list " + std::string(kMask) + " lost";
  const std::vector<std::string> all_lines = {"WARNING: field \"Notes\" not migrated", masked_error,
                                              "== Summary ==", "Records not migrated: 0",
                                              "End: done"};
  struct Case {
    std::string name;
    std::optional<std::string> copy_failure;
    FakeProgram program;
    std::string state;
    double tool_seconds;
    double predicted;
    std::vector<std::string> summary;
    std::string error_start;  // empty: null
  };
  const FakeProgram forever;
  const std::vector<Case> cases = {
      {"success", std::nullopt, forever.ending_after(seconds(12), 0), "succeeded", 12, 16.7,
       all_lines, ""},
      {"tool failure", std::nullopt, forever.ending_after(seconds(3), 4), "failed", 3, 7.7,
       all_lines, "Migration failed with return code: 4 and message Begin | Table"},
      {"time limit", std::nullopt, forever, "failed", 60, 64.7, all_lines,
       "Rehearsal timed out (60 seconds)."},
      {"online copy fails",
       "backup refused for prod-admin-secret",
       forever,
       "failed",
       0,
       0,
       {},
       "backup refused for " + std::string(kMask)},
  };
  for (const Case& c : cases) {
    Scene s;
    const fs::path log = rehearsal_folder(s.world.folder) / "rehearsal.log";
    s.watch_work_folders();
    s.world.hosted.copy_failure = c.copy_failure;
    s.world.starter.script_any(writing_log(c.program, log, output));
    EXPECT_EQ(s.rehearse(), message_reply(200, "Rehearsal started.")) << c.name;
    const Json got = s.record();
    EXPECT_EQ(got["state"], c.state) << c.name;
    EXPECT_DOUBLE_EQ(got["tool_seconds"].get<double>(), c.tool_seconds) << c.name;
    EXPECT_DOUBLE_EQ(got["predicted_out_of_service_seconds"].get<double>(), c.predicted) << c.name;
    EXPECT_EQ(got["summary"], Json(c.summary)) << c.name;
    if (c.error_start.empty()) {
      EXPECT_TRUE(got["error"].is_null()) << c.name << ": " << got;
    } else {
      EXPECT_TRUE(got["error"].get<std::string>().starts_with(c.error_start)) << c.name << got;
    }
    EXPECT_EQ(got.dump().find("secret"), std::string::npos) << c.name << ": " << got;
    EXPECT_TRUE(got["started_at"].is_number_integer()) << c.name;
    s.expect_production_untouched(c.name);
  }
}

TEST(Rehearsal, TheToolMigratesTheCopyAndTheCloneAsTheRunWouldWithItsOptions) {
  Scene s;
  testing::MigrationWorld& world = s.world;
  world.starter.script_any(FakeProgram{}.ending_after(seconds(1), 0));
  ASSERT_EQ(s.rehearse().status, 200);
  ASSERT_EQ(world.starter.starts().size(), 1U);
  const process::Command rehearsed = world.starter.starts().front().command;
  process::Command run = migration_tool_command(world.home.settings(), world.folder, world.payload);
  const fs::path own = rehearsal_folder(world.folder);
  // Only the source and the target differ: the copy and a scratch target of its own.
  for (const auto& [flag, file] : {std::pair{"-src_path", own / "Invoices_source.fmp12"},
                                   {"-target_path", own / "Invoices_target.fmp12"}}) {
    const auto at = std::ranges::find(run, flag);
    ASSERT_NE(at, run.end());
    *std::next(at) = file.string();
  }
  EXPECT_EQ(rehearsed, run);
  EXPECT_TRUE(fs::exists(world.folder.clone("Invoices.fmp12")));  // kept for the run
  EXPECT_EQ(world.hosted.online_copies, 1);
}

// What a dead worker leaves: the record "running", and the copy, the tool or the copy's
// temporary folder; the next read ends it.
TEST(Rehearsal, AWorkerThatDiesMidRehearsalIsEndedByTheNextReadOrRehearsal) {
  struct Case {
    std::string name;
    bool dies_during_copy;
    bool rehearsed_again;  // else the record is read
  };
  const std::vector<Case> cases = {{"while the tool runs", false, false},
                                   {"during the copy", true, false},
                                   {"while the tool runs, a new rehearsal asked", false, true}};
  for (const Case& c : cases) {
    Scene s;
    testing::MigrationWorld& world = s.world;
    std::vector<fs::path>& work_folders = s.work_folders;
    s.watch_work_folders();
    FakeProgram tool;
    tool.on_start = [&world](pid_t pid) {
      const process::Command command = world.starter.starts().back().command;
      world.processes.processes[pid] = {
          .pid = pid, .uid = world.services.service_uid, .start_time = 77, .arguments = command};
      throw testing::ProcessDied{};
    };
    world.starter.script_any(tool);
    if (c.dies_during_copy) {
      world.hosted.during_copy = [&work_folders](const fs::path& work) {
        work_folders.push_back(work);
        throw testing::ProcessDied{};
      };
    }
    EXPECT_THROW(s.rehearse(), testing::ProcessDied) << c.name;
    ASSERT_TRUE(rehearsal_runs(world.folder)) << c.name;
    EXPECT_TRUE(fs::exists(c.dies_during_copy
                               ? work_folders.front()
                               : rehearsal_folder(world.folder) / "Invoices_source.fmp12"))
        << c.name;

    if (c.rehearsed_again) {
      world.starter.script_any(FakeProgram{}.ending_after(seconds(1), 0));
      EXPECT_EQ(s.rehearse().status, 200) << c.name;
      EXPECT_EQ(s.record()["state"], "succeeded") << c.name;
    } else {
      const Json got = s.record();
      EXPECT_EQ(got["state"], "failed") << c.name;
      EXPECT_TRUE(got["error"].get<std::string>().starts_with(
          "The rehearsal's worker process ended before the rehearsal"))
          << c.name;
    }
    const std::vector<std::pair<pid_t, int>> killed =
        c.dies_during_copy ? std::vector<std::pair<pid_t, int>>{}
                           : std::vector<std::pair<pid_t, int>>{{-1001, SIGKILL}};
    EXPECT_EQ(world.processes.signals, killed) << c.name;
    s.expect_production_untouched(c.name);
  }
}

// The record is a file in the migration's folder: a work folder it names that the handler
// did not make (another migration's folder with the only copy of a production file, or a
// link named as a temporary folder) is left when the dead rehearsal is ended.
TEST(Rehearsal, AnAbandonedRehearsalRemovesOnlyATemporaryFolderOfTheHandlers) {
  const fs::path made = fms::make_temp_dir();
  const fs::path link_named_as_made = fms::make_temp_dir();
  fs::remove(link_named_as_made);
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& other)> work_folder;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"another migration's folder", [](const fs::path& other) { return other; }, false},
      {"a link named as a temporary folder",
       [&](const fs::path& other) {
         fs::create_directory_symlink(other, link_named_as_made);
         return fs::path(link_named_as_made);
       },
       false},
      {"a temporary folder of the handler's", [&](const fs::path&) { return fs::path(made); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const fs::path other = migrations_folder(s.world.home.settings()) /
                           "0c8f5a52-8f1e-4b7b-9a52-6e8e2f0d3a11" / "Invoices_source.fmp12";
    s.world.home.folder().write(other, std::string(kLive));
    s.world.home.folder().write(made / "copy.fmp12", "the rehearsal's copy");
    const fs::path work = c.work_folder(other.parent_path());
    s.world.home.folder().write(
        rehearsal_record_file(s.world.folder),
        Json{{"state", "running"}, {"copy_work_folder", work.string()}}.dump());
    EXPECT_EQ(s.record()["state"], "failed");
    EXPECT_EQ(testing::TempFolder::read(other), kLive);
    EXPECT_EQ(fs::exists(fs::symlink_status(work)), !c.removed);
    fs::remove(link_named_as_made);
  }
  fs::remove_all(made);
}

TEST(Rehearsal, ARunIsRefusedWhileARehearsalHoldsTheMigrationAndTheReverse) {
  Scene s;
  testing::MigrationWorld& world = s.world;
  std::function<void()> thread;
  world.services.launch = [&thread](std::function<void()> body) { thread = std::move(body); };
  world.starter.script_any(FakeProgram{}.ending_after(seconds(2), 0));
  ASSERT_EQ(s.rehearse().status, 200);
  world.move_source();  // as if the file had been moved meanwhile: the run would start
  const StepReply run = run_migration(world.services, world.folder, world.payload);
  EXPECT_EQ(run.status, 409);
  EXPECT_TRUE(run.body["message"].get<std::string>().ends_with(
      "is being rehearsed; run it once the rehearsal has ended."))
      << run.body;
  EXPECT_TRUE(world.starter.starts().empty());
  EXPECT_EQ(s.rehearse().status, 409);  // a second rehearsal beside the first
  thread();
  EXPECT_EQ(s.record()["state"], "succeeded");
  EXPECT_FALSE(read_migration_state(world.folder).run.status);

  // The reverse: a run's thread, or any other holder, has the migration.
  {
    const auto held = ActiveLock::try_take(world.folder);
    EXPECT_EQ(s.rehearse().status, 409);
  }
  update_migration_status(world.folder, LeavingFrom::before_run_or({}), kMigrating, "running");
  EXPECT_EQ(s.rehearse().status, 409);
  EXPECT_EQ(world.starter.starts().size(), 1U);
}

TEST(Rehearsal, WhatIsMissingBeforeTheStartIsRefusedWithoutARecord) {
  struct Case {
    std::string name;
    std::function<void(testing::MigrationWorld&)> arrange;
    int status;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"no clone", [](auto& w) { fs::remove(w.folder.clone("Invoices.fmp12")); }, 400,
       "The clone has not been uploaded to migration "},
      {"no production file", [](auto& w) { fs::remove(w.home.production_file()); }, 400,
       "The production file is not at "},
      // The real run's steps have begun: what stands at the production path may be the
      // migrated file, and the previous one waits in the folder.
      {"a source copy in the folder",
       [](auto& w) { std::ofstream(w.folder.source_copy("Invoices.fmp12")) << "live data"; }, 409,
       "Migration " + std::string(testing::kMigrationId) + " has moved the production file"},
      {"other files", [](auto& w) { w.payload["dev"]["file"]["name"] = "Other.fmp12"; }, 400,
       "The run names another dev.file.name"},
      {"a refused body", [](auto& w) { w.payload["prod"]["file"].erase("password"); }, 400,
       "The migration payload has no member prod.file.password"},
      {"memory", [](auto& w) { w.resources.memory = 1; }, 500, std::string(kNotEnoughMemory)},
      // Room for the target (1.2 times the file) but not for the copy beside it.
      {"disk for the copy", [](auto& w) { w.resources.disk = 2 * kLive.size(); }, 500,
       std::string(kNotEnoughDisk)},
  };
  for (const Case& c : cases) {
    Scene s;
    testing::MigrationWorld& world = s.world;
    c.arrange(world);
    const StepReply reply = s.rehearse();
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_TRUE(reply.body["message"].get<std::string>().starts_with(c.message_start))
        << c.name << ": " << reply.body;
    EXPECT_EQ(rehearsal_reply(world.services, world.folder),
              message_reply(404, "No rehearsal for this migration"))
        << c.name;
    EXPECT_EQ(world.hosted.online_copies, 0) << c.name;
  }
}

TEST(RehearsalSummary, LinesFromTheSummaryOnAndTheMarkedOnesBefore) {
  testing::TempFolder folder;
  const fs::path log = folder.path() / "log";
  EXPECT_TRUE(summary_lines(log, {}).empty());  // no log
  std::ofstream(log) << "Begin\r\nWarnings: 2 pw1\r\nno errors here\r\n== Summary ==\r\nA pw1\r\n";
  EXPECT_EQ(summary_lines(log, {"pw1"}),
            (std::vector<std::string>{"Warnings: 2 " + std::string(kMask),
                                      "== Summary ==", "A " + std::string(kMask)}));
}

}  // namespace
}  // namespace quarn::prod
