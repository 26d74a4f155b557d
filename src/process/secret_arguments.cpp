#include "process/secret_arguments.h"

#include <initializer_list>

namespace quarn::process {
namespace {

SecretArguments combined(std::initializer_list<const SecretArguments*> tables) {
  SecretArguments all;
  for (const SecretArguments* table : tables) {
    all.flags.insert(all.flags.end(), table->flags.begin(), table->flags.end());
    all.assignable_flags.insert(all.assignable_flags.end(), table->assignable_flags.begin(),
                                table->assignable_flags.end());
    all.positional.insert(all.positional.end(), table->positional.begin(), table->positional.end());
  }
  return all;
}

}  // namespace

const SecretArguments& fms_tool_secret_arguments() {
  static const SecretArguments table{
      .flags = {"-p", "-e", "--key"},
      .assignable_flags = {},
      .positional = {{"--saveAsXML", 3}},  // --saveAsXML <file> <account> <password>
  };
  return table;
}

const SecretArguments& migration_tool_secret_arguments() {
  static const SecretArguments table{
      .flags = {},
      .assignable_flags = {"-src_pwd", "--src_pwd", "-clone_pwd", "--clone_pwd", "-src_key",
                           "--src_key", "-clone_key", "--clone_key"},
      .positional = {},
  };
  return table;
}

const SecretArguments& installer_secret_arguments() {
  static const SecretArguments table{
      .flags = {"-p"},
      .assignable_flags = {"--password"},
      .positional = {},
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
