// How the POSIX runner and starter turn a command into a started child: never in the
// prefork master, the working folder checked first, the program looked up on the child's
// own PATH, the handler's environment with that PATH, the output where it was asked to go.
#pragma once

#include <filesystem>
#include <optional>

#include "process/command_runner.h"
#include "process/posix_process.h"

namespace quarn::process {

struct ChildLaunch {
  std::optional<std::filesystem::path> cwd;  // none: the handler's own folder
  ChildOutput output = ChildOutput::kCapture;
  std::optional<std::filesystem::path> output_file;  // with ChildOutput::kAppendToFile
  ChildGrouping grouping = ChildGrouping::kOwnProcessGroup;
};

// Starts the command. Throws quarn::Error: "Cannot run an empty command", "Cannot run
// <program> in the prefork master: ...", "Cannot run <program> in <folder>: <reason>",
// "Cannot write the output of <program> to <file>: <reason>" or
// "Cannot run <program>: <reason>".
ChildProcess start_child(const Command& command, const ChildLaunch& launch);

// A thread of its own waits for `child`, so that it never stays a zombie and the caller
// never waits. When the thread cannot be started, `child` is destroyed with it: killed and
// reaped, and std::system_error reaches the caller.
void reap_in_background(ChildProcess child);

}  // namespace quarn::process
