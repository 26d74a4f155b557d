// fmsadmin's status table as the handler reads it: every row the simulator prints parses
// by the handler's own rules (blanks in names, encrypted files, transitional states).
#include <gtest/gtest.h>

#include "fms/hosted_file_status.h"
#include "hosting.h"
#include "sim_world_fixture.h"

namespace quarn::sim {
namespace {

// Prints a row and reads it back, so a change to either the simulator's table or the handler's
// parser shows up here. The rows mix blanks, single and double, with different states and
// privilege lists, one of them empty.
TEST(SimStatusTable, EveryRowParsesByTheHandlersRules) {
  const std::vector<StatusRow> cases = {
      {"1", "Sales.fmp12", 0, "12K", "Normal", {"fmapp", "fmrest", "fmodata"}, false},
      {"2", "Sales Data 2024.fmp12", 3, "1.8M", "Closed", {}, true},
      {"13", "Invoices.fmp12", 1, "2.1G", "Opening", {"fmapp"}, true},
      {"7", "A  B.fmp12", 0, "4K", "Closing", {"fmxdbc", "fmphp"}, false},
  };
  for (const StatusRow& row : cases) {
    const std::string output = format_status_table({row});
    const fms::HostedFileStatus parsed = fms::parse_status_output(row.file, output);
    // The parser returns blanks in a name as "(space)", so the expected name is rewritten the same
    // way. The search resumes 7 characters on, the length of that word: in "A  B.fmp12" the blank
    // at 1 is replaced and the second is then found at 8.
    std::string shown = row.file;
    for (size_t at = shown.find(' '); at != std::string::npos; at = shown.find(' ', at + 7)) {
      shown.replace(at, 1, "(space)");
    }
    EXPECT_EQ(parsed.id, row.id) << output;
    EXPECT_EQ(parsed.file, shown) << output;
    EXPECT_EQ(parsed.clients, row.clients) << output;
    EXPECT_EQ(parsed.size, row.size) << output;
    // The table prints the state with a capital, while the parser returns it in lower case.
    std::string lower = row.status;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(parsed.status, lower) << output;
    EXPECT_EQ(parsed.enabled_extended_privileges, row.privileges) << output;
    EXPECT_EQ(parsed.encrypted, row.encrypted ? "Yes" : "No") << output;
  }
}

TEST(SimStatusTable, SizesReadAsOneWord) {
  // Kilobytes round up, so 1 byte is 1K and 1025 bytes are 2K. Larger units round to one decimal:
  // 2254857830 bytes lie just below 2.1G, and cutting off would give 2.0G.
  const std::vector<std::pair<std::uintmax_t, std::string>> cases = {
      {0, "0K"}, {1, "1K"}, {1024, "1K"}, {1025, "2K"}, {1887437, "1.8M"}, {2254857830ull, "2.1G"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(SimStatusTable, StatusFileOfASeededFileParses) {
  testing::SimWorld sim;
  sim.seed_file("Sales Data.fmp12", true);
  sim.seed_file("Vault.fmp12", false, {{"ear_key", "k3y"}});
  const auto sales = sim.fmsadmin({"STATUS", "FILE", "Sales Data.fmp12"});
  ASSERT_EQ(sales.status, 0) << sales.output;
  // The name is passed with its real blank, although the parsed row shows it as "(space)".
  const auto parsed = fms::parse_status_output("Sales Data.fmp12", sales.output);
  EXPECT_EQ(parsed.file, "Sales(space)Data.fmp12");
  EXPECT_EQ(parsed.status, "normal");
  EXPECT_EQ(parsed.encrypted, "No");
  // STATUS needs no key for an encrypted file; the key matters when opening it.
  const auto vault = sim.fmsadmin({"STATUS", "FILE", "Vault.fmp12"});
  const auto vault_parsed = fms::parse_status_output("Vault.fmp12", vault.output);
  EXPECT_EQ(vault_parsed.status, "closed");
  EXPECT_EQ(vault_parsed.encrypted, "Yes");
}

TEST(SimStatusTable, InjectedTransitionalStateShowsForItsCount) {
  testing::SimWorld sim;
  sim.seed_file("Sales.fmp12", true);
  sim.control("POST", "faults/file-state",
              {{"file", "Sales.fmp12"}, {"status", "Closing"}, {"count", 2}});
  std::vector<std::string> seen;
  // Each STATUS call uses up one of the two injected answers, so the third shows the real state. A
  // further STATUS call before the loop would shift the result.
  for (int i = 0; i < 3; ++i) {
    seen.push_back(fms::parse_status_output("Sales.fmp12",
                                            sim.fmsadmin({"STATUS", "FILE", "Sales.fmp12"}).output)
                       .status);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"closing", "closing", "normal"}));
}

}  // namespace
}  // namespace quarn::sim
