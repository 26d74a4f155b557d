/*
 * Sends log entries to a file in a temporary folder and reads the file back to check what was
 * written. Each test that logs opens the file first and then asks for the component's logger. The
 * layout, the escaping of control characters and the failure to open a file are covered.
 */
#include "core/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/temp_folder.h"

namespace quarn::logging {
namespace {

TEST(Logging, LinesHaveTheFileLayoutAndUpperCaseLevelNames) {
  testing::TempFolder folder;
  const auto file = folder.write("quarn.log", "an earlier line\n");
  open_log_file(file);
  auto log = component(kEngineManager);
  log->debug("first");
  log->info("second");
  log->warn("third");
  log->error("fourth");

  // Nothing is flushed here, so the entries must have reached the file by the time the logging
  // calls return.
  const std::string text = testing::TempFolder::read(file);
  EXPECT_EQ(text.rfind("an earlier line\n", 0), 0u) << "the file is appended to, not replaced";
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - service\.utils\.engine_manager - )"
      R"((DEBUG - first|INFO - second|WARNING - third|ERROR - fourth))");
  std::istringstream lines(text.substr(std::string("an earlier line\n").size()));
  // The pattern accepts any of the four messages and the loop would pass on no lines at all, so
  // the count shows that none is missing.
  int matched = 0;
  for (std::string entry; std::getline(lines, entry); ++matched) {
    EXPECT_TRUE(std::regex_match(entry, line)) << entry;
  }
  EXPECT_EQ(matched, 4);
  EXPECT_EQ(component(kEngineManager), log) << "one logger per component";
}

TEST(Logging, ControlCharactersInAMessageAreEscapedSoEachEntryIsOneLine) {
  testing::TempFolder folder;
  const auto file = folder.path() / "quarn.log";
  open_log_file(file);
  auto log = component(kEngineManager);
  // The explicit length of 15 keeps the NUL byte and everything after it; without it the string
  // would end after "a".
  log->debug("Log ID: {}", std::string("a\0b\ac\r\nd\x1b[31me\x7f", 15));
  log->debug("Error: 802 (Unable to open file)\n");
  log->info("plain");

  const std::string text = testing::TempFolder::read(file);
  std::istringstream lines(text);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(lines, entry);) entries.push_back(entry);
  // A raw line break in either of the first two messages would give more than three entries, and
  // the checks by index below need all three.
  ASSERT_EQ(entries.size(), 3u) << text;
  EXPECT_TRUE(entries[0].ends_with(R"(DEBUG - Log ID: a\x00b\x07c\r\nd\x1b[31me\x7f)"))
      << entries[0];
  EXPECT_TRUE(entries[1].ends_with(R"(DEBUG - Error: 802 (Unable to open file)\n)")) << entries[1];
  EXPECT_TRUE(entries[2].ends_with("INFO - plain")) << entries[2];
}

TEST(Logging, AFileThatCannotBeOpenedIsAnError) {
  testing::TempFolder folder;
  // A folder already has this name, so opening it as a log file fails whatever permissions the
  // test runs with.
  std::filesystem::create_directory(folder.path() / "taken");
  EXPECT_THROW(open_log_file(folder.path() / "taken"), Error);
}

}  // namespace
}  // namespace quarn::logging
