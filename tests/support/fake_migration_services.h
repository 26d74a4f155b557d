// A production migration's outside world for tests: the migration home with its folder
// and state file, hosted files and moves that act on real files in the test's folder, a
// process table and signals that are only recorded, the fake starter and clock, and the
// MigrationServices over them, and the handler's own files through a seam whose writes,
// syncs and power a test may fail (support/fault_injecting_files.h). The supervising
// thread runs inline unless a test launches it itself.
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "prod/migration_create.h"
#include "prod/migration_services.h"
#include "prod/state_file.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/fake_process_starter.h"
#include "support/fault_injecting_files.h"
#include "support/migration_home.h"
#include "support/temp_folder.h"

namespace quarn::testing {

// Opens and closes the production file; records what stood at the production path at each
// opening, so a test sees which file was put in service.
class FakeHostedFiles final : public prod::HostedFiles {
 public:
  explicit FakeHostedFiles(std::filesystem::path production) : production_(std::move(production)) {}

  bool open(const fms::AdminCredentials&, const std::string&, const std::optional<std::string>&,
            int) override {
    const std::lock_guard lock(mutex_);
    if (open_failure) throw Error(*open_failure);
    const std::string content = TempFolder::read(production_);
    if (will_not_open.contains(content)) throw Error("The file will not open: " + content);
    opened.push_back(content);
    is_open = true;
    if (on_open) std::exchange(on_open, nullptr)();
    return true;
  }
  fms::HostedFileStatus status(const fms::AdminCredentials&, const std::string&) override {
    const std::lock_guard lock(mutex_);
    fms::HostedFileStatus status;
    status.status = is_open ? fms::kStatusNormal : fms::kStatusClosed;
    return status;
  }
  bool close(const fms::AdminCredentials&, const std::string&, int, bool force) override {
    const std::lock_guard lock(mutex_);
    forced_closes += force ? 1 : 0;
    if (!closes) return false;
    is_open = false;
    return true;
  }

  // Copies the production file as it stands through a temporary folder of
  // `make_work_folder`, as FileMaker Server's backup does.
  void copy_online(const fms::AdminCredentials&, const std::string&, const std::string&,
                   const std::filesystem::path& destination,
                   const std::function<std::filesystem::path()>& make_work_folder) override {
    {
      const std::lock_guard lock(mutex_);
      ++online_copies;
      if (copy_failure) throw Error(*copy_failure);
    }
    const std::filesystem::path work = make_work_folder();
    std::filesystem::copy_file(production_, work / "copy.fmp12");
    if (during_copy) during_copy(work);
    std::filesystem::rename(work / "copy.fmp12", destination);
    std::filesystem::remove_all(work);
  }

  std::optional<std::string> copy_failure;  // an online copy fails with this text
  std::function<void(const std::filesystem::path&)> during_copy;  // sees the work folder
  int online_copies = 0;
  std::optional<std::string> open_failure;
  std::set<std::string> will_not_open;  // contents of files whose opening fails
  std::function<void()> on_open;        // runs once, at the next opening
  bool closes = true;
  bool is_open = true;
  std::vector<std::string> opened;  // contents of the files opened, in order
  int forced_closes = 0;

 private:
  std::mutex mutex_;
  std::filesystem::path production_;
};

// Moves by renaming; like the privileged helper, a file at the target is replaced.
class RenamingFileMoves final : public prod::FileMoves {
 public:
  bool move(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code error;
    if (fails || !std::filesystem::is_regular_file(from, error)) return false;
    if (before_move && !before_move(from, to)) return false;
    std::filesystem::rename(from, to, error);
    if (!error && after_move) after_move(from, to);
    return !error;
  }
  void make_hostable(const std::filesystem::path& file) override { hostable.push_back(file); }

  bool fails = false;
  std::vector<std::filesystem::path> hostable;
  // Runs before each move that can happen; false fails it. A test throws ProcessDied from
  // it, or from after_move, to stop the step there, as the end of its worker process would.
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> before_move;
  // Runs after each move that happened.
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> after_move;
};

// Thrown by a test's hook to end a step where its worker process would have died: no
// handler code catches it but the supervising thread's last resort, which tests bypass.
struct ProcessDied {};

class FakeProcessTable final : public prod::ProcessTable {
 public:
  std::optional<prod::ProcessFacts> find(pid_t pid) override {
    const std::lock_guard lock(mutex_);
    const auto found = processes.find(pid);
    if (found == processes.end()) return std::nullopt;
    return found->second;
  }
  std::vector<prod::ProcessFacts> scan() override {
    const std::lock_guard lock(mutex_);
    ++scans;
    std::vector<prod::ProcessFacts> all;
    for (const auto& [pid, facts] : processes) all.push_back(facts);
    return all;
  }
  // A signal to a group ends its leader at once when `dies_of_signals` is set.
  int signal(pid_t target, int signal_number) {
    const std::lock_guard lock(mutex_);
    signals.emplace_back(target, signal_number);
    if (dies_of_signals) processes.erase(target < 0 ? -target : target);
    return 0;
  }

  std::map<pid_t, prod::ProcessFacts> processes;
  std::vector<std::pair<pid_t, int>> signals;
  bool dies_of_signals = true;
  int scans = 0;

 private:
  std::mutex mutex_;
};

class FixedResources final : public fms::SystemResources {
 public:
  uint64_t available_memory_bytes() const override { return memory; }
  uint64_t free_disk_bytes(const std::filesystem::path&) const override { return disk; }
  uint64_t memory = uint64_t{8} << 30;
  uint64_t disk = uint64_t{100} << 30;
};

// Whether `file`, a file being written, is the staged new content of the test migration's
// state file (".{id}.json.{random}.tmp").
inline bool is_state_write(const std::filesystem::path& file) {
  return file.filename().string().starts_with("." + std::string(kMigrationId) + ".json.");
}

// What a full disk answers a write.
[[noreturn]] inline void fail_as_a_full_disk(const std::filesystem::path& file) {
  prod::fail_file_step("writing", file, ENOSPC);
}

// Fails the first write of a state file whose new content `matches`, once, as a full disk
// fails it; every other write goes through. It owns `files`' write hook for its life.
class FailingStateWrite {
 public:
  FailingStateWrite(FaultInjectingFiles& files,
                    std::function<bool(const nlohmann::ordered_json&)> matches)
      : files_(files) {
    files_.set_write_hook([this, matches = std::move(matches)](const std::filesystem::path& file,
                                                               std::string_view content) {
      if (failed_ || !is_state_write(file) || !matches(nlohmann::ordered_json::parse(content)))
        return;
      failed_ = true;
      fail_as_a_full_disk(file);
    });
  }
  ~FailingStateWrite() { files_.set_write_hook(nullptr); }
  FailingStateWrite(const FailingStateWrite&) = delete;
  FailingStateWrite& operator=(const FailingStateWrite&) = delete;

  bool failed() const { return failed_; }

 private:
  FaultInjectingFiles& files_;
  std::atomic<bool> failed_ = false;
};

struct MigrationWorld {
  MigrationWorld() { prod::create_migration_folder(folder, payload, home.settings().os.file_type); }

  // The production file moved into the folder as the source copy, as the move step
  // leaves it; the tool's target when `target` is given.
  void move_source(const std::string& previous = "previous data") {
    home.folder().write(folder.source_copy("Invoices.fmp12"), previous);
  }
  void write_target(const std::string& migrated = "migrated data") {
    home.folder().write(folder.target("Invoices.fmp12"), migrated);
  }
  std::string production_content() const {
    std::error_code error;
    if (!std::filesystem::exists(home.production_file(), error)) return "(nothing)";
    return TempFolder::read(home.production_file());
  }
  bool target_left() const { return std::filesystem::exists(folder.target("Invoices.fmp12")); }
  bool source_left() const { return std::filesystem::exists(folder.source_copy("Invoices.fmp12")); }

  MigrationHome home;
  nlohmann::ordered_json payload = home.payload();
  FaultInjectingFiles files;
  prod::MigrationFolder folder{home.settings(), kMigrationId, files};
  FakeClock clock;
  FakeProcessStarter starter{clock};
  FakeHostedFiles hosted{home.production_file()};
  RenamingFileMoves moves;
  FakeProcessTable processes;
  FakeHttpClient http;
  FixedResources resources;
  prod::MigrationServices services{
      .settings = home.settings(),
      .hosted = hosted,
      .moves = moves,
      .files = files,
      .starter = starter,
      .processes = processes,
      .signal = [this](pid_t pid, int signal) { return processes.signal(pid, signal); },
      .http = http,
      .resources = resources,
      .clock = clock,
      .times = {},
      .launch = [](std::function<void()> body) { body(); },
      .service_uid = 1000};
};

}  // namespace quarn::testing
