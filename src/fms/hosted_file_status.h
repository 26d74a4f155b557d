// Reading `fmsadmin STATUS FILE` output: a header row and one data row per file, whose
// words are the id, the name (blanks shown as "(space)"), the client count, the size, the
// status word, any extended privileges and Yes/No for encryption. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::fms {

// Status words that flows act on.
inline constexpr std::string_view kStatusNormal = "normal";
inline constexpr std::string_view kStatusClosed = "closed";

struct HostedFileStatus {
  std::string id;
  std::string file;
  int clients = 0;
  std::string size;
  std::string status;  // lower case
  std::vector<std::string> enabled_extended_privileges;
  std::string encrypted;

  bool operator==(const HostedFileStatus&) const = default;
};

// The status record of `filename` from the output of one STATUS FILE run. Throws
// quarn::Error "Some unknown error occured while checking the status of the file, 2 rows
// were not returned as expected. Output: [...]" unless the output is exactly two lines,
// and a quarn::Error when the data row is too short or its client count not a number.
HostedFileStatus parse_status_output(std::string_view filename, std::string_view output);

// The lines written as a list literal: ['first', 'second'].
std::string format_lines(const std::vector<std::string>& lines);

}  // namespace quarn::fms
