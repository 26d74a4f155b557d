// The file tools beside fmsadmin:
//   FMDeveloperTool --saveAsXML <file> <account> <password> -t <out.xml> [-f] [-e <key>]
//   exploder <source file or folder> <target folder>
//   FMDataMigration -src_path ... -clone_path ... -target_path ... [-v] [options]
// Each returns its exit status; messages go to `out` (the tools' standard output) and
// `err`. They read the world for hosting state and migration behaviour faults.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "world.h"

namespace quarn::sim {

int run_developer_tool(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err);

// Splits every FMSaveAsXML document of `source` (a file, or each *.xml in a folder) into one
// text file per table, layout, value list and script below `target`: tables/, layouts/,
// value_lists/, scripts/<group>/... Rewrites only changed files and deletes files of
// objects that are gone. Does not need a world.
int run_exploder(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

int run_data_migration(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err);

}  // namespace quarn::sim
