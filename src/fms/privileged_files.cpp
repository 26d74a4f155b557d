#include "fms/privileged_files.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/secure_random.h"
#include "process/command_masking.h"

namespace quarn::fms {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kPrefixLength = 10;
constexpr size_t kUniqueSuffixLength = 6;  // mkdtemp's XXXXXX, letters and digits too
constexpr std::string_view kTempRoot = "/tmp";

// Letters and digits drawn uniformly: bytes past the largest multiple of 62 are
// drawn again rather than folded, which would favour the first characters.
std::string random_prefix() {
  // 256 % 62 is 8, so the limit is 248 and each character stands for exactly four byte values;
  // bytes 248 to 255 are skipped.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string prefix;
  while (prefix.size() < kPrefixLength) {
    // If two of the ten bytes are skipped, the prefix has 8 characters and another round is drawn,
    // from which the first two usable bytes are taken.
    for (const unsigned char byte : secure_random_bytes(kPrefixLength)) {
      if (byte < kLimit && prefix.size() < kPrefixLength)
        prefix += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return prefix;
}

// The error_code overload keeps this from throwing on file system errors; a path that cannot be
// examined counts as not a file.
bool names_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::filesystem::path make_temp_dir() {
  logging::module_utils_log()->debug("DEBUG: Creating temp directory...");
  std::string failure;
  try {
    // mkdtemp creates the folder with mode 0700 and never reuses an existing name.
    std::string pattern =
        std::string(kTempRoot) + "/" + random_prefix() + std::string(kUniqueSuffixLength, 'X');
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    failure = error_text(errno);
  } catch (const Error& e) {
    failure = e.what();
  }
  logging::module_utils_log()->debug("Error creating temp directory: {}", failure);
  throw Error(failure);
}

bool is_made_temp_dir(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const bool named_so = path.parent_path() == kTempRoot &&
                        name.size() == kPrefixLength + kUniqueSuffixLength &&
                        name.find_first_not_of(kAlphabet) == std::string::npos;
  std::error_code error;
  return named_so && std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

TemporaryFolderRemoval::~TemporaryFolderRemoval() {
  std::error_code error;
  // A destructor must not let an exception escape, so the error_code overload is used and a
  // failure is only logged.
  std::filesystem::remove_all(folder_, error);
  if (error) {
    logging::module_utils_log()->debug("Could not remove temporary folder {}: {}", folder_.string(),
                                       error.message());
  }
}

PrivilegedFiles::PrivilegedFiles(process::CommandRunner& runner,
                                 std::filesystem::path sudo_utils_folder,
                                 std::chrono::milliseconds time_limit)
    : runner_(runner), sudo_utils_folder_(std::move(sudo_utils_folder)), time_limit_(time_limit) {}

process::Command PrivilegedFiles::sudo_command(std::string_view script,
                                               const process::Command& arguments) const {
  process::Command command{"sudo", "-n", (sudo_utils_folder_ / script).string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

process::CommandResult PrivilegedFiles::run_sudo(const process::Command& command) {
  // The same time limit applies to each script, since both run_script and the permissions call
  // come through here.
  return runner_.run_command(command,
                             process::RunOptions{.timeout = time_limit_, .cwd = std::nullopt});
}

std::optional<process::CommandResult> PrivilegedFiles::run_script(
    std::string_view script, const process::Command& arguments) {
  try {
    const process::Command command = sudo_command(script, arguments);
    logging::module_utils_log()->debug("{}", process::masked_command_text(command));
    process::CommandResult result = run_sudo(command);
    logging::module_utils_log()->debug("{}", result.output);
    return result;
  } catch (const Error& e) {
    logging::module_utils_log()->debug("{}", e.what());
    return std::nullopt;
  }
}

bool PrivilegedFiles::delete_with_sudo(const std::filesystem::path& path) {
  const auto result = run_script("rm_with_sudo.sh", {path.string()});
  // A zero exit status is not enough: the path must also no longer name a regular file.
  return result && result->exit_status == 0 && !names_file(path);
}

bool PrivilegedFiles::move_with_sudo(const std::filesystem::path& source,
                                     const std::filesystem::path& target) {
  const auto result = run_script("mv_with_sudo.sh", {source.string(), target.string()});
  // Both ends are checked, so a copy that left the source behind does not pass as a move.
  return result && result->exit_status == 0 && !names_file(source) && names_file(target);
}

bool PrivilegedFiles::copy_with_sudo(const std::filesystem::path& source,
                                     const std::filesystem::path& target) {
  const auto result = run_script("cp_with_sudo.sh", {source.string(), target.string()});
  return result && result->exit_status == 0 && names_file(source) && names_file(target);
}

void PrivilegedFiles::set_fmserver_fmsadmin_permissions(const std::filesystem::path& path) {
  // Calls run_sudo directly, so neither the command nor its output is logged here.
  run_sudo(sudo_command("set_fmsadmin_ownership.sh", {path.string()}));
}

}  // namespace quarn::fms
