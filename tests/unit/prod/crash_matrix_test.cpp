// The crash-point matrix at unit level: a whole migration (run, supervising thread, the steps
// after the tool) is driven once to count where it persists something (each state-file
// write) and where it moves a file; then once per point and fault — the write failing as a
// full disk fails it, the worker dying just before the write or around the move, the move
// failing — followed by the requests a development handler sends next (status until the
// migration is taken up, kill, status). Afterwards the production file must be in service
// with a status naming which file it is, or the status must say plainly that it is out of
// service; never a success status unless the migrated file is open in place; the previous
// file never lost.
#include <gtest/gtest.h>

#include <fstream>

#include "migration_protocol/migration_status.h"
#include "prod/migration_create.h"
#include "prod/migration_kill.h"
#include "prod/migration_run.h"
#include "prod/recovery.h"
#include "prod/state_file.h"
#include "prod/tool_command.h"
#include "support/fake_migration_services.h"

namespace quarn::prod {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;
namespace fs = std::filesystem;

enum class Flow { kSuccess, kToolFails, kScriptFailsAndReverts, kMigratedFileWillNotOpen };
enum class Fault { kWriteFails, kDiesBeforeWrite, kMoveFails, kDiesBeforeMove, kDiesAfterMove };

const char* name_of(Flow flow) {
  switch (flow) {
    case Flow::kSuccess:
      return "success";
    case Flow::kToolFails:
      return "tool fails";
    case Flow::kScriptFailsAndReverts:
      return "script fails, revert";
    case Flow::kMigratedFileWillNotOpen:
      return "migrated file will not open";
  }
  return "";
}

const char* name_of(Fault fault) {
  switch (fault) {
    case Fault::kWriteFails:
      return "write fails";
    case Fault::kDiesBeforeWrite:
      return "dies before write";
    case Fault::kMoveFails:
      return "move fails";
    case Fault::kDiesBeforeMove:
      return "dies before move";
    case Fault::kDiesAfterMove:
      return "dies after move";
  }
  return "";
}

// One run of a flow with at most one fault at the `point`th write or move (1 counts the
// first); counts the points it passed.
class Cell {
 public:
  Cell(Flow flow, std::optional<Fault> fault, int point)
      : succeeds_(flow != Flow::kToolFails), fault_(fault), point_(point) {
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
    w_.starter.script(
        migration_tool_command(w_.home.settings(), w_.folder, w_.payload),
        testing::FakeProgram{}.ending_after(seconds(5), flow == Flow::kToolFails ? 3 : 0));
    w_.files.set_check([this](const fs::path&, std::string_view) { on_write(); });
    w_.moves.before_move = [this](const fs::path&, const fs::path&) { return on_move(); };
    w_.moves.after_move = [this](const fs::path&, const fs::path&) { after_move(); };
  }
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  // The run, then what the development side sends: status requests until the migration
  // is no longer taken up (after the stall time), a kill, a last status request.
  void drive() {
    try {
      run_migration(w_.services, w_.folder, w_.payload);
    } catch (const testing::ProcessDied&) {
    }
    restart();
    w_.clock.advance(std::chrono::minutes(1) + seconds(121));
    for (int request = 0; request < 3; ++request) status_request();
    try {
      kill_migration(w_.services, w_.folder);
    } catch (const Error&) {  // the internal-error reply
    }
    status_request();
  }

  int writes() const { return writes_; }
  int moves() const { return moves_; }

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
    if (migration_protocol::is_running(status))
      return "still running after the stall time; " + what;
    if (migration_protocol::is_finished(status)) {
      return production == "migrated data" && open_in_place
                 ? ""
                 : "a success without the migrated file open; " + what;
    }
    if (production == "previous data" && open_in_place) return "";
    // What the status says of the file must be so.
    const bool copy_waits =
        w_.source_left() && testing::TempFolder::read(source_copy()) == "previous data";
    const std::vector<std::pair<const char*, bool>> claims = {
        {"is kept at", copy_waits},
        {"could not be opened", production == "previous data" && !open_in_place},
        {"being returned", status == migration_protocol::kCanceled},
        {"holds the migrated file", production == "migrated data" && !copy_waits},
    };
    for (const auto& [says, true_now] : claims) {
      if (message.find(says) == std::string::npos) continue;
      return true_now ? "" : std::string("the status says \"") + says + "\", untrue; " + what;
    }
    if (status == 0 && w_.source_left() && production == "(nothing)") {
      return "";  // never run: the file waits in the folder as before the run
    }
    return "out of service without the status saying so; " + what;
  }

 private:
  fs::path source_copy() const { return w_.folder.source_copy("Invoices.fmp12"); }

  void on_write() {
    if (dead_) throw testing::ProcessDied{};
    tool_output();
    ++writes_;
    if (!fault_ || writes_ != point_) return;
    if (*fault_ == Fault::kWriteFails) testing::fail_as_a_full_disk();
    if (*fault_ == Fault::kDiesBeforeWrite) die();
  }
  bool on_move() {
    if (dead_) throw testing::ProcessDied{};
    ++moves_;
    if (!fault_ || moves_ != point_) return true;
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
  // A new worker: the faults are over.
  void restart() {
    dead_ = false;
    fault_.reset();
    w_.hosted.open_failure.reset();
    w_.hosted.closes = true;
  }
  void status_request() {
    try {
      recover_stalled_migration(w_.services, w_.folder);
    } catch (const Error&) {  // a 400; the next request tries again
    }
  }

  testing::MigrationWorld w_;
  bool succeeds_;
  std::optional<Fault> fault_;
  int point_;
  bool dead_ = false;
  int writes_ = 0;
  int moves_ = 0;
};

TEST(CrashMatrix, EveryCellKeepsTheProductionFileInServiceOrSaysWhereItIs) {
  int cells = 0;
  std::vector<std::string> broken;
  for (const Flow flow : {Flow::kSuccess, Flow::kToolFails, Flow::kScriptFailsAndReverts,
                          Flow::kMigratedFileWillNotOpen}) {
    Cell plain(flow, std::nullopt, 0);
    plain.drive();
    ASSERT_EQ(plain.broken(), "") << name_of(flow) << " without a fault";
    const int writes = plain.writes();
    const int moves = plain.moves();
    std::cout << name_of(flow) << ": " << writes << " writes, " << moves << " moves\n";
    ASSERT_GT(writes, 3) << name_of(flow);
    for (const Fault fault : {Fault::kWriteFails, Fault::kDiesBeforeWrite, Fault::kMoveFails,
                              Fault::kDiesBeforeMove, Fault::kDiesAfterMove}) {
      const bool on_writes = fault == Fault::kWriteFails || fault == Fault::kDiesBeforeWrite;
      for (int point = 1; point <= (on_writes ? writes : moves); ++point) {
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
  EXPECT_GT(cells, 50);
  EXPECT_TRUE(broken.empty()) << broken.size() << " of " << cells << " cells:\n"
                              << ::testing::PrintToString(broken);
  std::cout << "crash matrix: " << cells << " cells, " << broken.size() << " broken\n";
}

}  // namespace
}  // namespace quarn::prod
