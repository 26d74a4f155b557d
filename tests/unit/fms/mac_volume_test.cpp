/*
 * Tests how the volume name is read from diskutil's text, first through the parser alone and then
 * through the function that runs the command. Both tests walk the same table, so the two must
 * agree on each case. Where the parser answers with no value, the command version must throw.
 */
#include "fms/mac_volume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace quarn::fms {
namespace {

// Answers every command with the same output and records what it was asked to run.
class ScriptedDiskutil : public process::CommandRunner {
 public:
  explicit ScriptedDiskutil(std::string output) : output_(std::move(output)) {}

  // Reports exit status 0 whatever the output, so an error in these tests can only come from the
  // text.
  process::CommandResult run_command(const process::Command& command,
                                     const process::RunOptions& options) override {
    commands.push_back(command);
    timeouts.push_back(options.timeout);
    return {output_, 0};
  }
  std::string run_command_backgrounded(const process::Command&,
                                       const process::RunOptions&) override {
    // ADD_FAILURE marks the test as failed but does not leave the function, so a return value is
    // still needed.
    ADD_FAILURE() << "diskutil is never run in the background";
    return process::kBackgroundError;
  }

  std::vector<process::Command> commands;
  std::vector<std::optional<std::chrono::milliseconds>> timeouts;

 private:
  std::string output_;
};

struct VolumeCase {
  const char* name;
  std::string output;
  std::optional<std::string> expected;  // none: no volume name
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid for both tests.
const std::vector<VolumeCase>& volume_cases() {
  // The name is the text after the label, up to a further colon or the end of the line, with
  // blanks trimmed at both ends only. So "Disk: extra" gives "Disk", and "Server  Disk 2" keeps
  // its double blank. The label is matched with its exact case.
  static const std::vector<VolumeCase> cases = {
      {"a typical listing",
       "   Device Identifier:         disk3s1s1\n"
       "   Volume Name:               Macintosh HD\n"
       "   Mounted:                   Yes\n",
       "Macintosh HD"},
      {"blanks around the name are trimmed", "Volume Name: \t Data \t\r\n", "Data"},
      {"blanks inside the name are kept", "   Volume Name:   Server  Disk 2   ", "Server  Disk 2"},
      {"the first matching line wins", "Volume Name: First\nVolume Name: Second\n", "First"},
      {"a colon after the name ends it", "   Volume Name:   Disk: extra\n", "Disk"},
      {"the last line without a newline", "Mounted: Yes\nVolume Name: Last", "Last"},
      {"no volume line", "   Device Identifier:   disk3s1s1\n   Mounted:   Yes\n", std::nullopt},
      {"the label spelled otherwise", "   Volume name:   Macintosh HD\n", std::nullopt},
      {"no output", "", std::nullopt},
  };
  return cases;
}

TEST(MacVolumeTest, ParsesTheVolumeName) {
  for (const VolumeCase& c : volume_cases()) {
    EXPECT_EQ(parse_volume_name(c.output), c.expected) << c.name;
  }
}

TEST(MacVolumeTest, GetsTheVolumeNameFromDiskutilOrThrows) {
  for (const VolumeCase& c : volume_cases()) {
    ScriptedDiskutil diskutil(c.output);
    if (c.expected) {
      EXPECT_EQ(get_mac_volume_name(diskutil), *c.expected) << c.name;
    } else {
      try {
        get_mac_volume_name(diskutil);
        ADD_FAILURE() << c.name << ": no error thrown";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Volume name not found in diskutil output") << c.name;
      }
    }
    // Comparing the whole list also proves that the command ran just once, for the root volume.
    EXPECT_EQ(diskutil.commands, (std::vector<process::Command>{{"diskutil", "info", "/"}}))
        << c.name;
    // An assertion that stops the test here, because the next line reads element 0.
    ASSERT_EQ(diskutil.timeouts.size(), 1u) << c.name;
    // The command is run without a time limit.
    EXPECT_FALSE(diskutil.timeouts[0].has_value()) << c.name;
  }
}

}  // namespace
}  // namespace quarn::fms
