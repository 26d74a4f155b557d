#include "app/stale_processes.h"

#include <csignal>
#include <cstring>
#include <sstream>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/whole_number.h"

namespace quarn::app {
namespace {

constexpr std::chrono::seconds kGraceBeforeKill{2};

pid_t parse_process_id(const std::string& word) {
  const std::optional<long> value = whole_number(word);
  // Zero and negative numbers must not get through: kill() takes them as process groups, not as
  // one process.
  if (!value || *value <= 0) throw Error("Not a process id: '" + word + "'");
  return static_cast<pid_t>(*value);
}

}  // namespace

std::vector<pid_t> parse_process_ids(std::string_view output, pid_t self, pid_t parent) {
  // Splits at any white space: "120\n345\n" with self 345 gives just 120.
  std::istringstream words{std::string(output)};
  std::vector<pid_t> pids;
  for (std::string word; words >> word;) {
    const pid_t pid = parse_process_id(word);
    if (pid != self && pid != parent) pids.push_back(pid);
  }
  return pids;
}

StaleProcessCleaner::StaleProcessCleaner(process::CommandRunner& runner, Clock& clock,
                                         process::SignalSender send_signal, std::ostream& console,
                                         pid_t self, pid_t parent)
    : runner_(runner),
      clock_(clock),
      send_signal_(std::move(send_signal)),
      console_(console),
      self_(self),
      parent_(parent) {}

std::vector<pid_t> StaleProcessCleaner::find_quarn_handler_procs() {
  const process::Command pgrep = {"pgrep", "-u", "quarn", "-f", "quarn-handler"};
  std::string failure;
  try {
    const process::CommandResult result = runner_.run_command(pgrep);
    if (result.exit_status == 0) return parse_process_ids(result.output, self_, parent_);
    failure = "Command '[pgrep -u quarn -f quarn-handler]' returned non-zero exit status " +
              std::to_string(result.exit_status) + ".";
  } catch (const Error& e) {
    failure = e.what();
  }
  console_ << "An error occurred: " << failure << std::endl;
  return {};
}

void StaleProcessCleaner::kill_quarn_handler_procs() {
  signal_each(find_quarn_handler_procs(), SIGTERM, "Terminated quarn-handler process ");
  clock_.sleep_for(kGraceBeforeKill);
  // Searching again, not reusing the first list, spares processes that ended during the pause.
  signal_each(find_quarn_handler_procs(), SIGKILL, "Forcefully terminated quarn-handler process ");
}

void StaleProcessCleaner::signal_each(const std::vector<pid_t>& pids, int signal,
                                      std::string_view done_text) {
  for (const pid_t pid : pids) {
    // A failure, such as a process that has just ended, is printed and the loop goes on to the
    // next id.
    const int error = send_signal_(pid, signal);
    if (error == 0) {
      console_ << done_text << pid << std::endl;
    } else {
      console_ << "Error killing quarn-handler processes. Error: " << error_text(error)
               << std::endl;
    }
  }
}

}  // namespace quarn::app
