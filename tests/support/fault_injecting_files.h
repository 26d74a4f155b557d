// The production side's file seam for tests: the real file system behind a wrapper that
// can fail the Nth write or sync with an error number (EIO, ENOSPC), show each write and
// sync to a test's hook first (which may throw to stop the step there), and cut the power:
// lose_unsynced() drops everything a power loss takes back, as a file system that keeps
// only what was synced does. It tracks, per file written through it, how much was synced,
// and, per folder, what each entry created, renamed or removed through it held at the
// folder's last sync; a power loss cuts each file back to its synced length and gives
// every such entry back what it held then (removed files and folders come back from a
// copy kept aside). What reaches the disk around the seam counts as synced at once.
//
// Any thread: one lock orders every call.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prod/migration_files.h"
#include "support/temp_folder.h"

namespace quarn::testing {

class FaultInjectingFiles final : public prod::MigrationFiles {
 public:
  // Sees each write (the file, the data) or sync (the file or folder) before it happens.
  using WriteHook = std::function<void(const std::filesystem::path&, std::string_view)>;
  using SyncHook = std::function<void(const std::filesystem::path&)>;

  std::unique_ptr<prod::WritableFile> create(const std::filesystem::path& file,
                                             mode_t mode) override {
    const std::lock_guard lock(mutex_);
    note_entry_change(file);
    auto real = real_.create(file, mode);
    auto written = std::make_shared<Written>();
    written_[file.lexically_normal()] = written;
    return std::make_unique<File>(*this, file, std::move(written), std::move(real));
  }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const std::lock_guard lock(mutex_);
    note_entry_change(from);
    note_entry_change(to);
    real_.rename(from, to);
    move_tracking(from, to);
  }
  void remove(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    note_entry_change(path);
    real_.remove(path);
    forget_under(path);
  }
  void sync_folder(const std::filesystem::path& folder) override {
    show(sync_hook_, folder);
    const std::lock_guard lock(mutex_);
    count_sync(folder);
    real_.sync_folder(folder);
    before_sync_.erase(folder.lexically_normal());
  }
  void make_folder(const std::filesystem::path& folder, mode_t mode) override {
    const std::lock_guard lock(mutex_);
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) {
      note_entry_change(folder);
    }
    real_.make_folder(folder, mode);
  }
  std::vector<std::filesystem::path> list(const std::filesystem::path& folder) override {
    return real_.list(folder);
  }

  // The `nth` write (or sync) from now fails with `error_number`, the file as it was;
  // with `lasting`, every later one too (a full disk stays full).
  void fail_write(int nth, int error_number = EIO, bool lasting = false) {
    const std::lock_guard lock(mutex_);
    write_fault_ = Fault{writes_ + nth, error_number, lasting};
  }
  void fail_sync(int nth, int error_number = EIO) {
    const std::lock_guard lock(mutex_);
    sync_fault_ = Fault{syncs_ + nth, error_number, false};
  }
  // Nothing takes a hook away but another call.
  void set_write_hook(WriteHook hook) {
    const std::lock_guard lock(mutex_);
    write_hook_ = std::move(hook);
  }
  void set_sync_hook(SyncHook hook) {
    const std::lock_guard lock(mutex_);
    sync_hook_ = std::move(hook);
  }
  int writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
  }
  int syncs() const {
    const std::lock_guard lock(mutex_);
    return syncs_;
  }

  // The power goes: every file written through the seam is cut back to what was synced of
  // it, and every entry changed since its folder's last sync holds again what it held then.
  void lose_unsynced() {
    const std::lock_guard lock(mutex_);
    for (const auto& [file, written] : written_) {
      std::error_code error;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
        std::filesystem::resize_file(file, written->synced);
      }
    }
    // The deepest folders first: an entry of a folder that itself comes back or goes
    // is settled before its folder.
    for (auto folder = before_sync_.rbegin(); folder != before_sync_.rend(); ++folder) {
      for (const auto& [entry, kept] : folder->second) {
        std::filesystem::remove_all(entry);
        if (kept) std::filesystem::copy(*kept, entry, kCopyWhole);
      }
    }
    before_sync_.clear();
    written_.clear();
  }

 private:
  struct Fault {
    int at = 0;
    int error_number = EIO;
    bool lasting = false;
    bool hits(int count) const { return count == at || (lasting && count > at); }
  };

  // How much of a file written through the seam there is, and how much of it was synced;
  // it follows the file through renames, as its inode does.
  struct Written {
    uint64_t size = 0;
    uint64_t synced = 0;
  };

  class File final : public prod::WritableFile {
   public:
    File(FaultInjectingFiles& owner, std::filesystem::path path, std::shared_ptr<Written> written,
         std::unique_ptr<prod::WritableFile> real)
        : owner_(owner),
          path_(std::move(path)),
          written_(std::move(written)),
          real_(std::move(real)) {}
    void append(std::string_view data) override { owner_.append(path_, *written_, *real_, data); }
    void sync() override { owner_.sync(path_, *written_, *real_); }
    void close() override { real_->close(); }

   private:
    FaultInjectingFiles& owner_;
    std::filesystem::path path_;  // as created: what the hooks are shown
    std::shared_ptr<Written> written_;
    std::unique_ptr<prod::WritableFile> real_;
  };

  static constexpr auto kCopyWhole =
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks;

  // Shows a write or sync to the test's hook, outside the lock: the hook may cut the power.
  template <typename Hook, typename... What>
  void show(const Hook& hook, const What&... what) {
    Hook current;
    {
      const std::lock_guard lock(mutex_);
      current = hook;
    }
    if (current) current(what...);
  }
  void append(const std::filesystem::path& file, Written& written, prod::WritableFile& real,
              std::string_view data) {
    show(write_hook_, file, data);
    const std::lock_guard lock(mutex_);
    ++writes_;
    if (write_fault_ && write_fault_->hits(writes_)) {
      prod::fail_file_step("writing", file, write_fault_->error_number);
    }
    real.append(data);
    written.size += data.size();
  }
  void sync(const std::filesystem::path& file, Written& written, prod::WritableFile& real) {
    show(sync_hook_, file);
    const std::lock_guard lock(mutex_);
    count_sync(file);
    real.sync();
    written.synced = written.size;
  }
  void count_sync(const std::filesystem::path& what) {
    ++syncs_;
    if (sync_fault_ && sync_fault_->hits(syncs_)) {
      prod::fail_file_step("syncing", what, sync_fault_->error_number);
    }
  }

  // Before the first change of `entry` since its folder's last sync: what it holds now is
  // what a power loss gives back (its unsynced bytes excepted).
  void note_entry_change(const std::filesystem::path& entry_path) {
    const std::filesystem::path entry = entry_path.lexically_normal();
    auto& entries = before_sync_[entry.parent_path()];
    if (entries.contains(entry)) return;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(entry, error))) {
      entries[entry] = std::nullopt;
      return;
    }
    const std::filesystem::path kept = kept_aside_.path() / std::to_string(++kept_count_);
    std::filesystem::copy(entry, kept, kCopyWhole);
    if (const auto written = written_.find(entry); written != written_.end()) {
      std::filesystem::resize_file(kept, written->second->synced);
    }
    entries[entry] = kept;
  }
  void move_tracking(const std::filesystem::path& from_path, const std::filesystem::path& to_path) {
    const std::filesystem::path from = from_path.lexically_normal();
    const std::filesystem::path to = to_path.lexically_normal();
    forget_under(to);
    if (const auto written = written_.find(from); written != written_.end()) {
      auto moved = written->second;
      forget_under(from);
      written_[to] = std::move(moved);
    }
  }
  void forget_under(const std::filesystem::path& path_given) {
    const std::filesystem::path path = path_given.lexically_normal();
    std::erase_if(written_, [&path](const auto& file) {
      const auto [end, rest] =
          std::mismatch(path.begin(), path.end(), file.first.begin(), file.first.end());
      return end == path.end();
    });
  }

  mutable std::mutex mutex_;
  prod::SystemMigrationFiles real_;
  TempFolder kept_aside_;
  int kept_count_ = 0;
  std::map<std::filesystem::path, std::shared_ptr<Written>> written_;  // by the file's name now
  // Folder → entry → a copy of what it held at the folder's last sync (nothing: no entry).
  std::map<std::filesystem::path,
           std::map<std::filesystem::path, std::optional<std::filesystem::path>>>
      before_sync_;
  int writes_ = 0;
  int syncs_ = 0;
  std::optional<Fault> write_fault_;
  std::optional<Fault> sync_fault_;
  WriteHook write_hook_;
  SyncHook sync_hook_;
};

}  // namespace quarn::testing
