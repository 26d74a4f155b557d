/*
 * Checks the log by writing through loggers into a temporary folder and reading the file back as
 * text. The tests of line layout and escaping go through open_log_file and component: component is
 * given no path, so the file it writes to is state kept by the logging module, and each test opens
 * its own file before it logs. The rotation tests bypass that state and put spdlog loggers
 * directly on AppendLineSink, with the pattern "%v" so that a line in the file is the bare
 * message.
 */
#include "core/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/logging_sink.h"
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

  const std::string text = testing::TempFolder::read(file);
  // With a start position of 0, rfind can match only at index 0, so this asks whether the text
  // begins with the earlier line.
  EXPECT_EQ(text.rfind("an earlier line\n", 0), 0u) << "the file is appended to, not replaced";
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - service\.utils\.engine_manager - )"
      R"((DEBUG - first|INFO - second|WARNING - third|ERROR - fourth))");
  std::istringstream lines(text.substr(std::string("an earlier line\n").size()));
  int matched = 0;
  for (std::string entry; std::getline(lines, entry); ++matched) {
    // regex_match must consume the whole entry, and the alternation ties each level to its
    // message: "WARNING - second" would fail.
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
  // The explicit length 15 keeps the bytes after the embedded "\0"; built from the literal alone,
  // the string would end after "a".
  log->debug("Log ID: {}", std::string("a\0b\ac\r\nd\x1b[31me\x7f", 15));
  // If the closing "\n" were written raw, getline would find an empty fourth entry.
  log->debug("Error: 802 (Unable to open file)\n");
  log->info("plain");

  const std::string text = testing::TempFolder::read(file);
  std::istringstream lines(text);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(lines, entry);) entries.push_back(entry);
  ASSERT_EQ(entries.size(), 3u) << text;
  EXPECT_TRUE(entries[0].ends_with(R"(DEBUG - Log ID: a\x00b\x07c\r\nd\x1b[31me\x7f)"))
      << entries[0];
  EXPECT_TRUE(entries[1].ends_with(R"(DEBUG - Error: 802 (Unable to open file)\n)")) << entries[1];
  EXPECT_TRUE(entries[2].ends_with("INFO - plain")) << entries[2];
}

TEST(Logging, AFileThatCannotBeOpenedIsAnError) {
  testing::TempFolder folder;
  // A directory holds the name, so no file can be opened for writing there.
  std::filesystem::create_directory(folder.path() / "taken");
  EXPECT_THROW(open_log_file(folder.path() / "taken"), Error);
}

// Two sinks on one file stand for two worker processes: each has its own descriptor, and
// rotations of either must be followed by the other.
TEST(Logging, TheFileRotatesBySizeAcrossWritersWithWholeLinesAndBoundedParts) {
  testing::TempFolder folder;
  const auto file = folder.path() / "quarn.log";
  const LogRotation rotation{1000, 3};
  std::vector<std::shared_ptr<spdlog::logger>> writers;
  for (const char* name : {"first", "second"}) {
    auto sink = std::make_shared<AppendLineSink>(file, rotation);
    sink->set_pattern("%v");
    writers.push_back(std::make_shared<spdlog::logger>(name, sink));
  }
  constexpr int kLines = 400;
  const std::string padding(40, '.');
  // Each line takes 51 bytes with its line end, so 400 lines make 20400 bytes, far more than four
  // files of about 1000 hold: the early lines are rotated away.
  for (int i = 0; i < kLines; ++i) writers[i % 2]->info("line {:04d} {}", i, padding);

  std::vector<int> kept;  // line numbers, oldest part first
  // Starts at 4, one past the kept parts, so that a leftover "quarn.log.4" trips the assertion
  // below; part 0 is the live file and holds the newest lines.
  for (int part = rotation.kept_parts + 1; part >= 0; --part) {
    const auto name =
        part == 0 ? file : std::filesystem::path(file.string() + "." + std::to_string(part));
    if (!std::filesystem::exists(name)) continue;
    ASSERT_LE(part, rotation.kept_parts) << "no part past the kept ones";
    EXPECT_LE(std::filesystem::file_size(name), rotation.max_bytes + 100) << name;
    std::istringstream lines(testing::TempFolder::read(name));
    for (std::string entry; std::getline(lines, entry);) {
      ASSERT_TRUE(std::regex_match(entry, std::regex("line \\d{4} \\.{40}"))) << entry;
      kept.push_back(std::stoi(entry.substr(5, 4)));
    }
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), kLines - 1);
  // The newest lines are all there, in order, none twice: nothing lost at a rotation.
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1) << i;
  // The bound is 3 * 1000 / 60 = 50 lines; two files of at most 1100 bytes hold 42 at most, so
  // passing takes a third.
  EXPECT_GT(kept.size(), 3u * rotation.max_bytes / 60) << "the kept parts are used";
}

TEST(Logging, AWriterFollowsAFileRenamedByAnOutsideRotation) {
  testing::TempFolder folder;
  const auto file = folder.path() / "quarn.log";
  auto sink = std::make_shared<AppendLineSink>(file, LogRotation{});
  sink->set_pattern("%v");
  spdlog::logger writer("writer", sink);
  writer.info("before");
  // A rename leaves an open descriptor on the renamed file, so "after" reaches the new quarn.log
  // only if the sink notices that its path changed.
  std::filesystem::rename(file, folder.path() / "quarn.log.old");
  writer.info("after");
  EXPECT_EQ(testing::TempFolder::read(folder.path() / "quarn.log.old"), "before\n");
  EXPECT_EQ(testing::TempFolder::read(file), "after\n");
}

}  // namespace
}  // namespace quarn::logging
