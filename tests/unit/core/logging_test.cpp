#include "core/logging.h"

#include <gtest/gtest.h>

#include <regex>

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

  const std::string text = testing::TempFolder::read(file);
  EXPECT_EQ(text.rfind("an earlier line\n", 0), 0u) << "the file is appended to, not replaced";
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - service\.utils\.engine_manager - )"
      R"((DEBUG - first|INFO - second|WARNING - third|ERROR - fourth))");
  std::istringstream lines(text.substr(std::string("an earlier line\n").size()));
  int matched = 0;
  for (std::string entry; std::getline(lines, entry); ++matched) {
    EXPECT_TRUE(std::regex_match(entry, line)) << entry;
  }
  EXPECT_EQ(matched, 4);
  EXPECT_EQ(component(kEngineManager), log) << "one logger per component";
}

TEST(Logging, AFileThatCannotBeOpenedIsAnError) {
  testing::TempFolder folder;
  std::filesystem::create_directory(folder.path() / "taken");
  EXPECT_THROW(open_log_file(folder.path() / "taken"), Error);
}

}  // namespace
}  // namespace quarn::logging
