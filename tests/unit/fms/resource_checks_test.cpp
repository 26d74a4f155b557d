/*
 * Tests the checks on file names, identifiers, memory and disk space. The memory and disk checks
 * take their figures from a SystemResources object, so fixed numbers can stand in for the
 * machine's and the limits can be tested exactly. One last test reads the real system.
 */
#include "fms/resource_checks.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/temp_folder.h"

namespace quarn::fms {
namespace {

constexpr uint64_t kMiB = 1048576;

TEST(ResourceChecks, AllowedFileLooksAtTheLastExtensionInAnyCase) {
  const std::set<std::string> allowed = {"log", "json", "fmp12"};
  for (const char* name :
       {"Invoices.fmp12", "Invoices.FMP12", "a.b.c.json", "migration.log", "x.Log"}) {
    EXPECT_TRUE(allowed_file(name, allowed)) << name;
  }
  // "fmp12" has no dot and so no extension, "a." has an empty one, and in "Invoices.fmp12.bak"
  // only "bak" counts.
  for (const char* name : {"Invoices", "Invoices.fmp12.bak", "fmp12", "a.", "", "script.sh"}) {
    EXPECT_FALSE(allowed_file(name, allowed)) << name;
  }
}

TEST(ResourceChecks, UuidForms) {
  for (const char* text :
       {"123e4567-e89b-42d3-a456-426614174000", "123E4567-E89B-42D3-A456-426614174000",
        "123e4567e89b42d3a456426614174000", "{123e4567-e89b-42d3-a456-426614174000}",
        "urn:uuid:123e4567-e89b-42d3-a456-426614174000"}) {
    EXPECT_TRUE(is_valid_uuid(text)) << text;
  }
  // Among the refused forms are a digit too few, a letter outside the hexadecimal range, 32 digits
  // with the hyphens in the wrong places, a brace that is never closed and a trailing newline.
  for (const char* text :
       {"123e4567e89b42d3a45642661417400", "123e4567-e89b-42d3-a456-42661417400g",
        "123e4567/e89b-42d3-a456-426614174000", "../../etc/passwd", "",
        "123e4567-e89b42d3-a456-4266-14174000", "{123e4567e89b42d3a456426614174000",
        "123e4567-e89b-42d3-a456-426614174000\n"}) {
    EXPECT_FALSE(is_valid_uuid(text)) << text;
  }
}

// Returns the figures a test sets and ignores the path. Both start at 0, so a test sets just the
// one it needs.
struct FixedResources final : SystemResources {
  uint64_t memory = 0;
  uint64_t disk = 0;
  uint64_t available_memory_bytes() const override { return memory; }
  uint64_t free_disk_bytes(const std::filesystem::path&) const override { return disk; }
};

TEST(ResourceChecks, MemoryAgainstFileSize) {
  struct Case {
    uint64_t available_mib;
    uint64_t file_mib;
    bool expected;
  };
  // With 3200 MB available even a 100000 MB file is accepted, and with 450 MB even a 1 MB file is
  // refused. The cases between fit a need of 1.5 times the file size: 1300 * 1.5 = 1950 is within
  // 2000, but 1400 * 1.5 = 2100 is not.
  const Case cases[] = {
      {3200, 100000, true}, {2000, 1300, true}, {2000, 1400, false},
      {450, 1, false},      {3000, 1, true},    {3000, 2001, false},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    const auto file = folder.write("clone.fmp12", "");
    std::filesystem::resize_file(file, c.file_mib * kMiB);  // sparse: costs no disk
    FixedResources resources;
    resources.memory = c.available_mib * kMiB;
    EXPECT_EQ(enough_ram_available(file, resources), c.expected)
        << c.available_mib << " MB for a " << c.file_mib << " MB file";
  }
}

TEST(ResourceChecks, DiskAgainstFileSize) {
  testing::TempFolder folder;
  const auto file = folder.write("clone.fmp12", std::string(1000, 'x'));
  FixedResources resources;
  // The file has 1000 bytes, so the limit is 1200 and the free space must be strictly greater.
  resources.disk = 1200;  // exactly 1.2 times: not enough
  EXPECT_FALSE(enough_disk_space_available(file, resources));
  resources.disk = 1201;
  EXPECT_TRUE(enough_disk_space_available(file, resources));
}

TEST(ResourceChecks, AMissingFileIsAnError) {
  FixedResources resources;
  // Memory is plentiful and disk is left at 0, yet both calls must throw: a missing file is
  // neither accepted nor reported as a lack of space.
  resources.memory = 100000 * kMiB;
  EXPECT_THROW(enough_ram_available("/nonexistent/clone.fmp12", resources), Error);
  EXPECT_THROW(enough_disk_space_available("/nonexistent/clone.fmp12", resources), Error);
}

TEST(ResourceChecks, TheRunningSystemTellsItsFigures) {
  const PosixSystemResources system;
  // Real figures differ between machines, so the test asks only that they are above zero.
  EXPECT_GT(system.available_memory_bytes(), 0u);
  EXPECT_GT(system.free_disk_bytes("/tmp"), 0u);
  EXPECT_THROW(system.free_disk_bytes("/nonexistent/folder"), Error);
}

}  // namespace
}  // namespace quarn::fms
