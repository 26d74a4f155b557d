/*
 * Finds the boot volume's name by running diskutil and searching its text for a label. The parsing
 * works on views into the output and copies the name only at the end, so the result does not
 * depend on the output's lifetime.
 */
#include "fms/mac_volume.h"

#include <algorithm>
#include <utility>

#include "core/blank_trim.h"
#include "core/errors.h"

namespace quarn::fms {
namespace {

constexpr std::string_view kVolumeNameLabel = "Volume Name:";
// The text between the first ":" of the line and the next ":" or the end of the line.
std::string_view first_field_after_colon(std::string_view line) {
  const size_t start = line.find(':') + 1;  // the line holds the label, so it has a ":"
  const size_t end = line.find(':', start);
  return line.substr(start, end == std::string_view::npos ? end : end - start);
}

std::optional<std::string_view> first_line_containing(std::string_view text,
                                                      std::string_view needle) {
  size_t begin = 0;
  while (begin < text.size()) {
    // A last line without a newline ends at the text's end; begin then passes the size and the
    // loop stops.
    const size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = text.substr(begin, end - begin);
    if (line.find(needle) != std::string_view::npos) return line;
    begin = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_volume_name(std::string_view diskutil_output) {
  const std::optional<std::string_view> line =
      first_line_containing(diskutil_output, kVolumeNameLabel);
  if (!line) return std::nullopt;
  // For "   Volume Name:   Macintosh HD" this gives "Macintosh HD". A label with nothing after it
  // gives an empty string, not nullopt.
  return std::string(trim_blanks(first_field_after_colon(*line)));
}

std::string get_mac_volume_name(process::CommandRunner& runner) {
  const process::CommandResult result = runner.run_command({"diskutil", "info", "/"});
  std::optional<std::string> name = parse_volume_name(result.output);
  // The exit status is not consulted; a missing label is what counts as failure.
  if (!name) throw Error("Volume name not found in diskutil output");
  return std::move(*name);
}

}  // namespace quarn::fms
