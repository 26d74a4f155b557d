// The command `quarn-handler [-v | --check-info]`: answers the version query, or (as the
// service account) checks info.json exactly as a start does and prints the role or the
// refusal (setup-host --check runs it), or checks the account, ends
// stale handler processes, reads the handler type, assembles the service and runs it in
// the prefork HTTP server. Progress and errors are console lines on standard output.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "app/version.h"  // kQuarnHandlerVersion

namespace quarn::app {

// True when the name of the process's real user is exactly "quarn".
bool is_user_quarn();

// The handler type at quarn.handler.type of the configuration file, as read: a text as
// it is, any other value as it reads in a text ("5", "None" for null), so that it is
// refused as an unknown type. Throws quarn::Error when the file cannot be read, is not
// JSON or has no type.
std::string load_configuration(const std::filesystem::path& info_file);

// Runs the launcher; returns the process's exit status.
int run_launcher(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

}  // namespace quarn::app
