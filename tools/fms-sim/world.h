// The simulator's world: one folder holding everything a simulated FileMaker Server keeps
// (hosted files under Data/Databases, their hosting status, admin and Data API sessions,
// the engine database's tables, fault switches). Tool calls and the HTTP service share it.
//
// Every change runs inside `transact`, which holds an exclusive flock on <world>/lock for
// the whole read-change-write, so concurrent processes and threads see consistent state.
// State sections are JSON files under <world>/state, each replaced whole
// (core/atomic_file.h) and only when it changed. Thread-safe: each transaction opens its
// own lock (core/file_lock.h).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quarn::sim {

using Json = nlohmann::ordered_json;

// The mode of every file the simulator writes: FileMaker Server's group (fmsadmin) shares
// the world, so its members may change each other's files.
constexpr mode_t kWorldFileMode = 0664;

struct WorldLocation {
  std::filesystem::path folder;     // state, lock, sim.port
  std::filesystem::path databases;  // hosted files (FileMaker's Data/Databases)
};

// Where the world lives: `flag` (--world DIR), else the environment variable
// FMS_SIM_WORLD, else <FILEMAKER_HOME>/sim-world derived from where this program is
// installed (<FILEMAKER_HOME>/Database Server/bin/fms-sim), whose hosted files are then
// <FILEMAKER_HOME>/Data/Databases. A world given by flag or environment keeps its hosted
// files in <world>/Data/Databases unless its world.json names another folder.
// Throws quarn::Error when no location can be derived.
WorldLocation locate_world(const std::optional<std::string>& flag);

// All sections of the state, as one JSON object: {"server": {...}, "hosting": {...}, ...}.
using State = Json;

class World {
 public:
  // Creates the folders and the defaults of a new world when missing. Throws quarn::Error
  // when the folder cannot be made.
  explicit World(WorldLocation location);

  const std::filesystem::path& folder() const { return location_.folder; }
  const std::filesystem::path& databases() const { return location_.databases; }

  // Runs `change` with the whole state under the world's lock and writes back the
  // sections it changed. Whatever `change` throws passes through; nothing is written then.
  void transact(const std::function<void(State&)>& change);

  // A copy of the state, read under the lock.
  State snapshot();

  // Appends one line to <world>/journal.jsonl (under the lock).
  void journal(const Json& entry);

  // Removes every state section and journal (the next transaction starts from defaults);
  // hosted files stay.
  void reset_state();

 private:
  State load_sections() const;
  void save_sections(const State& before, const State& after) const;

  WorldLocation location_;
};

// Fresh defaults of every section.
State default_state();

// Hex SHA-256 of `text`: how the world keeps passwords and keys.
std::string sha256_hex(const std::string& text);

// Seconds since the Unix epoch.
long long epoch_seconds();

// Milliseconds since the Unix epoch: when a tool's call took effect, for the benchmarks
// that time the production file's downtime against the migration tool's run.
long long epoch_milliseconds();

// A new random token (32 hex digits).
std::string new_token();

// Uses up one occurrence of the fault `fault` of `faults`: its "count" (1 when absent)
// goes down by one, and the fault is removed once none is left.
void use_up_fault(Json& faults, const Json::iterator& fault);

// The content of `file`; throws quarn::Error naming it when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace quarn::sim
