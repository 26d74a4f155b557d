#include "world.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/secure_random.h"

namespace quarn::sim {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSections[] = {"server", "hosting", "sessions", "engine", "faults", "runs"};

// The databases folder a world names in its world.json, if any.
std::optional<fs::path> configured_databases(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::exists(folder / "world.json", ignored)) return std::nullopt;
  const Json config = Json::parse(read_file(folder / "world.json"), nullptr, false);
  if (config.is_object() && config.contains("databases") && config["databases"].is_string()) {
    return fs::path(config["databases"].get<std::string>());
  }
  return std::nullopt;
}

WorldLocation explicit_world(const fs::path& folder) {
  const fs::path absolute = fs::absolute(folder);
  return {absolute, configured_databases(absolute).value_or(absolute / "Data" / "Databases")};
}

// RAII holder of the exclusive lock on <world>/lock.
class WorldLock {
 public:
  explicit WorldLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0664);
    if (fd_ < 0) throw Error("Cannot open the world lock " + file.string());
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw Error("Cannot lock the world " + file.string());
    }
  }
  ~WorldLock() { ::close(fd_); }
  WorldLock(const WorldLock&) = delete;
  WorldLock& operator=(const WorldLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

WorldLocation locate_world(const std::optional<std::string>& flag) {
  if (flag && !flag->empty()) return explicit_world(*flag);
  if (const char* env = std::getenv("FMS_SIM_WORLD"); env && *env) return explicit_world(env);
  std::error_code error;
  const fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) throw Error("Cannot find where fms-sim is installed; give --world DIR");
  // <FILEMAKER_HOME>/Database Server/bin/fms-sim
  const fs::path filemaker_home = program.parent_path().parent_path().parent_path();
  const fs::path folder = filemaker_home / "sim-world";
  return {folder, configured_databases(folder).value_or(filemaker_home / "Data" / "Databases")};
}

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
          {"engine", {{"accounts", Json::array()}, {"next_id", Json::object()}, {"tables", Json::object()}}},
          {"faults",
           {{"busy", Json::array()},
            {"refuse_logins", Json::array()},
            {"fail_requests", Json::array()},
            {"odata", Json::array()},
            {"file_state", Json::array()},
            {"migration", {{"behaviour", "succeed"}}}}},
          {"runs", {{"odata", Json::array()}, {"migrations", Json::array()}, {"tools", Json::array()}}}};
}

World::World(WorldLocation location) : location_(std::move(location)) {
  std::error_code error;
  fs::create_directories(location_.folder / "state", error);
  if (error) throw Error("Cannot create the world folder " + location_.folder.string());
  fs::create_directories(location_.databases, error);
  if (error) throw Error("Cannot create the databases folder " + location_.databases.string());
  const fs::path config = location_.folder / "world.json";
  if (!fs::exists(config)) {
    write_file_whole(config, Json{{"databases", location_.databases.string()}}.dump(4) + "\n");
  }
}

void World::transact(const std::function<void(State&)>& change) {
  WorldLock lock(location_.folder / "lock");
  const State before = load_sections();
  State after = before;
  change(after);
  save_sections(before, after);
}

State World::snapshot() {
  WorldLock lock(location_.folder / "lock");
  return load_sections();
}

void World::journal(const Json& entry) {
  WorldLock lock(location_.folder / "lock");
  std::ofstream(location_.folder / "journal.jsonl", std::ios::app) << entry.dump() << "\n";
}

void World::reset_state() {
  WorldLock lock(location_.folder / "lock");
  std::error_code ignored;
  for (const char* section : kSections) {
    fs::remove(location_.folder / "state" / (std::string(section) + ".json"), ignored);
  }
  fs::remove(location_.folder / "journal.jsonl", ignored);
}

State World::load_sections() const {
  State state = default_state();
  for (const char* section : kSections) {
    const fs::path file = location_.folder / "state" / (std::string(section) + ".json");
    std::error_code ignored;
    if (!fs::exists(file, ignored)) continue;
    Json stored = Json::parse(read_file(file), nullptr, false);
    if (stored.is_discarded()) throw Error("The world's state file is damaged: " + file.string());
    // Keys added in later versions keep their defaults.
    for (auto& [key, value] : stored.items()) state[section][key] = std::move(value);
  }
  return state;
}

void World::save_sections(const State& before, const State& after) const {
  for (const char* section : kSections) {
    if (before[section] == after[section]) continue;
    write_file_whole(location_.folder / "state" / (std::string(section) + ".json"),
                     after[section].dump(2) + "\n");
  }
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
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

void use_up_fault(Json& faults, Json::iterator fault) {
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

void write_file_whole(const fs::path& file, const std::string& content) {
  const fs::path temporary = file.string() + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) throw Error("Cannot write " + file.string());
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw Error("Cannot write " + file.string());
    }
    written += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temporary.c_str(), file.c_str()) != 0) {
    throw Error("Cannot write " + file.string());
  }
}

std::string read_file(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw Error("Cannot read " + file.string());
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

}  // namespace quarn::sim
