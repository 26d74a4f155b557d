/*
 * Judges a file name and an id from their text alone, and weighs a file's size against the
 * machine's figures. The two capacity checks read the size themselves, ask the given
 * SystemResources for the free amount and log at debug level when the answer is false. A size or
 * figure that cannot be read is thrown as Error, so false means that too little is free.
 */
#include "fms/resource_checks.h"

#include <sys/statvfs.h>

#include "core/error_text.h"
#ifdef __APPLE__
#include <mach/mach.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/logging.h"
#include "core/text_case.h"

namespace quarn::fms {
namespace {

constexpr double kMegabyte = 1048576.0;

// True for empty text as well, so callers settle the length first.
bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

uint64_t file_size_bytes(const std::filesystem::path& file) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw Error(error.message() + ": '" + file.string() + "'");
  return size;
}

}  // namespace

bool allowed_file(std::string_view filename, const std::set<std::string>& allowed_extensions) {
  // Only the last dot counts: "data.tar.GZ" is looked up as "gz", and "name." as an empty
  // extension. The name alone is lowered, so the set must hold lower-case entries to match.
  const size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return false;
  return allowed_extensions.contains(lower_case(filename.substr(dot + 1)));
}

bool is_valid_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() == 32) return all_hex(text);
  if (text.size() != 36) return false;
  for (const size_t hyphen : {8, 13, 18, 23}) {
    if (text[hyphen] != '-') return false;
  }
  // The length is 36 here, so the fixed offsets stay in range; the last group is the 12 characters
  // from offset 24.
  return all_hex(text.substr(0, 8)) && all_hex(text.substr(9, 4)) && all_hex(text.substr(14, 4)) &&
         all_hex(text.substr(19, 4)) && all_hex(text.substr(24));
}

uint64_t PosixSystemResources::available_memory_bytes() const {
#ifdef __APPLE__
  vm_statistics64_data_t stats{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats),
                        &count) != KERN_SUCCESS) {
    throw Error("Cannot read the memory statistics");
  }
  return (static_cast<uint64_t>(stats.free_count) + stats.inactive_count) * vm_page_size;
#else
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (!line.starts_with("MemAvailable:")) continue;
    // The label is 13 characters long, and the stream skips the blanks before the number. The
    // figure is in kB, hence the factor 1024.
    std::istringstream fields(line.substr(13));
    uint64_t kibibytes = 0;
    if (fields >> kibibytes) return kibibytes * 1024;
  }
  throw Error("MemAvailable not found in /proc/meminfo");
#endif
}

uint64_t PosixSystemResources::free_disk_bytes(const std::filesystem::path& path) const {
  struct statvfs stats {};
  if (::statvfs(path.c_str(), &stats) != 0) {
    throw Error(std::string(error_text(errno)) + ": '" + path.string() + "'");
  }
  // f_bavail counts blocks of f_frsize bytes; widening it first keeps the product in 64 bits.
  return static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize;
}

bool enough_ram_available(const std::filesystem::path& file, const SystemResources& resources) {
  const double available = static_cast<double>(resources.available_memory_bytes()) / kMegabyte;
  const double size = static_cast<double>(file_size_bytes(file)) / kMegabyte;
  if (available > 3000) return true;
  // A 400 MB file needs more than 600 MB. For a 100 MB file 1.5 times the size is only 150 MB, so
  // the 500 MB floor decides.
  if (available > size * 1.5 && available > 500) return true;
  logging::module_utils_log()->debug(
      "Not enough ram available, ({} is less than {} * 1.5 or 3000mb)", available, size);
  return false;
}

bool enough_disk_space_available(const std::filesystem::path& file,
                                 const SystemResources& resources) {
  const uint64_t size = file_size_bytes(file);
  // The file system that holds the file: a migration writes beside it, and "/" may be
  // another file system with other free space.
  const uint64_t available =
      resources.free_disk_bytes(file.parent_path().empty() ? "." : file.parent_path());
  // A 1000-byte file is refused with 1100 bytes free and accepted with 1300.
  if (static_cast<double>(available) > static_cast<double>(size) * 1.2) return true;
  logging::module_utils_log()->debug("Not enough disk space available, ({} is less than {} * 1.2)",
                                     available, size);
  return false;
}

}  // namespace quarn::fms
