/*
 * Plays one administration command line against the simulated server's state and its database
 * folder. The line is parsed, the running flag and the credentials are checked, the hosted list is
 * brought in line with the disk, and a Session made for this one call carries out the command.
 * Failures travel as ToolError up to run_fmsadmin, which prints them, derives the exit status and
 * adds a record of the call to the state. run_fmsadmin_tool stands in front of it and passes
 * BACKUP to the server callback instead.
 */
#include "fmsadmin_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "core/errors.h"
#include "core/secret_mask.h"
#include "fmp12_file.h"
#include "hosting.h"
#include "sessions.h"  // lower

namespace quarn::sim {
namespace fs = std::filesystem;

namespace {

// An fmsadmin failure: its number and text.
struct ToolError {
  // Printed in full; the exit status is this number modulo 256.
  int number;
  std::string text;
};

// A parsed command line. Options are stored under one name whatever their spelling, so `-d` and
// `--dest` are both read as value("dest"). The order of options among the operands is lost, which
// lets them stand before or after the command.
struct CommandLine {
  std::vector<std::string> words;  // command and its operands
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  bool has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  }
  // Empty when the option was not given, which differs from an option given with empty text.
  std::optional<std::string> value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::toupper);
  return text;
}

// The options fmsadmin documents (general ones and those of the commands played here);
// long options compare without case, as fmsadmin's do.
const std::map<std::string, std::string>& valued_options() {
  // Each of these options takes the following word as its value; the right side is the name that
  // value() looks up.
  static const std::map<std::string, std::string> kValued = {{"-u", "user"},
                                                             {"--username", "user"},
                                                             {"-p", "password"},
                                                             {"--password", "password"},
                                                             {"--key", "key"},
                                                             {"-k", "keep"},
                                                             {"--keep", "keep"},
                                                             {"-d", "dest"},
                                                             {"--dest", "dest"},
                                                             {"-m", "message"},
                                                             {"--message", "message"},
                                                             {"-t", "gracetime"},
                                                             {"--gracetime", "gracetime"}};
  return kValued;
}

const std::map<std::string, std::string>& flag_options() {
  static const std::map<std::string, std::string> kFlags = {
      {"-y", "yes"},    {"--yes", "yes"},       {"-f", "force"},         {"--force", "force"},
      {"-x", "verify"}, {"--verify", "verify"}, {"-n", "clone"},         {"--clone", "clone"},
      {"-s", "stats"},  {"--stats", "stats"},   {"--savekey", "savekey"}};
  return kFlags;
}

// Sorts each word into values, flags or operands, and fails with 10001 on an unknown option or a
// missing value. For `-u admin backup Sales -y` it gives user "admin", the words "backup" and
// "Sales", and the flag "yes".
CommandLine parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Only long options are lowered; short ones have to match in case.
    const std::string option = word.rfind("--", 0) == 0 ? lower(word) : word;
    if (auto valued = valued_options().find(option); valued != valued_options().end()) {
      if (i + 1 >= arguments.size()) throw ToolError{10001, "Invalid parameter"};
      // The next word is taken whatever it looks like, so a value may begin with a dash. An option
      // given twice keeps its last value.
      line.values[valued->second] = arguments[++i];
    } else if (auto flag = flag_options().find(option); flag != flag_options().end()) {
      line.flags.push_back(flag->second);
    } else if (word.size() > 1 && word[0] == '-') {
      throw ToolError{10001, "Invalid parameter"};
    } else {
      line.words.push_back(word);
    }
  }
  return line;
}

// Returns on the first administrator whose name and password hash both match. The name compares
// exactly, unlike account names inside a database file. A missing user or password is treated as
// empty text.
void check_credentials(const State& state, const CommandLine& line) {
  const std::string user = line.value("user").value_or("");
  const std::string hash = sha256_hex(line.value("password").value_or(""));
  for (const Json& account : state["server"]["admin_accounts"]) {
    if (account.value("account", "") == user && account.value("password_sha256", "") == hash)
      return;
  }
  throw ToolError{9, "Access denied"};
}

// Without the "yes" flag, only a line of exactly "y" or "Y" goes on. The end of the input counts
// as a refusal, so a caller with no input has to pass -y. Callers ask before they change anything.
void confirm(const CommandLine& line, const std::string& question, std::ostream& out,
             std::istream& in) {
  if (line.has("yes")) return;
  out << question << " (y, n) " << std::flush;
  std::string answer;
  if (!std::getline(in, answer) || (answer != "y" && answer != "Y")) {
    throw ToolError{10006, "Command cancelled"};
  }
}

// Turns an operand into the file's key in the hosting state. `operand` counts from the command
// word: 1 for OPEN Sales, 2 for STATUS FILE Sales. A missing operand is 10001, a name not hosted
// is 802.
std::string hosted_name(const State& state, const CommandLine& line, size_t operand) {
  if (line.words.size() <= operand) throw ToolError{10001, "Invalid parameter"};
  auto name = find_hosted(state, line.words[operand]);
  if (!name) throw ToolError{802, "Unable to open file"};
  return *name;
}

// Carries out one command on the locked state. It holds only references, so everything passed to
// it has to outlive it; methods change the state directly and report failure by throwing
// ToolError.
class Session {
 public:
  Session(World& world, State& state, const CommandLine& line, std::ostream& out, std::istream& in,
          Json& notes)
      : world_(world), state_(state), line_(line), out_(out), in_(in), notes_(notes) {}

  // The second word is a noun only for STATUS and LIST; for the other commands it is the file
  // operand and is not compared here.
  void run() {
    const std::string verb = upper(line_.words.empty() ? "" : line_.words[0]);
    const std::string noun = upper(line_.words.size() > 1 ? line_.words[1] : "");
    if (verb == "STATUS" && noun == "FILE") return status_file();
    if (verb == "LIST" && noun == "FILES") return list_files();
    if (verb == "OPEN") return open_file();
    if (verb == "CLOSE") return close_file();
    if (verb == "REMOVE") return remove_file();
    if (verb == "BACKUP") return backup();
    throw ToolError{10001, "Invalid parameter"};
  }

 private:
  // operator[] would add an entry for an unknown name, so `name` has to come from hosted_name or
  // from the list of files itself.
  Json& entry(const std::string& name) { return state_["hosting"]["files"][name]; }

  void status_file() {
    const std::string name = hosted_name(state_, line_, 2);
    out_ << format_status_table({status_row(state_, world_.databases(), name)});
  }

  void list_files() {
    // With stats, every hosted file is listed, closed ones included, and each row goes through
    // read_status, which may use up an injected status. The plain list shows open files only and
    // takes the stored status.
    if (line_.has("stats")) {
      std::vector<StatusRow> rows;
      for (auto& [name, ignored] : state_["hosting"]["files"].items()) {
        rows.push_back(status_row(state_, world_.databases(), name));
      }
      out_ << format_status_table(rows);
      return;
    }
    const std::string prefix = state_["server"].value("file_type", "filelinux:");
    for (auto& [name, file] : state_["hosting"]["files"].items()) {
      if (file.value("status", "") == "Normal")
        out_ << prefix << (world_.databases() / name).string() << "\n";
    }
  }

  void open_file() {
    const std::string name = hosted_name(state_, line_, 1);
    const fs::path path = world_.databases() / name;
    // Read even when the file is already open, so a missing or damaged file fails here in both
    // cases.
    Json document = read_fmp12(path);
    // An open file needs no key and is left untouched; the command still reports it as opened.
    if (entry(name).value("status", "") != "Normal") {
      const auto key = line_.value("key");
      if (is_encrypted(document) && (!key || !key_matches(document, *key))) {
        throw ToolError{10620,
                        "Fail to open encrypted database. The correct password must be supplied "
                        "with the --key option."};
      }
      entry(name)["status"] = "Normal";
      // Marks the file itself, not just the hosting state, so copies made later carry the mark
      // too.
      document["opened"] = true;
      write_fmp12(path, document);
    }
    out_ << "File Opened: " << name << "\n";
  }

  void close_file() {
    const std::string name = hosted_name(state_, line_, 1);
    confirm(line_, "fmsadmin: really close " + name + "?", out_, in_);
    Json& file = entry(name);
    // Clients still connected leave the file in "Closing" and the command succeeds. With the
    // "force" flag, or with no clients, it becomes "Closed" and the client count is set to 0.
    if (file.value("clients", 0) > 0 && !line_.has("force")) {
      file["status"] = "Closing";
      out_ << "File Closing: " << name << "\n";
      return;
    }
    file["status"] = "Closed";
    file["clients"] = 0;
    out_ << "File Closed: " << name << "\n";
  }

  void remove_file() {
    const std::string name = hosted_name(state_, line_, 1);
    confirm(line_, "fmsadmin: really remove " + name + "?", out_, in_);
    // "Closing" is not enough: a file with clients has to be closed by force before it can be
    // removed.
    if (entry(name).value("status", "") != "Closed") throw ToolError{10903, "File must be closed"};
    // The file is moved, not deleted, to a folder beside the database folder. substr(7) cuts
    // "Backup_" off the name and leaves the time stamp.
    const fs::path removed = world_.databases().parent_path() / "Removed" /
                             ("Removed_by_FMS_" + backup_folder_name(epoch_seconds()).substr(7));
    fs::create_directories(removed);
    fs::rename(world_.databases() / name, removed / name);
    // Comes after the rename, so if the move throws, the file is still listed.
    state_["hosting"]["files"].erase(name);
    out_ << "File Removed: " << name << "\n";
  }

  void backup();
  std::vector<std::string> files_to_back_up();
  fs::path new_backup_folder(const fs::path& destination);

  World& world_;
  State& state_;
  const CommandLine& line_;
  std::ostream& out_;
  std::istream& in_;
  Json& notes_;  // what the record of this call shows besides the command
};

// "filelinux:/tmp/x/" -> "/tmp/x/"; other notations keep their path part.
fs::path local_folder(const std::string& filemaker_path) {
  for (const char* prefix : {"filelinux:", "filewin:", "filemac:"}) {
    const std::string p = prefix;
    if (filemaker_path.rfind(p, 0) == 0) return filemaker_path.substr(p.size());
  }
  throw ToolError{10001, "Invalid parameter"};
}

// Deletes the oldest backup folders until `keep` are left. Their names carry the time from year to
// second, so sorting by name puts the oldest first. With 5 folders and keep 2, indexes 0 to 2 go
// and the last two stay; a keep of 0 deletes nothing. Entries that don't begin with "Backup_" are
// neither counted nor deleted.
void keep_newest(const fs::path& destination, int keep) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(destination)) {
    if (entry.is_directory() && entry.path().filename().string().rfind("Backup_", 0) == 0) {
      folders.push_back(entry.path());
    }
  }
  std::sort(folders.begin(), folders.end());
  for (size_t i = 0; keep > 0 && i + static_cast<size_t>(keep) < folders.size(); ++i) {
    fs::remove_all(folders[i]);
  }
}

// A folder's permission bits (octal text) and group.
Json folder_state(const fs::path& folder) {
  struct stat state {};
  if (::stat(folder.c_str(), &state) != 0) return nullptr;
  // The mask leaves at most four octal digits, such as "2775", which fit with the closing zero.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", state.st_mode & 07777);
  return {{"mode", mode}, {"gid", state.st_gid}};
}

// Checks the destination's form and the files before it creates anything, so a closed file leaves
// no empty backup folder behind. Old backups are thinned out last, so a backup that fails midway
// deletes none of them; the new folder counts as one of those kept.
void Session::backup() {
  const std::string dest = line_.value("dest").value_or("");
  if (dest.empty() || dest.back() != '/') throw ToolError{10001, "Invalid parameter"};
  const fs::path destination = local_folder(dest);
  const std::vector<std::string> names = files_to_back_up();
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) throw ToolError{10412, "Unable to create backup folder"};
  // Taken after create_directories, so that a destination just made has a state to report.
  notes_["destination"] = folder_state(destination);  // for tests of who may write there
  const fs::path folder = new_backup_folder(destination);
  const std::string folder_name = folder.filename().string();
  for (const std::string& name : names) {
    const Json document = read_fmp12(world_.databases() / name);
    if (line_.has("clone")) {
      // The same stamp as the backup folder, with any added number: substr(7) drops "Backup_"
      // only.
      const fs::path clones = folder / ("Cloned_by_FMS_" + folder_name.substr(7));
      fs::create_directories(clones);
      // Six characters are the ".fmp12" ending, so "Sales.fmp12" becomes "Sales Clone.fmp12".
      write_fmp12(clones / (name.substr(0, name.size() - 6) + " Clone.fmp12"), clone_of(document));
    } else {
      write_fmp12(folder / name, document);
    }
    out_ << "File Backed Up: " << name << "\n";
  }
  // Without the option the value is 0, which keeps everything. Text that is not a number makes
  // stoi throw, and run_fmsadmin reports that as error 10000.
  keep_newest(destination, std::stoi(line_.value("keep").value_or("0")));
}

// The file the command names, or every open file; each must be open.
std::vector<std::string> Session::files_to_back_up() {
  std::vector<std::string> names;
  if (line_.words.size() > 1) {
    names.push_back(hosted_name(state_, line_, 1));
  } else {
    for (auto& [name, file] : state_["hosting"]["files"].items()) {
      if (file.value("status", "") == "Normal") names.push_back(name);
    }
  }
  // A named file is not filtered by status above, so this is where a closed one is refused with
  // 10904.
  for (const std::string& name : names) {
    if (entry(name).value("status", "") != "Normal") throw ToolError{10904, "File is not open"};
  }
  return names;
}

// A folder named for this moment, with a number added when one of that name exists.
fs::path Session::new_backup_folder(const fs::path& destination) {
  // The time is read once, so the numbered names tried below share one stamp: first the plain
  // name, then "_2", "_3" and so on.
  const long long now = epoch_seconds();
  std::string folder_name = backup_folder_name(now);
  for (int n = 2; fs::exists(destination / folder_name); ++n) {
    folder_name = backup_folder_name(now) + "_" + std::to_string(n);
  }
  fs::path folder = destination / folder_name;
  fs::create_directories(folder);
  return folder;
}

// The call, masked, with the account that carried it out (the server's for a backup).
void record_call(State& state, const std::vector<std::string>& arguments, int status,
                 const Json& notes) {
  Json& tools = state["runs"]["tools"];
  Json call = {{"tool", "fmsadmin"},
               {"command", masked_command("fmsadmin", arguments)},
               {"status", status},
               {"at", epoch_seconds()},
               {"at_ms", epoch_milliseconds()},
               {"uid", ::geteuid()}};
  // Notes come after the fixed keys, so a note with the same key would replace one.
  for (auto& [key, value] : notes.items()) call[key] = value;
  tools.push_back(call);
  // Keeps the latest 200 calls by dropping the oldest, which is at the front.
  if (tools.size() > 200) tools.erase(tools.begin());
}

}  // namespace

// Everything from parsing to the record runs inside one transaction, so the command sees and
// leaves one consistent state. Failures are caught inside it, and refused calls are therefore
// recorded as well.
int run_fmsadmin(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                 std::istream& in) {
  int status = 0;
  world.transact([&](State& state) {
    Json notes = Json::object();
    try {
      const CommandLine line = parse(arguments);
      // The order decides which error is shown: a faulty line first, then a stopped server, then
      // wrong credentials. The folder is scanned only after all three.
      if (!state["server"].value("running", true)) throw ToolError{10502, "Host unreachable"};
      check_credentials(state, line);
      sync_hosting(state, world.databases());
      Session(world, state, line, out, in, notes).run();
    } catch (const ToolError& error) {
      out << "Error: " << error.number << " (" << error.text << ")\n";
      // An exit status holds 8 bits: 10001 gives 17 and 802 gives 34. A multiple of 256 would read
      // as success, so it becomes 1.
      status = error.number % 256 == 0 ? 1 : error.number % 256;
    } catch (const std::exception& error) {
      out << "Error: 10000 (" << error.what() << ")\n";
      // 16 is 10000 modulo 256, the same rule applied to the number printed here.
      status = 16;
    }
    record_call(state, arguments, status, notes);
  });
  return status;
}

int run_fmsadmin_tool(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                      std::istream& in, const ServerCommand& server) {
  bool backup = false;
  try {
    // Parsed only to find the command, since options may stand before it. `backup` stays false
    // when parsing fails.
    const CommandLine line = parse(arguments);
    backup = !line.words.empty() && upper(line.words[0]) == "BACKUP";
  } catch (const ToolError&) {
    // run_fmsadmin reports the faulty command line.
  }
  return backup ? server(arguments, out) : run_fmsadmin(world, arguments, out, in);
}

// Joins the words with spaces and puts kMask in place of a word that follows one of the options
// listed below. `mask_next` carries that decision from one word to the next.
std::string masked_command(const std::string& program, const std::vector<std::string>& arguments) {
  std::string text = program;
  bool mask_next = false;
  for (const std::string& word : arguments) {
    text += " " + (mask_next ? std::string(kMask) : word);
    mask_next = word == "-p" || word == "--password" || word == "--key" || word == "-src_pwd" ||
                word == "-clone_pwd" || word == "-src_key" || word == "-clone_key";
  }
  return text;
}

}  // namespace quarn::sim
