/*
 * Finds the world's folder, keeps its state as one JSON file per section, and supplies the
 * hashing, clock, token and file helpers used around it. A transaction takes the lock, loads the
 * sections over the defaults, lets the caller change a copy, and writes back the sections that
 * differ. Snapshots, journal lines and resets take the same lock, each on its own, so none of them
 * may be called from inside a transaction's change function.
 */
#include "world.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/file_lock.h"
#include "core/secure_random.h"

namespace quarn::sim {
namespace fs = std::filesystem;

namespace {

// Each name is both a key of the State and the stem of its file. A section missing here is neither
// loaded, saved nor reset, and one listed here must exist in default_state, because save_sections
// reads it through a const lookup that needs the key.
constexpr const char* kSections[] = {"server", "hosting", "sessions", "engine", "faults", "runs"};

// The databases folder a world names in its world.json, if any.
std::optional<fs::path> configured_databases(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::exists(folder / "world.json", ignored)) return std::nullopt;
  // Parsing without exceptions makes malformed JSON a discarded value, which is not an object, so
  // it counts as naming no folder.
  const Json config = Json::parse(read_file(folder / "world.json"), nullptr, false);
  if (config.is_object() && config.contains("databases") && config["databases"].is_string()) {
    return fs::path(config["databases"].get<std::string>());
  }
  return std::nullopt;
}

WorldLocation explicit_world(const fs::path& folder) {
  // Made absolute so that a later change of working directory does not move the world.
  const fs::path absolute = fs::absolute(folder);
  return {absolute, configured_databases(absolute).value_or(absolute / "Data" / "Databases")};
}

// The exclusive lock on <world>/lock, held until the returned object goes.
FileLock lock_world(const fs::path& folder) { return FileLock(folder / "lock", kWorldFileMode); }

}  // namespace

WorldLocation locate_world(const std::optional<std::string>& flag) {
  // An empty flag or environment variable counts as not given and falls through to the next
  // source.
  if (flag && !flag->empty()) return explicit_world(*flag);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
  if (const char* env = std::getenv("FMS_SIM_WORLD"); env && *env) return explicit_world(env);
  std::error_code error;
  // The link resolves to the real binary, and three parent steps lead to the home:
  // /srv/fm/Database Server/bin/fms-sim gives /srv/fm, so the world is /srv/fm/sim-world.
  const fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) throw Error("Cannot find where fms-sim is installed; give --world DIR");
  // <FILEMAKER_HOME>/Database Server/bin/fms-sim
  const fs::path filemaker_home = program.parent_path().parent_path().parent_path();
  const fs::path folder = filemaker_home / "sim-world";
  return {folder, configured_databases(folder).value_or(filemaker_home / "Data" / "Databases")};
}

// load_sections starts from this object, so a key added here also appears in worlds saved without
// it.
State default_state() {
  return {{"server",
           {{"running", true},
            {"admin_accounts", Json::array()},
            {"admin_session_cap", 5},
            {"odata_enabled", true},
            {"local_names", {"localhost", "127.0.0.1"}},
            {"file_type", "filelinux:"},
            {"next_file_id", 1}}},
          {"hosting", {{"files", Json::object()}}},
          {"sessions", {{"data", Json::object()}, {"admin", Json::object()}}},
          {"engine",
           {{"accounts", Json::array()}, {"next_id", Json::object()}, {"tables", Json::object()}}},
          {"faults",
           {{"busy", Json::array()},
            {"refuse_logins", Json::array()},
            {"fail_requests", Json::array()},
            {"odata", Json::array()},
            {"file_state", Json::array()},
            {"migration", {{"behaviour", "succeed"}}}}},
          {"runs",
           {{"odata", Json::array()}, {"migrations", Json::array()}, {"tools", Json::array()}}}};
}

World::World(WorldLocation location) : location_(std::move(location)) {
  std::error_code error;
  fs::create_directories(location_.folder / "state", error);
  if (error) throw Error("Cannot create the world folder " + location_.folder.string());
  fs::create_directories(location_.databases, error);
  if (error) throw Error("Cannot create the databases folder " + location_.databases.string());
  const fs::path config = location_.folder / "world.json";
  // An existing world.json is left alone. A new one records the databases folder, so that
  // locate_world finds the same one next time.
  if (!fs::exists(config)) {
    replace_file_whole(config, Json{{"databases", location_.databases.string()}}.dump(4) + "\n",
                       kWorldFileMode);
  }
}

void World::transact(const std::function<void(State&)>& change) {
  const FileLock lock = lock_world(location_.folder);
  // The untouched copy is what save_sections compares against. If the change throws, saving is
  // never reached and the lock is released on the way out.
  const State before = load_sections();
  State after = before;
  change(after);
  save_sections(before, after);
}

State World::snapshot() {
  const FileLock lock = lock_world(location_.folder);
  return load_sections();
}

void World::journal(const Json& entry) {
  const FileLock lock = lock_world(location_.folder);
  // Without an indent, dump escapes line breaks inside strings, so an entry stays on one line. The
  // temporary stream closes, and so flushes, before the lock goes.
  std::ofstream(location_.folder / "journal.jsonl", std::ios::app) << entry.dump() << "\n";
}

void World::reset_state() {
  const FileLock lock = lock_world(location_.folder);
  std::error_code ignored;
  // Missing files read as defaults, so deleting them is the whole reset. world.json stays, and
  // with it the choice of databases folder.
  for (const char* section : kSections) {
    fs::remove(location_.folder / "state" / (std::string(section) + ".json"), ignored);
  }
  fs::remove(location_.folder / "journal.jsonl", ignored);
}

// The caller must hold the lock. Stored values replace defaults one key deep: a stored "migration"
// object replaces the default one whole, and a top-level key erased from a section returns with
// its default on the next load.
State World::load_sections() const {
  State state = default_state();
  for (const char* section : kSections) {
    const fs::path file = location_.folder / "state" / (std::string(section) + ".json");
    std::error_code ignored;
    if (!fs::exists(file, ignored)) continue;
    Json stored = Json::parse(read_file(file), nullptr, false);
    // Stopping here keeps a later save from overwriting the damaged file with defaults.
    if (stored.is_discarded()) throw Error("The world's state file is damaged: " + file.string());
    // Keys added in later versions keep their defaults.
    for (auto& [key, value] : stored.items()) state[section][key] = std::move(value);
  }
  return state;
}

void World::save_sections(const State& before, const State& after) const {
  for (const char* section : kSections) {
    if (before[section] == after[section]) continue;
    replace_file_whole(location_.folder / "state" / (std::string(section) + ".json"),
                       after[section].dump(2) + "\n", kWorldFileMode);
  }
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: byte 0x3c gives 3, then 12, which is "c". SHA-256's 32 bytes make
    // 64 digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

long long epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long epoch_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A count of 3 becomes 2, while a count of 1 or an absent one reaches 0 and erases the entry.
// Erasing invalidates the iterator, so callers must not use it or step on from it afterwards.
void use_up_fault(Json& faults, const Json::iterator& fault) {
  const int left = fault->value("count", 1) - 1;
  if (left <= 0) {
    faults.erase(fault);
  } else {
    (*fault)["count"] = left;
  }
}

std::string new_token() {
  static const char* kHex = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : secure_random_bytes(16)) {
    token += kHex[byte >> 4];
    token += kHex[byte & 15];
  }
  return token;
}

// An empty file gives an empty string rather than an error, which load_sections then rejects as
// damaged because it is not valid JSON.
std::string read_file(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw Error("Cannot read " + file.string());
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

}  // namespace quarn::sim
