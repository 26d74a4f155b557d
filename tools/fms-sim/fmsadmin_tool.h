// The `fmsadmin` personality: FileMaker Server's command-line administration tool as the
// handler calls it (STATUS FILE, LIST FILES, OPEN, CLOSE, REMOVE, BACKUP), acting on the
// world under its lock. Credentials are checked on every call; a stopped server fails every
// call; failures print "Error: <n> (<text>)" and exit non-zero (n modulo 256, 1 if that is 0).
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "world.h"

namespace quarn::sim {

// Runs one fmsadmin command line (`arguments` without the program name) as the server
// carries it out; returns the exit status. Output goes to `out`; answers to prompts are
// read from `in`.
int run_fmsadmin(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                 std::istream& in);

// Hands a command line to the running server and prints its answer; returns the exit status.
using ServerCommand =
    std::function<int(const std::vector<std::string>& arguments, std::ostream& out)>;

// The fmsadmin program: BACKUP is carried out by the server process (the backup's files
// are written by the server's own account, not the caller's), through `server`; every
// other command is run here with run_fmsadmin.
int run_fmsadmin_tool(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                      std::istream& in, const ServerCommand& server);

// The command line as it may be shown: values after -p, --password and --key masked.
std::string masked_command(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quarn::sim
