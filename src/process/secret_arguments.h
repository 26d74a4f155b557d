// Where each outside program the handler runs takes its secrets, as tables for
// mask_secret_arguments.
//
// fmsadmin and FMDeveloperTool: the word after "-p" (password), "-e" (encryption key) or
// "--key", and the third word after "--saveAsXML" (its password).
// The FileMaker data migration tool: the word after "-src_pwd", "-clone_pwd", "-src_key" or
// "-clone_key", each also with two dashes ("--src_pwd") and in the "-src_pwd=<secret>" form.
// The installers the self-update starts (update_quarn_unix.sh, update_quarn_windows.ps1)
// take the administrator's password as the second word after their own path.
#pragma once

#include "process/command_masking.h"

namespace quarn::process {

const SecretArguments& fms_tool_secret_arguments();
const SecretArguments& migration_tool_secret_arguments();
const SecretArguments& installer_secret_arguments();

// All of the above in one table.
const SecretArguments& known_secret_arguments();

}  // namespace quarn::process
