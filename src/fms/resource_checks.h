// Checks the production handler makes before it accepts and runs a migration: the kind of
// an uploaded file, the form of a migration id, and whether memory and disk space suffice
// for a file of a given size. The decisions are pure functions of numbers; the system's
// figures come through SystemResources so that tests can set them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace quarn::fms {

// `allowed_file`: true when the name has a "." and the text after the last one, in lower
// case, is in `allowed_extensions`.
bool allowed_file(std::string_view filename, const std::set<std::string>& allowed_extensions);

// `is_valid_uuid`: 32 hexadecimal digits in either case, bare or grouped 8-4-4-4-12 with
// hyphens, optionally in braces or after "urn:uuid:". Never throws.
bool is_valid_uuid(std::string_view text);

// The machine's figures. Thread-safe.
class SystemResources {
 public:
  virtual ~SystemResources() = default;
  // Memory the system reports as available to new work, in bytes.
  virtual uint64_t available_memory_bytes() const = 0;
  // Free bytes, for an unprivileged user, on the file system that holds `path`.
  virtual uint64_t free_disk_bytes(const std::filesystem::path& path) const = 0;
};

// The running system's figures (Linux: MemAvailable; macOS: free and inactive pages).
// Throws quarn::Error when the system does not tell.
class PosixSystemResources final : public SystemResources {
 public:
  uint64_t available_memory_bytes() const override;
  uint64_t free_disk_bytes(const std::filesystem::path& path) const override;
};

// `enough_ram_available`: more than 3000 MB available, or more than 500 MB and more than
// 1.5 times the file's size. Throws quarn::Error when the file is missing.
bool enough_ram_available(const std::filesystem::path& file, const SystemResources& resources);

// `enough_disk_space_available`: free space above 1.2 times the file's size, on the file
// system that holds the file. Throws quarn::Error when the file is missing.
bool enough_disk_space_available(const std::filesystem::path& file,
                                 const SystemResources& resources);

}  // namespace quarn::fms
