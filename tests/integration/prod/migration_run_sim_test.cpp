// A migration run for real: the simulator's migration tool and fmsadmin as child
// processes, the supervising thread, the process table of the system. After every outcome
// the production file is back at its place, open, and is the migrated file on success and
// the previous one otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <utility>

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

// Before each test the fixture builds a simulator world in which the production file, of design 1,
// is already closed and moved aside and a clone of design 2 is ready to be migrated. A test may
// then set a fault with control, starts the run, and follows it through the migration's state
// file, which the supervising thread updates meanwhile. Once the outcome is written,
// expect_in_service looks at the file on disk and asks fmsadmin about it; the design number tells
// which of the two files came back. Threads launched by the run use the fixture's members, so they
// are joined before those are destroyed.
constexpr int kPreviousDesign = 1;
constexpr int kMigratedDesign = 2;
// SetUp seeds the simulator with this same pair; the two must stay equal.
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
    payload["migration"]["post_script"]["enabled"] = runs_the_script;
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
    // A failed ASSERT returns from this helper only; the calling test goes on.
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
    // Returns at once when the file is missing, so that the read below has a file to work on.
    ASSERT_TRUE(fs::is_regular_file(production())) << outcome;
    EXPECT_EQ(sim::read_fmp12(production())["design"]["version"], design) << outcome;
    EXPECT_EQ(fmsadmin.check_fmp12_status(kAdmin, "Invoices.fmp12").status, "normal") << outcome;
    EXPECT_FALSE(fs::exists(folder.target("Invoices.fmp12"))) << outcome;
  }

  bool runs_the_script = false;  // the payload's post-migration script, with its revert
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

// The crash points that cross processes. A worker process working for real — the
// simulator's tool and fmsadmin as processes of their own — is killed (SIGKILL) at its Nth
// state write, through the folder's file seam as a crash there would, or just before or
// after its Nth move of a file, through the moves it is given; a tool it started runs on
// as a process of its own. Flows: a success; the tool failing (the previous file
// returned); the post-migration script failing with its revert; a kill before the run
// (the file moved into the folder); a kill while the tool runs, its worker killed while
// the run's worker lives on (whose thread then returns the file), and once the run's
// worker has died too (the kill does everything). Then the
// requests a development handler sends next, from another worker: a status request, a kill
// in the kill flows, status requests until the migration is taken up, the run again, a
// kill, a last status request. Afterwards the production path holds the previous or the
// migrated file, open, and the status names which (a success only with the migrated one),
// or the status says where the file's copy is; no tool ever ran beside another or still
// runs; the previous file still exists. The first cell past a flow's last point is its
// run without a fault, which must end without the worker's death: a new write or move of
// the flow then shows as a cell to add.
enum class Flow {
  kSuccess,
  kToolFails,
  kScriptFailsAndReverts,
  kKillBeforeTheRun,           // the file moved into the folder, then a kill instead of the run
  kKillWhileToolRuns,          // the kill's worker dies; the run's worker lives on
  kKillAfterTheRunsWorkerDied  // the run's worker died while its tool runs; then a kill
};
enum class Crash { kAtWrite, kBeforeMove, kAfterMove };

struct CrashCell {
  Flow flow;
  Crash crash;
  int point;  // 1 counts the first write or move
  bool past_the_last;
};

bool is_kill_flow(Flow flow) {
  return flow == Flow::kKillBeforeTheRun || flow == Flow::kKillWhileToolRuns ||
         flow == Flow::kKillAfterTheRunsWorkerDied;
}

std::string cell_name(const ::testing::TestParamInfo<CrashCell>& info) {
  static const char* const flows[] = {
      "Success",          "ToolFails",         "ScriptFailsAndReverts",
      "KillBeforeTheRun", "KillWhileToolRuns", "KillAfterTheRunsWorkerDied"};
  static const char* const crashes[] = {"AtWrite", "BeforeMove", "AfterMove"};
  const CrashCell& cell = info.param;
  return std::string(flows[static_cast<int>(cell.flow)]) + "_" +
         crashes[static_cast<int>(cell.crash)] + std::to_string(cell.point) +
         (cell.past_the_last ? "_NoFault" : "");
}

class WorkerKilled : public MigrationRunSim, public ::testing::WithParamInterface<CrashCell> {
 protected:
  void SetUp() override {
    runs_the_script = GetParam().flow == Flow::kScriptFailsAndReverts;
    MigrationRunSim::SetUp();
    switch (GetParam().flow) {
      case Flow::kSuccess:
        control("faults/migration", {{"behaviour", "run"}, {"seconds", 1}});
        break;
      case Flow::kToolFails:
        control("faults/migration",
                {{"behaviour", "fail"}, {"exit_code", 3}, {"partial_target", true}});
        break;
      case Flow::kScriptFailsAndReverts:  // the script answers "0"
        http.set_responder([](const http::HttpRequest&) {
          return http::HttpResponse{200,
                                    R"({"scriptResult": {"code": 0, "resultParameter": "0"}})"};
        });
        break;
      case Flow::kKillBeforeTheRun:  // no tool runs
        break;
      case Flow::kKillWhileToolRuns:
      case Flow::kKillAfterTheRunsWorkerDied:
        control("faults/migration", {{"behaviour", "hang"}, {"partial_target", true}});
        break;
    }
  }
  void TearDown() override {
    if (run_worker_ > 0) {
      ::kill(run_worker_, SIGKILL);
      testing::wait_for_child(run_worker_, testing::kTestDeadline);
    }
    MigrationRunSim::TearDown();
  }

  int tools_running() {
    const std::filesystem::path program = migration_tool_program(settings);
    int tools = 0;
    for (const ProcessFacts& facts : processes.scan()) {
      tools += is_tool_of(facts, ::getuid(), program, folder, ToolOf::kRun) ? 1 : 0;
    }
    most_tools_ = std::max(most_tools_, tools);
    return tools;
  }
  // Final, or never started: nothing a status request would take up.
  bool settled() {
    const RunRecord run = MigrationState(state()).run;
    return !run.status || (!migration_protocol::is_running(*run.status) &&
                           !(run.status == migration_protocol::kCanceled && !run.previous_back));
  }
  void wait_until_settled() {
    const auto deadline = std::chrono::steady_clock::now() + testing::kTestDeadline;
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The kill flows' run: a worker process whose thread supervises a tool that runs until it
  // is killed; it lives on, or dies once the tool's record is written.
  void start_the_run(bool dies) {
    run_worker_ = testing::start_child([&] {
      services.launch = launch_detached;
      run_migration(services, folder, payload);
      for (;;) ::pause();
      return 0;
    });
    const auto deadline = std::chrono::steady_clock::now() + testing::kTestDeadline;
    const auto running = [this] {
      const RunRecord run = MigrationState(state()).run;
      return run.tool.pid && run.status == migration_protocol::kMigrating;
    };
    while (!running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(MigrationState(state()).run.status, migration_protocol::kMigrating);
    if (!dies) return;
    const pid_t run = std::exchange(run_worker_, 0);
    ::kill(run, SIGKILL);
    testing::wait_for_child(run, testing::kTestDeadline);
  }

  // The worker that meets the fault: it runs the migration (or, in the kill flows, sends
  // the kill) through a folder and moves that kill it at the cell's point. Its wait status.
  int run_the_dying_worker() {
    const CrashCell cell = GetParam();
    // Made here, not in the worker: the copies it keeps aside are then in a folder this
    // process removes, whereas a killed worker removes nothing.
    testing::FaultInjectingFiles files;
    const pid_t worker = testing::start_child([&] {
      std::atomic<int> writes = 0;
      std::atomic<int> moved = 0;
      files.set_write_hook([&](const fs::path& file, std::string_view) {
        if (testing::is_state_write(file) && ++writes == cell.point &&
            cell.crash == Crash::kAtWrite) {
          ::raise(SIGKILL);
        }
      });
      moves.before_move = [&](const fs::path&, const fs::path&) {
        if (++moved == cell.point && cell.crash == Crash::kBeforeMove) ::raise(SIGKILL);
        return true;
      };
      moves.after_move = [&](const fs::path&, const fs::path&) {
        if (moved == cell.point && cell.crash == Crash::kAfterMove) ::raise(SIGKILL);
      };
      const MigrationFolder dying(settings, testing::kMigrationId, files);
      services.launch = launch_detached;
      if (is_kill_flow(cell.flow)) {
        kill_migration(services, dying);
      } else {
        run_migration(services, dying, payload);
      }
      wait_until_settled();
      return 0;  // the worker's work ended before its `point`th write or move
    });
    return testing::wait_for_child(worker, testing::kTestDeadline);
  }

  // A status request; one that fails answers 400, and the next one tries again.
  void status_request() {
    try {
      recover_stalled_migration(services, folder);
    } catch (const Error&) {
    }
    tools_running();
  }

  // What a development handler sends after the worker's end.
  void send_the_next_requests() {
    status_request();
    if (is_kill_flow(GetParam().flow)) kill_migration(services, folder);
    const auto deadline = std::chrono::steady_clock::now() + testing::kTestDeadline;
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
      status_request();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run_migration(services, folder, payload);
    tools_running();
    status_after(migration_protocol::kMigrating);
    kill_migration(services, folder);
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    status_request();
  }

  // The file at `file` holds the design `design`.
  static bool holds(const fs::path& file, int design) {
    return fs::is_regular_file(file) && sim::read_fmp12(file)["design"]["version"] == design;
  }

  // Empty when the invariant holds, else what breaks it.
  std::string broken() {
    const fs::path copy = folder.source_copy("Invoices.fmp12");
    if (tools_running() != 0) return "a tool still runs";
    if (most_tools_ > 1) return "two tools at once";
    if (!holds(production(), kPreviousDesign) && !holds(copy, kPreviousDesign)) {
      return "the previous file is lost";
    }
    const RunRecord run = MigrationState(state()).run;
    if (!run.status || migration_protocol::is_running(*run.status)) {
      return "no final status";
    }
    return status_untrue(run);
  }
  // A success only with the migrated file open in place; otherwise the previous file open
  // in place, or the status saying where its copy is.
  std::string status_untrue(const RunRecord& run) {
    const fs::path copy = folder.source_copy("Invoices.fmp12");
    const bool open = fs::is_regular_file(production()) &&
                      fmsadmin.check_fmp12_status(kAdmin, "Invoices.fmp12").status == "normal";
    if (migration_protocol::is_finished(*run.status)) {
      return open && holds(production(), kMigratedDesign)
                 ? ""
                 : "a success without the migrated file open";
    }
    if (open) return holds(production(), kPreviousDesign) ? "" : "the status names the wrong file";
    const bool says_where =
        run.status_message.value_or("").find("is kept at " + copy.string()) != std::string::npos;
    return says_where && holds(copy, kPreviousDesign)
               ? ""
               : "out of service without the status saying where";
  }

 private:
  pid_t run_worker_ = 0;
  int most_tools_ = 0;
};

TEST_P(WorkerKilled, TheNextRequestsLeaveTheProductionFileInServiceOrSayWhereItIs) {
  const CrashCell cell = GetParam();
  if (cell.flow == Flow::kKillWhileToolRuns || cell.flow == Flow::kKillAfterTheRunsWorkerDied) {
    start_the_run(cell.flow == Flow::kKillAfterTheRunsWorkerDied);
    if (HasFatalFailure()) return;
  }
  const int ended = run_the_dying_worker();
  ASSERT_NE(ended, -1) << "the worker hung";
  if (cell.past_the_last) {
    ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
        << "the flow has a point past the cells' range: widen it; " << ended;
  } else {
    ASSERT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL)
        << "the flow has fewer points than the cells' range; " << ended;
  }
  send_the_next_requests();
  const RunRecord run = MigrationState(state()).run;
  EXPECT_EQ(broken(), "") << cell_name({cell, 0}) << ", then status " << run.status.value_or(0)
                          << " \"" << run.status_message.value_or("") << "\"";
}

// Each flow's writes and moves, and the first point past them.
std::vector<CrashCell> every_point() {
  struct Points {
    Flow flow;
    int writes;
    int moves;
  };
  const Points flows[] = {{Flow::kSuccess, 8, 1},
                          {Flow::kToolFails, 9, 1},
                          {Flow::kScriptFailsAndReverts, 12, 2},
                          {Flow::kKillBeforeTheRun, 4, 1},
                          {Flow::kKillWhileToolRuns, 3, 0},
                          {Flow::kKillAfterTheRunsWorkerDied, 4, 1}};
  std::vector<CrashCell> cells;
  for (const Points& points : flows) {
    for (const Crash crash : {Crash::kAtWrite, Crash::kBeforeMove, Crash::kAfterMove}) {
      const int last = crash == Crash::kAtWrite ? points.writes : points.moves;
      for (int point = 1; point <= last; ++point)
        cells.push_back({points.flow, crash, point, false});
    }
    cells.push_back({points.flow, Crash::kAtWrite, points.writes + 1, true});
  }
  return cells;
}

INSTANTIATE_TEST_SUITE_P(EveryWriteAndMove, WorkerKilled, ::testing::ValuesIn(every_point()),
                         cell_name);

}  // namespace
}  // namespace quarn::prod
