// The name of the macOS volume the system boots from ("Macintosh HD"), which FileMaker
// Server puts in front of its own paths on a Mac. It is read from `diskutil info /`.
// Thread-safe as far as the given CommandRunner is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/command_runner.h"

namespace quarn::fms {

// The volume name in `diskutil info /` output: from the first line containing
// "Volume Name:", the text between that line's first ":" and the next ":" (or the end of
// the line), without blanks at either end. None when no line names the volume.
std::optional<std::string> parse_volume_name(std::string_view diskutil_output);

// Runs `diskutil info /` without a time-out and returns the volume name. Throws
// quarn::Error "Volume name not found in diskutil output" when the output has no volume
// name, and whatever the runner throws when diskutil cannot be run.
std::string get_mac_volume_name(process::CommandRunner& runner);

}  // namespace quarn::fms
