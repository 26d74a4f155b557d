// The `fmsadmin` personality: FileMaker Server's command-line administration tool as the
// handler calls it (STATUS FILE, LIST FILES, OPEN, CLOSE, REMOVE, BACKUP), acting on the
// world under its lock. Credentials are checked on every call; a stopped server fails every
// call; failures print "Error: <n> (<text>)" and exit non-zero (n modulo 256, 1 if that is 0).
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "world.h"

namespace quarn::sim {

// Runs one fmsadmin command line (`arguments` without the program name); returns the
// exit status. Output goes to `out`; answers to prompts are read from `in`.
int run_fmsadmin(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                 std::istream& in);

// The command line as it may be shown: values after -p, --password and --key masked.
std::string masked_command(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quarn::sim
