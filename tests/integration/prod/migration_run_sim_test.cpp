// A migration run for real: the simulator's migration tool and fmsadmin as child
// processes, the supervising thread, the process table of the system. After every outcome
// the production file is back at its place, open, and is the migrated file on success and
// the previous one otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fmp12_file.h"
#include "integration/core/child_process.h"
#include "migration_protocol/migration_status.h"
#include "process/posix_command_runner.h"
#include "process/posix_process_starter.h"
#include "prod/migration_kill.h"
#include "prod/migration_run.h"
#include "prod/post_migration.h"
#include "prod/recovery.h"
#include "prod/state_file.h"
#include "prod/supervision.h"
#include "prod/system_migration_services.h"
#include "prod/tool_command.h"
#include "prod/tool_process.h"
#include "support/deadline.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kPreviousDesign = 1;
constexpr int kMigratedDesign = 2;
const fms::AdminCredentials kAdmin{"admin", "prod-admin-secret"};

class MigrationRunSim : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    for (const char* tool : {"FMDataMigration", "fmsadmin"}) {
      fs::create_symlink(FMS_SIM_BINARY, bin() / tool);
    }
    ::setenv("FMS_SIM_WORLD", world().c_str(), 1);  // read by the tools; no thread runs yet
    control("seed/admin-account", {{"account", "admin"}, {"password", "prod-admin-secret"}});
    control("seed/file", {{"name", "Invoices.fmp12"},
                          {"open", true},
                          {"design_version", kPreviousDesign},
                          {"accounts", {{{"account", "prod"}, {"password", "prod-secret"}}}}});
    payload["prod"]["file"]["path"] = "filelinux:" + databases().string() + "/";
    payload["migration"]["post_script"]["enabled"] = false;
    create_migration_folder(folder, payload, "filelinux:");
    sim::write_fmp12(folder.clone("Invoices.fmp12"),
                     sim::clone_of(sim::new_fmp12(
                         {{"design_version", kMigratedDesign},
                          {"accounts", {{{"account", "dev"}, {"password", "dev-secret"}}}}})));
    ASSERT_TRUE(hosted.close(kAdmin, "Invoices.fmp12", 3, false));
    fs::rename(production(), folder.source_copy("Invoices.fmp12"));  // the move step
  }
  void TearDown() override {
    for (std::thread& thread : threads) thread.join();
    ::unsetenv("FMS_SIM_WORLD");
  }

  fs::path bin() const { return tmp.path() / "fms" / "Database Server" / "bin"; }
  fs::path world() const { return tmp.path() / "world"; }
  fs::path databases() const { return world() / "Data" / "Databases"; }
  fs::path production() const { return databases() / "Invoices.fmp12"; }

  void control(const std::string& call, const Json& body) {
    const auto result = runner.run_command({FMS_SIM_BINARY, "ctl", "--world", world().string(),
                                            "--direct", "post", call, body.dump()});
    ASSERT_EQ(result.exit_status, 0) << result.output;
  }
  Json state() const { return read_info_from_migration_json(folder); }

  // Waits until the status is no longer `from`; the status then.
  std::optional<int> status_after(std::optional<int> from) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kTestDeadline;
    while (MigrationState(state()).run.status == from &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return MigrationState(state()).run.status;
  }

  // The production file is at its place, open, and of the design the outcome says.
  void expect_in_service(int design, const std::string& outcome) {
    ASSERT_TRUE(fs::is_regular_file(production())) << outcome;
    EXPECT_EQ(sim::read_fmp12(production())["design"]["version"], design) << outcome;
    EXPECT_EQ(fmsadmin.check_fmp12_status(kAdmin, "Invoices.fmp12").status, "normal") << outcome;
    EXPECT_FALSE(fs::exists(folder.target("Invoices.fmp12"))) << outcome;
  }

  testing::TempFolder tmp;
  testing::MigrationHome home;
  Settings settings = [this] {
    Settings own = home.settings();
    own.os.filemaker_home = (tmp.path() / "fms").string();
    return own;
  }();
  Json payload = home.payload();
  MigrationFolder folder{settings, testing::kMigrationId, home.files()};
  process::PosixCommandRunner runner;
  SystemClock clock;
  testing::FakeClock fmsadmin_pauses;  // fmsadmin's retries cost no time
  fms::Fmsadmin fmsadmin{runner, fmsadmin_pauses, (bin() / "fmsadmin").string()};
  fms::PrivilegedFiles privileged{runner, settings.sudo_utils_folder()};
  FmsadminHostedFiles hosted{fmsadmin, runner, privileged, fms::backup_settings_for(settings)};
  testing::RenamingFileMoves moves;
  process::PosixProcessStarter starter;
  SystemProcessTable processes{runner};
  testing::FakeHttpClient http;
  testing::FixedResources resources;
  std::vector<std::thread> threads;
  // The services of a worker process whose time is `on`.
  MigrationServices services_on(Clock& on) {
    return {.settings = settings,
            .hosted = hosted,
            .moves = moves,
            .files = home.files(),
            .starter = starter,
            .processes = processes,
            .signal = process::send_signal,
            .http = http,
            .resources = resources,
            .clock = on,
            .times = {.stop_grace = std::chrono::milliseconds(300),
                      .start_report_limit = std::chrono::seconds(10),
                      .kill_wait_limit = std::chrono::seconds(10),
                      .poll = std::chrono::milliseconds(20),
                      .settle = Clock::Duration::zero()},
            .launch = [this](std::function<void()> body) { threads.emplace_back(std::move(body)); },
            .service_uid = ::getuid()};
  }
  MigrationServices services = services_on(clock);
};

TEST_F(MigrationRunSim, SuccessPutsTheMigratedFileInService) {
  const StepReply reply = run_migration(services, folder, payload);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(status_after(migration_protocol::kMigrating), migration_protocol::kSucceeded)
      << state()["migration"]["status_message"];
  expect_in_service(kMigratedDesign, "success");
  EXPECT_EQ(MigrationState(state()).run.tool.exit_code, 0);
  EXPECT_TRUE(fs::exists(folder.source_copy("Invoices.fmp12"))) << "the previous file is kept";
}

TEST_F(MigrationRunSim, ToolFailureReturnsThePreviousFileAndTellsTheLogsEnd) {
  control("faults/migration", {{"behaviour", "fail"},
                               {"exit_code", 3},
                               {"partial_target", true},
                               {"stderr", "FMDataMigration: disk error"}});
  ASSERT_EQ(run_migration(services, folder, payload).status, 200);
  EXPECT_EQ(status_after(migration_protocol::kMigrating), migration_protocol::kUpdateError);
  const std::string message = state()["migration"]["status_message"];
  EXPECT_TRUE(message.starts_with("Migration failed with return code: 3 and message ")) << message;
  EXPECT_NE(message.find("disk error"), std::string::npos) << message;
  EXPECT_EQ(message.find("prod-secret"), std::string::npos) << message;
  expect_in_service(kPreviousDesign, "failure");
}

TEST_F(MigrationRunSim, ATimeLimitOverAToolIgnoringTermEndsItAndReturnsThePreviousFile) {
  control("faults/migration",
          {{"behaviour", "hang"}, {"ignore_term", true}, {"partial_target", true}});
  const process::Command command = migration_tool_command(settings, folder, payload);
  auto active = ActiveLock::try_take(folder);
  ASSERT_TRUE(active);
  // A limit of seconds, which a payload cannot ask for: the tool has its TERM ignored by then.
  threaded_migration(services, folder, command, std::chrono::milliseconds(1500),
                     std::move(*active));
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kMigrationTimeout);
  EXPECT_EQ(state()["migration"]["status_message"], "Migration timed out (1 seconds).");
  EXPECT_EQ(MigrationState(state()).run.tool.exit_code, -SIGKILL) << "TERM was ignored";
  expect_in_service(kPreviousDesign, "time limit");
}

TEST_F(MigrationRunSim, AKillEndsTheToolAndReturnsThePreviousFile) {
  control("faults/migration", {{"behaviour", "hang"}, {"partial_target", true}});
  ASSERT_EQ(run_migration(services, folder, payload).status, 200);
  ASSERT_EQ(MigrationState(state()).run.status, migration_protocol::kMigrating);
  const pid_t tool = static_cast<pid_t>(*MigrationState(state()).run.tool.pid);

  const StepReply reply = kill_migration(services, folder);
  EXPECT_EQ(reply.status, 200) << reply.body;
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kCanceled);
  const auto left = processes.find(tool);
  EXPECT_TRUE(!left || left->ended) << "the tool is gone";
  expect_in_service(kPreviousDesign, "kill");
}

TEST_F(MigrationRunSim, AMigrationWhoseWorkerProcessDiedIsFinishedByTheNextStatusRequest) {
  control("faults/migration", {{"behaviour", "run"}, {"seconds", 1}});
  testing::Pipe started;
  const pid_t worker = testing::start_child([&] {
    started.read_end.reset();
    services.launch = launch_detached;
    const StepReply reply = run_migration(services, folder, payload);
    started.send(reply.status == 200 ? "y" : "n");
    for (;;) ::pause();  // the worker process dies here, its thread with it
    return 0;
  });
  started.write_end.reset();
  ASSERT_EQ(started.receive(), 'y');
  ASSERT_EQ(::kill(worker, SIGKILL), 0);
  testing::wait_for_child(worker, testing::kTestDeadline);
  // The orphaned tool goes on and finishes.
  const auto deadline = std::chrono::steady_clock::now() + testing::kTestDeadline;
  while (!is_stalled_migration_succeeded(folder) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(MigrationState(state()).run.status, migration_protocol::kMigrating);

  // Well within the time limit: once the orphaned tool has exited, nothing is left to
  // wait for, and a status request takes the migration up.
  bool taken_up = false;
  while (!(taken_up = recover_stalled_migration(services, folder)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(taken_up);
  EXPECT_EQ(MigrationState(state()).run.status, migration_protocol::kSucceeded)
      << state()["migration"]["status_message"];
  expect_in_service(kMigratedDesign, "recovery");
}

// The crash points that cross processes: the worker process running a migration for real
// is killed (SIGKILL) at its Nth state write — through the folder's file seam, as a crash
// there would — while its tool, a real process leading its own group, runs on. Then the
// requests a development handler sends next, from another worker: status until the
// migration is taken up, the run again, a kill, a last status. The production file must
// end in service and open, the migrated one after a success and the previous one
// otherwise, and no tool of the migration may still run.
class WorkerKilledAtAWrite : public MigrationRunSim, public ::testing::WithParamInterface<int> {
 protected:
  bool tool_runs() {
    const std::filesystem::path program = migration_tool_program(settings);
    for (const ProcessFacts& facts : processes.scan()) {
      if (is_tool_of(facts, ::getuid(), program, folder, ToolOf::kRun)) return true;
    }
    return false;
  }
  // Final, or never started: nothing a status request would take up.
  bool settled() {
    const RunRecord run = MigrationState(state()).run;
    return !run.status || (!migration_protocol::is_running(*run.status) &&
                           !(run.status == migration_protocol::kCanceled && !run.previous_back));
  }
};

TEST_P(WorkerKilledAtAWrite, TheNextRequestsPutTheProductionFileBackInService) {
  control("faults/migration", {{"behaviour", "run"}, {"seconds", 1}});
  const int point = GetParam();
  const pid_t worker = testing::start_child([&] {
    testing::FaultInjectingFiles files;
    int writes = 0;
    files.set_write_hook([&](const fs::path& file, std::string_view) {
      if (testing::is_state_write(file) && ++writes == point) ::raise(SIGKILL);
    });
    const MigrationFolder dying(settings, testing::kMigrationId, files);
    services.launch = launch_detached;
    run_migration(services, dying, payload);
    const auto deadline = std::chrono::steady_clock::now() + testing::kTestDeadline;
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;  // the run ended before its `point`th write
  });
  const int ended = testing::wait_for_child(worker, testing::kTestDeadline);
  ASSERT_NE(ended, -1) << "the worker hung";
  if (WIFEXITED(ended) && WEXITSTATUS(ended) == 0) {
    GTEST_SKIP() << "a successful run writes its state fewer than " << point << " times";
  }
  ASSERT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL) << ended;
  const auto deadline = std::chrono::steady_clock::now() + testing::kTestDeadline;
  while (!settled() && std::chrono::steady_clock::now() < deadline) {
    try {
      recover_stalled_migration(services, folder);
    } catch (const Error&) {  // a 400; the next request tries again
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run_migration(services, folder, payload);
  status_after(migration_protocol::kMigrating);
  kill_migration(services, folder);
  recover_stalled_migration(services, folder);

  const RunRecord run = MigrationState(state()).run;
  EXPECT_FALSE(tool_runs());
  ASSERT_TRUE(run.status) << "killed at write " << point;
  const std::string outcome = "killed at write " + std::to_string(point) + ", then status " +
                              std::to_string(*run.status) + " \"" +
                              run.status_message.value_or("") + "\"";
  if (migration_protocol::is_finished(*run.status)) {
    expect_in_service(kMigratedDesign, outcome);
  } else {
    expect_in_service(kPreviousDesign, outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWriteOfASuccessfulRun, WorkerKilledAtAWrite, ::testing::Range(1, 9));

}  // namespace
}  // namespace quarn::prod
