/*
 * Carries out file steps straight on the system and turns each failed one into an Error naming the
 * step, the path and the system's reason. A new file is filled through the handle that create
 * returns: append, then sync, then close. Syncing a file covers its content; its name in the
 * folder needs sync_folder as well, also after a rename.
 */
#include "prod/migration_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/unique_fd.h"

namespace quarn::prod {
namespace fs = std::filesystem;

void fail_file_step(std::string_view step, const fs::path& path, int error_number) {
  throw Error(std::string(step) + " " + path.string() + " failed: " + error_text(error_number));
}

namespace {

class SystemWritableFile final : public WritableFile {
 public:
  SystemWritableFile(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  void append(std::string_view data) override {
    // A write may take only part of the data: if 4 of 10 bytes go out, the next turn offers the
    // other 6. A signal before any byte is written just repeats the turn. A result of 0 sets no
    // errno, so it is reported as EIO rather than looping forever.
    while (!data.empty()) {
      const ssize_t written = ::write(fd_.get(), data.data(), data.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail_file_step("writing", path_, written < 0 ? errno : EIO);
      data.remove_prefix(static_cast<size_t>(written));
    }
  }
  void sync() override {
    if (::fsync(fd_.get()) != 0) fail_file_step("syncing", path_, errno);
  }
  void close() override {
    // The descriptor is given up before the result is known, so a failed close is not tried again
    // on a number that may have been reused.
    if (::close(fd_.release()) != 0) fail_file_step("closing", path_, errno);
  }

 private:
  fs::path path_;
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<WritableFile> SystemMigrationFiles::create(const fs::path& file, mode_t mode) {
  // O_EXCL makes an existing name fail with EEXIST, so no file is overwritten. The umask may
  // narrow the mode.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.is_open()) fail_file_step("creating", file, errno);
  return std::make_unique<SystemWritableFile>(file, std::move(fd));
}

void SystemMigrationFiles::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    fail_file_step("renaming", from, errno);
  }
}

void SystemMigrationFiles::remove(const fs::path& path) {
  std::error_code error;
  // A path that does not exist counts as removed, and a folder goes with its content.
  fs::remove_all(path, error);
  if (error) fail_file_step("removing", path, error.value());
}

void SystemMigrationFiles::sync_folder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open() || ::fsync(fd.get()) != 0) fail_file_step("syncing the folder", folder, errno);
}

void SystemMigrationFiles::make_folder(const fs::path& folder, mode_t mode) {
  // An existing folder is accepted; lstat then refuses a symbolic link in its place, and chmod
  // sets the exact mode whatever the umask or earlier mode.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    fail_file_step("creating", folder, errno);
  }
  struct stat facts {};
  if (::lstat(folder.c_str(), &facts) != 0) fail_file_step("creating", folder, errno);
  if (!S_ISDIR(facts.st_mode)) throw Error(folder.string() + " is not a folder");
  if (::chmod(folder.c_str(), mode) != 0) fail_file_step("setting the mode of", folder, errno);
}

std::vector<fs::path> SystemMigrationFiles::list(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    entries.push_back(entry->path());
  }
  // A failed open or step ends the loop too, so a partial list is never returned. The order of
  // entries is unspecified.
  if (error) fail_file_step("listing", folder, error.value());
  return entries;
}

}  // namespace quarn::prod
