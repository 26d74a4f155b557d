/*
 * Connects the services a migration asks for to a real host. Calls about hosted files and moves
 * are passed on to the fmsadmin and privileged helpers, while processes are read from /proc or,
 * where that folder is missing, from ps. SystemMigrationServices owns the concrete parts and hands
 * out one MigrationServices that refers to them. A lookup runs from find to one of two readers,
 * whose parsers give nothing for text they cannot read. The two readers count start times on
 * different scales, so values are comparable only within one of them.
 */
#include "prod/system_migration_services.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/activity_log.h"
#include "core/errors.h"
#include "core/whole_number.h"

namespace quarn::prod {
namespace {

// Reads to the end of the stream instead of asking for a size, because files under /proc report a
// size of 0. A file that cannot be opened gives an empty text, which the stat parser then rejects.
std::string whole_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Runs of separators count as one and no empty word comes out: "  42   501 " split at blanks gives
// "42" and "501". The column padding of ps relies on this.
std::vector<std::string> words_of(std::string_view text, char separator) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c != separator) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The text of `line` after its first `count` blank-separated words and the blanks after
// them, as it stands (blanks inside it kept).
std::string text_after_words(std::string_view line, size_t count) {
  // With a count of 2, "42 501 /bin/x -a  b" gives "/bin/x -a  b", both inner blanks kept. Joining
  // the result of words_of would lose them.
  size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < line.size() && line[at] == ' ') ++at;
  };
  for (size_t word = 0; word < count; ++word) {
    skip_blanks();
    while (at < line.size() && line[at] != ' ') ++at;
  }
  skip_blanks();
  // The position never exceeds the length, so a line with too few words gives an empty text and no
  // exception.
  std::string_view rest = line.substr(at);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
  return std::string(rest);
}

// Progress lines of a backup no user follows; its failure is thrown all the same.
class QuietActivityLog final : public ActivityLog {
 public:
  void log(std::string_view, std::string_view, bool, bool) override {}
};

}  // namespace

// Nobody joins this thread, so the body must catch its own errors, as one that escapes ends the
// process. Whatever it refers to must live until it is done.
void launch_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {  // no thread to be had: the run must not start
    // Thrown on the caller's thread, before any of the body has run.
    throw Error(std::string("The supervising thread could not be started: ") + e.what());
  }
}

// Members are built in the order of their declaration, not of this list: hosted_ needs fmsadmin_
// and privileged_ before it, and services_ must stay last because it refers to the others.
SystemMigrationServices::SystemMigrationServices(const Settings& settings,
                                                 process::CommandRunner& runner,
                                                 http::HttpClient& http, Clock& clock)
    : fmsadmin_(runner, clock, settings.fmsadmin_path),
      privileged_(runner, settings.sudo_utils_folder()),
      hosted_(fmsadmin_, runner, privileged_, fms::backup_settings_for(settings)),
      processes_(runner),
      services_{.settings = settings,
                .hosted = hosted_,
                .moves = moves_,
                .files = files_,
                .starter = starter_,
                .processes = processes_,
                .signal = process::send_signal,
                .http = http,
                .resources = resources_,
                .clock = clock,
                .times = migration_times_for(settings),
                .launch = launch_detached,
                .service_uid = ::getuid()} {}

// Only the script limit comes from the settings; the other times, such as the grace given to a
// tool being stopped, keep the defaults of MigrationTimes.
MigrationTimes migration_times_for(const Settings& settings) {
  MigrationTimes times;
  times.script_time_limit = settings.odata_script_time_limit;
  return times;
}

bool FmsadminHostedFiles::open(const fms::AdminCredentials& admin, const std::string& file_name,
                               const std::optional<std::string>& ear_key, int attempts) {
  return fmsadmin_.open_fmp12(admin, file_name, ear_key, attempts);
}

fms::HostedFileStatus FmsadminHostedFiles::status(const fms::AdminCredentials& admin,
                                                  const std::string& file_name) {
  return fmsadmin_.check_fmp12_status(admin, file_name);
}

bool FmsadminHostedFiles::close(const fms::AdminCredentials& admin, const std::string& file_name,
                                int attempts, bool force) {
  return fmsadmin_.close_fmp12(admin, file_name, attempts, force);
}

void FmsadminHostedFiles::copy_online(
    const fms::AdminCredentials& admin, const std::string& file_path, const std::string& file_name,
    const std::filesystem::path& destination,
    const std::function<std::filesystem::path()>& make_work_folder) {
  fms::Backups backups(runner_, fmsadmin_, privileged_, backup_, make_work_folder);
  QuietActivityLog quiet;
  // The backup takes folder and name apart: a destination of /a/b/c.fmp12 goes in as /a/b and
  // c.fmp12.
  backups.backup_fmp12(admin, file_path, file_name, destination.parent_path(),
                       destination.filename().string(), quiet);
}

bool PrivilegedFileMoves::move(const std::filesystem::path& from, const std::filesystem::path& to) {
  return files_.move_with_sudo(from, to);
}

void PrivilegedFileMoves::make_hostable(const std::filesystem::path& file) {
  files_.set_fmserver_fmsadmin_permissions(file);
}

std::optional<std::pair<char, int64_t>> state_and_start_from_stat(std::string_view stat) {
  // The program's name, in parentheses, may hold blanks and ")": the fields follow the last.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  // Counting starts after the name, so field n of the whole line sits at index n - 3: the state,
  // field 3, at 0 and the start time, field 22, at 19. For "7 (a) b) S 1 ..." the first word here
  // is "S".
  const std::vector<std::string> fields = words_of(stat.substr(name_end + 1), ' ');
  constexpr size_t kState = 0;       // field 3 of the whole line
  constexpr size_t kStartTime = 19;  // field 22
  // At least 20 fields are needed before index 19 may be read, and a state must be a single
  // letter.
  if (fields.size() <= kStartTime || fields[kState].size() != 1) return std::nullopt;
  const auto start = whole_number(fields[kStartTime]);
  if (!start) return std::nullopt;
  return std::pair{fields[kState][0], *start};
}

std::optional<ProcessFacts> SystemProcessTable::find(pid_t pid) {
  // Zero and negative numbers stand for process groups or special cases in system calls, never for
  // one process.
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  // The choice depends on the root folder, not on the pid: where /proc exists, a missing pid means
  // no such process and ps is not asked. The error argument keeps an unreadable root from
  // throwing.
  if (std::filesystem::is_directory(proc_root_, error)) return find_in_proc(pid);
  return find_with_ps(pid);
}

std::optional<ProcessFacts> SystemProcessTable::find_in_proc(pid_t pid) const {
  const std::filesystem::path folder = proc_root_ / std::to_string(pid);
  struct stat owner {};
  if (::stat(folder.c_str(), &owner) != 0) return std::nullopt;
  // The process may end after the folder was examined; its stat text is then empty and the result
  // is none.
  const auto state = state_and_start_from_stat(whole_file(folder / "stat"));
  if (!state) return std::nullopt;
  // Z is a zombie and X a dead process: the entry is still there, but the program no longer runs.
  // The kernel ends each argument in cmdline with a zero byte, hence the separator.
  return ProcessFacts{.pid = pid,
                      .uid = owner.st_uid,
                      .start_time = state->second,
                      .ended = state->first == 'Z' || state->first == 'X',
                      .arguments = words_of(whole_file(folder / "cmdline"), '\0')};
}

std::optional<ProcessFacts> process_facts_from_ps_line(std::string_view line) {
  std::vector<std::string> words = words_of(line, ' ');
  // A pid, a uid and at least one word of command line.
  if (words.size() < 3) return std::nullopt;
  const auto pid = whole_number(words[0]);
  const auto uid = whole_number(words[1]);
  if (!pid || !uid) return std::nullopt;
  // ps prints the arguments with blanks between them, so their borders are lost. The whole text
  // becomes one argument and arguments_joined tells readers not to compare word by word.
  return ProcessFacts{.pid = static_cast<pid_t>(*pid),
                      .uid = static_cast<uid_t>(*uid),
                      .arguments = {text_after_words(line, 2)},
                      .arguments_joined = true};
}

// ps leaves out a process that is gone and then exits with a failure.
std::optional<ProcessFacts> SystemProcessTable::find_with_ps(pid_t pid) {
  // The C locale fixes the English month names and the word order that packed_start expects. The
  // "=" after each column drops the headings, and -ww keeps long command lines from being cut.
  const process::CommandResult listing =
      runner_.run_command({"env", "LC_ALL=C", "ps", "-ww", "-o",
                           "pid=,uid=,stat=,lstart=,args=", "-p", std::to_string(pid)});
  if (listing.exit_status != 0) return std::nullopt;
  for (const std::string& line : words_of(listing.output, '\n')) {
    auto facts = process_facts_from_ps_detail_line(line);
    // Arguments can hold a line break, which could put part of them on a line of their own, so a
    // line counts only when its pid is the one asked for.
    if (facts && facts->pid == pid) return facts;
  }
  return std::nullopt;
}

namespace {

// "Wed Dec 16 12:56:01 2026" as 20261216125601: one number per start, as /proc's is.
std::optional<int64_t> packed_start(const std::vector<std::string>& lstart) {
  // Needs all five words of the date; the caller checks their number first. The weekday, word 0,
  // is not used.
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), lstart[1]);
  const std::vector<std::string> clock = words_of(lstart[3], ':');
  const auto day = whole_number(lstart[2]);
  const auto year = whole_number(lstart[4]);
  // An unknown month leaves the iterator at the end, which would otherwise be counted as month 13.
  if (month == std::end(kMonths) || clock.size() != 3 || !day || !year) return std::nullopt;
  // Each step makes room for two more digits: 2026 and December give 202612, day 16 gives
  // 20261216, then 12, 56 and 01 give 20261216125601. Later starts thus give larger numbers.
  int64_t packed = *year * 100 + (month - std::begin(kMonths) + 1);
  packed = packed * 100 + *day;
  for (const std::string& part : clock) {
    const auto value = whole_number(part);
    // The bound keeps each part within its two digits; 60 passes, as a leap second may be written.
    if (!value || *value > 60) return std::nullopt;
    packed = packed * 100 + *value;
  }
  return packed;
}

}  // namespace

std::optional<ProcessFacts> process_facts_from_ps_detail_line(std::string_view line) {
  std::vector<std::string> words = words_of(line, ' ');
  constexpr size_t kStartWords = 5;  // "Wed Dec 16 12:56:01 2026"
  constexpr size_t kArguments = 3 + kStartWords;
  // pid, uid and state are words 0 to 2, the start words 3 to 7, and the command line begins at
  // word 8. The check also has to precede the iterator range taken for packed_start.
  if (words.size() <= kArguments) return std::nullopt;
  const auto pid = whole_number(words[0]);
  const auto uid = whole_number(words[1]);
  const auto start = packed_start({words.begin() + 3, words.begin() + kArguments});
  if (!pid || !uid || !start) return std::nullopt;
  // The state can carry more letters, as in "Z+", so only its first one decides whether the
  // process has ended.
  return ProcessFacts{.pid = static_cast<pid_t>(*pid),
                      .uid = static_cast<uid_t>(*uid),
                      .start_time = *start,
                      .ended = words[2].starts_with('Z'),
                      .arguments = {text_after_words(line, kArguments)},
                      .arguments_joined = true};
}

std::vector<ProcessFacts> SystemProcessTable::scan() {
  const process::CommandResult listing =
      runner_.run_command({"ps", "-ww", "-eo", "pid=,uid=,args="});
  std::vector<ProcessFacts> processes;
  // A failed ps gives an empty list, which callers cannot tell from a system without processes.
  // Lines that do not parse are passed over.
  if (listing.exit_status != 0) return processes;
  for (const std::string& line : words_of(listing.output, '\n')) {
    if (auto facts = process_facts_from_ps_line(line)) processes.push_back(std::move(*facts));
  }
  return processes;
}

}  // namespace quarn::prod
