// The crash-point matrix at unit level. Each flow (a success, an upload of the clone and a
// success, a failing tool, a failing script with its revert, a migrated file that will not
// open, a kill before the run, a kill from another worker while the tool runs, an
// administrator's move-target step) is driven once to count where it persists something
// (each write and each sync through the file seam) and where it moves a file, in every
// request; then once per point and fault — the write failing as a full disk (ENOSPC)
// fails it, the worker killed just before the write or around the move, a power loss at a
// sync (the seam drops what was not synced, support/fault_injecting_files.h; every process
// goes with it, the server comes back with the file closed), a sync failing with EIO, the
// move failing — followed by the requests a development handler sends next (status until
// the migration is taken up, the run again, kill, status). Afterwards the production file
// must be in service with a status naming which file it is, or the status must say
// plainly that it is out of service and where its copy is (and what it says of the file
// must be so); never a success status unless the migrated file is open in place; never two
// tools at once, nor a tool left running; the previous file never lost; the clone whole
// under its name or not there.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "migration_protocol/migration_status.h"
#include "prod/migration_create.h"
#include "prod/migration_kill.h"
#include "prod/migration_run.h"
#include "prod/migration_upload.h"
#include "prod/migration_worker.h"
#include "prod/recovery.h"
#include "prod/state_file.h"
#include "prod/tool_command.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;
namespace fs = std::filesystem;

enum class Flow {
  kSuccess,
  kUploadThenSuccess,  // the clone uploaded through the file seam before the run
  kToolFails,
  kScriptFailsAndReverts,
  kMigratedFileWillNotOpen,
  kKilledBeforeRun,      // the file moved into the folder, then a kill instead of the run
  kKilledWhileToolRuns,  // a kill from another worker while the thread waits for the tool
  kMoveTargetStep        // an administrator's move-target step puts a migrated file in place
};
enum class Fault {
  kDiskFull,         // the write fails as ENOSPC fails it
  kDiesBeforeWrite,  // the worker is killed (SIGKILL) just before the write
  kPowerLoss,        // as a sync is asked for: what was not synced is gone, every process
                     // too, the server comes back with the file closed
  kSyncFails,        // the sync answers EIO
  kMoveFails,
  kDiesBeforeMove,
  kDiesAfterMove
};

const char* name_of(Flow flow) {
  switch (flow) {
    case Flow::kSuccess:
      return "success";
    case Flow::kUploadThenSuccess:
      return "upload, success";
    case Flow::kToolFails:
      return "tool fails";
    case Flow::kScriptFailsAndReverts:
      return "script fails, revert";
    case Flow::kMigratedFileWillNotOpen:
      return "migrated file will not open";
    case Flow::kKilledBeforeRun:
      return "killed before the run";
    case Flow::kKilledWhileToolRuns:
      return "killed while the tool runs";
    case Flow::kMoveTargetStep:
      return "move-target step";
  }
  return "";
}

const char* name_of(Fault fault) {
  switch (fault) {
    case Fault::kDiskFull:
      return "disk full";
    case Fault::kDiesBeforeWrite:
      return "dies before write";
    case Fault::kPowerLoss:
      return "power loss";
    case Fault::kSyncFails:
      return "sync fails";
    case Fault::kMoveFails:
      return "move fails";
    case Fault::kDiesBeforeMove:
      return "dies before move";
    case Fault::kDiesAfterMove:
      return "dies after move";
  }
  return "";
}

bool on_writes(Fault fault) {
  return fault == Fault::kDiskFull || fault == Fault::kDiesBeforeWrite;
}
bool on_syncs(Fault fault) { return fault == Fault::kPowerLoss || fault == Fault::kSyncFails; }

// One run of a flow with at most one fault at the `point`th write, sync or move (1 counts
// the first) of any request; counts the points it passed.
class Cell {
 public:
  Cell(Flow flow, std::optional<Fault> fault, int point)
      : flow_(flow), succeeds_(flow != Flow::kToolFails), fault_(fault), point_(point) {
    w_.payload["migration"]["max_duration"] = 1;
    w_.payload["migration"]["post_script"]["enabled"] = flow == Flow::kScriptFailsAndReverts;
    w_.payload["migration"]["post_script"]["revert_on_failure"] = true;
    create_migration_folder(w_.folder, w_.payload, w_.home.settings().os.file_type);
    w_.move_source();
    w_.write_target();
    if (flow == Flow::kMigratedFileWillNotOpen) w_.hosted.will_not_open = {"migrated data"};
    w_.http.set_responder([](const http::HttpRequest&) {
      return http::HttpResponse{200, R"({"scriptResult": {"code": 0, "resultParameter": "0"}})"};
    });
    const process::Command command =
        migration_tool_command(w_.home.settings(), w_.folder, w_.payload);
    testing::FakeProgram tool;
    tool.on_start = [this, command](pid_t pid) { tool_started(pid, command); };
    // A killed tool is gone before its time limit; the fake program cannot be signalled
    // from the kill's worker, so it ends as killed a little later.
    w_.starter.script(command,
                      flow == Flow::kKilledWhileToolRuns
                          ? tool.ending_after(seconds(20), -SIGKILL)
                          : tool.ending_after(seconds(5), flow == Flow::kToolFails ? 3 : 0));
    w_.files.set_write_hook(
        [this](const fs::path& file, std::string_view content) { on_write(file, content); });
    w_.files.set_sync_hook([this](const fs::path& what) { on_sync(what); });
    w_.moves.before_move = [this](const fs::path&, const fs::path&) { return on_move(); };
    w_.moves.after_move = [this](const fs::path&, const fs::path&) { after_move(); };
  }
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  // What the development side sends: the run (or a kill instead), status requests until
  // the migration is no longer taken up (after the stall time), the run again, a kill, a
  // last status request. A worker that dies answers nothing; the next request finds a
  // new one.
  void drive() {
    if (flow_ == Flow::kUploadThenSuccess) request([&] { upload_clone(); });
    if (flow_ == Flow::kKilledBeforeRun) {
      request([&] { kill_migration(w_.services, w_.folder); });
    } else if (flow_ == Flow::kMoveTargetStep) {
      request([&] { MigrationWorker(w_.services, w_.folder).move_target(); });
    } else {
      request([&] { run_migration(w_.services, w_.folder, w_.payload); });
    }
    w_.clock.advance(std::chrono::minutes(1) + seconds(121));
    for (int status = 0; status < 3; ++status) {
      request([&] { recover_stalled_migration(w_.services, w_.folder); });
    }
    request([&] { run_migration(w_.services, w_.folder, w_.payload); });
    request([&] { kill_migration(w_.services, w_.folder); });
    request([&] { recover_stalled_migration(w_.services, w_.folder); });
  }

  int writes() const { return writes_; }
  int syncs() const { return syncs_; }
  int moves() const { return moves_; }
  bool clone_saved() const { return clone_content() == kClone; }

  // Empty when the invariant holds, else what breaks it.
  std::string broken() const {
    const Json state = read_info_from_migration_json(w_.folder);
    const int status = MigrationState(state).run.status.value_or(0);
    const std::string message = state["migration"].value("status_message", "");
    const std::string production = w_.production_content();
    const bool open_in_place =
        w_.hosted.is_open && !w_.hosted.opened.empty() && w_.hosted.opened.back() == production;
    const bool previous_kept =
        production == "previous data" ||
        (w_.source_left() && testing::TempFolder::read(source_copy()) == "previous data");
    std::string what = "status " + std::to_string(status) + " \"" + message + "\", production " +
                       production + (open_in_place ? " open" : " closed");
    if (!previous_kept) return "the previous file is lost; " + what;
    if (const std::string clone = clone_content(); clone != "(nothing)" && clone != kClone)
      return "a part of the clone stands under its name: \"" + clone + "\"; " + what;
    if (two_tools_) return "a second tool started beside the first; " + what;
    if (tool_alive()) return "a tool still runs at the end; " + what;
    if (migration_protocol::is_running(status))
      return "still running after the stall time; " + what;
    if (migration_protocol::is_finished(status)) {
      return production == "migrated data" && open_in_place
                 ? ""
                 : "a success without the migrated file open; " + what;
    }
    return broken_unless_said(state, production, open_in_place, what);
  }

 private:
  // Outside a success: the previous file in service, or the status saying where the file
  // is — and what it says of the file must be so.
  std::string broken_unless_said(const Json& state, const std::string& production,
                                 bool open_in_place, const std::string& what) const {
    const int status = MigrationState(state).run.status.value_or(0);
    const std::string message = state["migration"].value("status_message", "");
    const bool previous_in_service = production == "previous data" && open_in_place;
    const bool copy_waits =
        w_.source_left() && testing::TempFolder::read(source_copy()) == "previous data";
    const std::vector<std::pair<const char*, bool>> claims = {
        {"is kept at", copy_waits},
        {"could not be opened", production == "previous data" && !open_in_place},
        {"being returned", status == migration_protocol::kCanceled && !previous_in_service},
        {"holds the migrated file", production == "migrated data" && !copy_waits},
    };
    for (const auto& [says, true_now] : claims) {
      if (message.find(says) == std::string::npos) continue;
      return true_now ? "" : std::string("the status says \"") + says + "\", untrue; " + what;
    }
    if (previous_in_service) return "";
    if (status == 0 && w_.source_left() && production == "(nothing)") {
      return "";  // never run: the file waits in the folder as before the run
    }
    // The move-target step opens nothing (its administrator does): the folder's records
    // say the migrated file stands in place, and a kill can give the previous one back.
    if (flow_ == Flow::kMoveTargetStep && status == 0 && copy_waits &&
        production == "migrated data" && MigrationState(state).run.target_moved) {
      return "";
    }
    return "out of service without the status saying so; " + what;
  }

  fs::path source_copy() const { return w_.folder.source_copy("Invoices.fmp12"); }

  static constexpr std::string_view kClone = "clone, in two parts";

  // The upload request of the clone, in two chunks; refused or cut short, it saves nothing.
  void upload_clone() {
    Settings settings = w_.home.settings();
    settings.allowed_extensions = {"fmp12"};
    auto begun = MigrationUpload::begin(w_.folder, settings,
                                        UploadSpace(w_.resources, w_.folder.path(), 0, {}));
    auto* upload = std::get_if<MigrationUpload>(&begun);
    if (!upload) return;
    upload->begin_part("file", "Invoices_clone.fmp12");
    upload->write(kClone.substr(0, 6));
    upload->write(kClone.substr(6));
    upload->finish();
  }
  std::string clone_content() const {
    const fs::path clone = w_.folder.clone("Invoices.fmp12");
    std::error_code error;
    return fs::exists(clone, error) ? testing::TempFolder::read(clone) : "(nothing)";
  }

  // One request in a worker; when the worker died on the way (the supervising thread's
  // last resort may have caught its end), the next request finds a new one.
  template <typename Request>
  void request(const Request& send) {
    try {
      send();
    } catch (const testing::ProcessDied&) {
    } catch (const Error&) {  // the internal-error reply; the next request tries again
    }
    if (dead_) restart();
  }

  // The tool as the process list shows it, from its start until its end is recorded (or
  // it is killed, or the power goes); a tool whose worker died runs on.
  void tool_started(pid_t pid, const process::Command& command) {
    if (tool_alive()) two_tools_ = true;
    w_.processes.processes[pid] = {
        .pid = pid, .uid = w_.services.service_uid, .start_time = 1, .arguments = command};
    if (flow_ == Flow::kKilledWhileToolRuns && !kill_sent_) {
      kill_sent_ = true;  // while the thread waits for the tool
      w_.clock.on_next_sleep([this] { request([&] { kill_migration(w_.services, w_.folder); }); });
    }
  }
  bool tool_alive() const { return !w_.processes.processes.empty(); }

  void on_write(const fs::path& file, std::string_view content) {
    if (dead_) throw testing::ProcessDied{};
    if (testing::is_state_write(file)) {
      tool_output();
      if (MigrationState(Json::parse(content)).run.tool.exit_code) {
        w_.processes.processes.clear();  // the thread has seen the tool end
      }
    }
    ++writes_;
    if (!fault_ || !on_writes(*fault_) || writes_ != point_) return;
    if (*fault_ == Fault::kDiskFull) testing::fail_as_a_full_disk(file);
    die();
  }
  void on_sync(const fs::path& what) {
    if (dead_) throw testing::ProcessDied{};
    ++syncs_;
    if (!fault_ || !on_syncs(*fault_) || syncs_ != point_) return;
    if (*fault_ == Fault::kSyncFails) prod::fail_file_step("syncing", what, EIO);
    w_.files.lose_unsynced();
    w_.processes.processes.clear();
    w_.hosted.is_open = false;
    die();
  }
  bool on_move() {
    if (dead_) throw testing::ProcessDied{};
    ++moves_;
    if (!fault_ || on_writes(*fault_) || on_syncs(*fault_) || moves_ != point_) return true;
    if (*fault_ == Fault::kMoveFails) return false;
    if (*fault_ == Fault::kDiesBeforeMove) die();
    return true;
  }
  void after_move() {
    if (fault_ == Fault::kDiesAfterMove && moves_ == point_) die();
  }
  // The fake tool writes nothing: its verbose output is there once the log was made (at
  // its start) and the first record after it is written.
  void tool_output() {
    std::error_code error;
    if (!succeeds_ || !fs::exists(w_.folder.log_file(), error) ||
        fs::file_size(w_.folder.log_file(), error) != 0) {
      return;
    }
    std::ofstream(w_.folder.log_file()) << "Begin\n== Summary ==\nEnd: done\n";
  }

  // From here on the worker is gone: nothing it would still do may reach a file.
  [[noreturn]] void die() {
    dead_ = true;
    w_.hosted.open_failure = "the worker is gone";
    w_.hosted.closes = false;
    throw testing::ProcessDied{};
  }
  // A new worker: the fault is over.
  void restart() {
    dead_ = false;
    fault_.reset();
    w_.hosted.open_failure.reset();
    w_.hosted.closes = true;
  }

  testing::MigrationWorld w_;
  Flow flow_;
  bool succeeds_;
  std::optional<Fault> fault_;
  int point_;
  bool dead_ = false;
  bool kill_sent_ = false;
  bool two_tools_ = false;
  int writes_ = 0;
  int syncs_ = 0;
  int moves_ = 0;
};

constexpr Flow kFlows[] = {Flow::kSuccess,
                           Flow::kUploadThenSuccess,
                           Flow::kToolFails,
                           Flow::kScriptFailsAndReverts,
                           Flow::kMigratedFileWillNotOpen,
                           Flow::kKilledBeforeRun,
                           Flow::kKilledWhileToolRuns,
                           Flow::kMoveTargetStep};
constexpr Fault kFaults[] = {Fault::kDiskFull,     Fault::kDiesBeforeWrite, Fault::kPowerLoss,
                             Fault::kSyncFails,    Fault::kMoveFails,       Fault::kDiesBeforeMove,
                             Fault::kDiesAfterMove};

int points_of(Fault fault, const Cell& plain) {
  if (on_writes(fault)) return plain.writes();
  return on_syncs(fault) ? plain.syncs() : plain.moves();
}

TEST(CrashMatrix, EveryCellKeepsTheProductionFileInServiceOrSaysWhereItIs) {
  int cells = 0;
  std::vector<std::string> broken;
  for (const Flow flow : kFlows) {
    Cell plain(flow, std::nullopt, 0);
    plain.drive();
    ASSERT_EQ(plain.broken(), "") << name_of(flow) << " without a fault";
    if (flow == Flow::kUploadThenSuccess) {
      ASSERT_TRUE(plain.clone_saved());
    }
    std::cout << name_of(flow) << ": " << plain.writes() << " writes, " << plain.syncs()
              << " syncs, " << plain.moves() << " moves\n";
    ASSERT_GT(plain.writes(), 3) << name_of(flow);
    ASSERT_GE(plain.syncs(), 2 * plain.writes() - 2) << name_of(flow);
    for (const Fault fault : kFaults) {
      for (int point = 1; point <= points_of(fault, plain); ++point) {
        Cell cell(flow, fault, point);
        cell.drive();
        ++cells;
        if (const std::string what = cell.broken(); !what.empty()) {
          broken.push_back(std::string(name_of(flow)) + ", " + name_of(fault) + " at " +
                           std::to_string(point) + ": " + what);
        }
      }
    }
  }
  EXPECT_GT(cells, 150);
  EXPECT_TRUE(broken.empty()) << broken.size() << " of " << cells << " cells:\n"
                              << ::testing::PrintToString(broken);
  std::cout << "crash matrix: " << cells << " cells, " << broken.size() << " broken\n";
}

}  // namespace
}  // namespace quarn::prod
