/*
 * Runs parse_status_output over two tables of status text. Accepted output must give an equal
 * HostedFileStatus, and refused output must throw an Error with the exact message.
 */
#include "fms/hosted_file_status.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace quarn::fms {
namespace {

const char* const kHeader =
    "ID File                 Clients Size     Status Enabled Extended Privileges Encrypted\n";

TEST(HostedFileStatus, ParsesTheDataRow) {
  struct Case {
    std::string filename;
    std::string output;
    HostedFileStatus expected;
  };
  // Fields are taken from both ends of the row: id, file, clients, size and status from the front,
  // encryption from the last word, and whatever lies between as privileges. So "Normal fmapp
  // fmrest No" gives two privileges and "No". Spaces in a file name come back as "(space)", the
  // status is put in lower case, and blank lines, tabs and a trailing carriage return do no harm.
  const Case cases[] = {
      {"Invoices.fmp12",
       std::string(kHeader) + "3  Invoices.fmp12  2  1.2MB  Normal  fmapp fmrest  No\n",
       {"3", "Invoices.fmp12", 2, "1.2MB", "normal", {"fmapp", "fmrest"}, "No"}},
      {"Invoices.fmp12",
       std::string("\n\n") + kHeader + "3 Invoices.fmp12 0 800KB Closed Yes\n\n",
       {"3", "Invoices.fmp12", 0, "800KB", "closed", {}, "Yes"}},
      {"My Sales Data.fmp12",
       std::string(kHeader) + "12 My Sales Data.fmp12 1 4MB Normal fmapp Yes",
       {"12", "My(space)Sales(space)Data.fmp12", 1, "4MB", "normal", {"fmapp"}, "Yes"}},
      {"A.fmp12",
       std::string(kHeader) + "1\tA.fmp12\t0\t1KB\tOPENING\tfmapp fmxdbc fmodata\tNo\r\n",
       {"1", "A.fmp12", 0, "1KB", "opening", {"fmapp", "fmxdbc", "fmodata"}, "No"}},
      // Without privileges and encryption column the last word still counts as the latter.
      {"A.fmp12",
       std::string(kHeader) + "1 A.fmp12 0 1KB Normal",
       {"1", "A.fmp12", 0, "1KB", "normal", {}, "Normal"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_status_output(c.filename, c.output), c.expected) << c.output;
  }
}

TEST(HostedFileStatus, RefusesAnythingButTwoRows) {
  struct Case {
    std::string output;
    std::string expected_error;
  };
  const std::string prefix =
      "Some unknown error occured while checking the status of the file, 2 rows were not "
      "returned as expected. Output: ";
  // The row count is checked first, and its message lists the trimmed lines in quotes with
  // apostrophes escaped. With two rows the fields are checked: "many" is no client count, and four
  // words are too few, where five were enough in the table above.
  const Case cases[] = {
      {"", prefix + "['']"},
      {"   \n  ", prefix + "['']"},
      {"only a header", prefix + "['only a header']"},
      {"warning: it's late\nID File\n1 A.fmp12 0 1KB Normal No",
       prefix + "['warning: it\\'s late', 'ID File', '1 A.fmp12 0 1KB Normal No']"},
      {std::string(kHeader) + "1 A.fmp12 many 1KB Normal No",
       "Not a number of clients in the status row: 'many'"},
      {std::string(kHeader) + "1 A.fmp12 0 Normal", "Unexpected status row: 1 A.fmp12 0 Normal"},
  };
  for (const Case& c : cases) {
    try {
      parse_status_output("A.fmp12", c.output);
      ADD_FAILURE() << "no error for: " << c.output;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.expected_error);
    }
  }
}

}  // namespace
}  // namespace quarn::fms
