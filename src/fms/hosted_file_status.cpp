/*
 * Turns the text of one status run into a record by position: the output is trimmed and split into
 * lines, the second line is split at blanks, and each word is assigned by its index. That works
 * only if the file name is a single word, so names with spaces are rewritten before the split.
 * Errors are thrown before a record is returned, so callers never see a partly filled one.
 */
#include "fms/hosted_file_status.h"

#include <climits>
#include <sstream>

#include "core/blank_trim.h"
#include "core/errors.h"
#include "core/text_case.h"
#include "core/whole_number.h"
#include "process/command_masking.h"

namespace quarn::fms {
namespace {

// The text after the last newline is a line as well, even when empty, so "" gives one line and
// "a\r\nb" gives "a" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop below would not end.
  if (from.empty()) return text;
  // The search resumes after the inserted text, so a replacement that contains the search text is
  // not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> words_of(std::string_view row) {
  std::istringstream stream{std::string(row)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

int parse_client_count(const std::string& word) {
  const std::optional<long> clients = whole_number(word);
  // long can be wider than int; where it is, 3000000000 parses but is refused here instead of
  // being narrowed to a wrong count.
  if (!clients || *clients < INT_MIN || *clients > INT_MAX) {
    throw Error("Not a number of clients in the status row: '" + word + "'");
  }
  return static_cast<int>(*clients);
}

}  // namespace

std::string format_lines(const std::vector<std::string>& lines) {
  return process::format_command_for_log(lines);
}

HostedFileStatus parse_status_output(std::string_view filename, std::string_view output) {
  const std::vector<std::string> lines = split_lines(trim_blanks(output));
  if (lines.size() != 2) {
    throw Error(
        "Some unknown error occured while checking the status of the file, 2 rows were not "
        "returned as expected. Output: " +
        format_lines(lines));
  }
  std::string row = lines[1];
  if (filename.find(' ') != std::string_view::npos) {
    // "My File.fmp12" becomes "My(space)File.fmp12". Left as two words it would shift the rest,
    // and "File.fmp12" would be read as the client count. The record keeps the rewritten name.
    row = replace_all(row, filename, replace_all(std::string(filename), " ", "(space)"));
  }
  const std::vector<std::string> words = words_of(row);
  if (words.size() < 5) throw Error("Unexpected status row: " + row);
  HostedFileStatus status;
  status.id = words[0];
  status.file = words[1];
  status.clients = parse_client_count(words[2]);
  status.size = words[3];
  // Lower case makes "Normal" equal to kStatusNormal, which open and close compare against
  // exactly.
  status.status = lower_case(words[4]);
  // The privileges stand between the status and the last word; there may be none.
  if (words.size() > 6)
    status.enabled_extended_privileges.assign(words.begin() + 5, words.end() - 1);
  status.encrypted = words.back();
  return status;
}

}  // namespace quarn::fms
