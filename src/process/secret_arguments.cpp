/*
 * Holds the tables that say where secrets stand in a command line, one for each kind of tool and
 * one that joins them. Each is a function-local static, built once on first use even with several
 * threads calling, and returned by reference, so callers share it.
 */
#include "process/secret_arguments.h"

#include <initializer_list>

namespace quarn::process {
namespace {

// Appends the four lists of each table in the order given and keeps duplicates. A list added to
// SecretArguments must be appended here too, or the joined table would lack its entries.
SecretArguments combined(std::initializer_list<const SecretArguments*> tables) {
  SecretArguments all;
  for (const SecretArguments* table : tables) {
    all.flags.insert(all.flags.end(), table->flags.begin(), table->flags.end());
    all.assignable_flags.insert(all.assignable_flags.end(), table->assignable_flags.begin(),
                                table->assignable_flags.end());
    all.positional.insert(all.positional.end(), table->positional.begin(), table->positional.end());
    all.after_program.insert(all.after_program.end(), table->after_program.begin(),
                             table->after_program.end());
  }
  return all;
}

}  // namespace

const SecretArguments& fms_tool_secret_arguments() {
  static const SecretArguments table{
      .flags = {"-p", "-e", "--key"},
      .assignable_flags = {},
      .positional = {{"--saveAsXML", 3}},  // --saveAsXML <file> <account> <password>
      .after_program = {},
  };
  return table;
}

const SecretArguments& migration_tool_secret_arguments() {
  static const SecretArguments table{
      .flags = {},
      .assignable_flags = {"-src_pwd", "--src_pwd", "-clone_pwd", "--clone_pwd", "-src_key",
                           "--src_key", "-clone_key", "--clone_key"},
      .positional = {},
      .after_program = {},
  };
  return table;
}

const SecretArguments& installer_secret_arguments() {
  // The count starts after the script, so in "sudo update_quarn_unix.sh admin pw" the 2 lands on
  // pw.
  static const SecretArguments table{
      .flags = {},
      .assignable_flags = {},
      .positional = {},
      // <installer> <username> <password>, whatever starts the installer before it
      .after_program = {{"update_quarn_unix.sh", 2}, {"update_quarn_windows.ps1", 2}},
  };
  return table;
}

const SecretArguments& known_secret_arguments() {
  static const SecretArguments table =
      combined({&fms_tool_secret_arguments(), &migration_tool_secret_arguments(),
                &installer_secret_arguments()});
  return table;
}

}  // namespace quarn::process
