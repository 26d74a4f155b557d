// Checks on what a development request names before any step runs: names that become
// parts of file names, folders that must not climb out of where they point, and server
// addresses that are placed into URLs carrying admin passwords. Each refusal is a
// quarn::Error whose text names the request member ("file.name must not be empty"), for
// the endpoint to answer as a bad request; the refused value itself is never echoed.
#pragma once

#include <string_view>

namespace quarn::dev {

// `name` (a file, module, branch or target name) is one plain path part: not empty, not
// "." or "..", without "/", "\" or control characters.
void check_plain_name(std::string_view member, std::string_view name);

// As check_plain_name, and `name` keeps something besides one trailing ".fmp12": the names
// of version files, branched copies and clones start from it.
void check_file_name(std::string_view member, std::string_view name);

// `path` (a folder, local or in FileMaker's notation) is not empty and has no ".." part
// and no control characters.
void check_folder_path(std::string_view member, std::string_view path);

// `url` is a host name or address with an optional port ("fms.example.com:443") and
// nothing else: no scheme, path, query, fragment, credentials or blanks.
void check_server_url(std::string_view member, std::string_view url);

// `id` names a migration: a UUID (as the production handler accepts one) that is also a
// plain name, since it names a folder on both hosts.
void check_migration_id(std::string_view member, std::string_view id);

}  // namespace quarn::dev
