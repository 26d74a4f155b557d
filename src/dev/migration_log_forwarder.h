// Forwards the production migration tool's log to the engine while a deployment polls it:
// each distinct line once, in the order lines first appear, up to and including the first
// line that begins with "End:" (what the tool writes after that is not its run's).
//
// The whole log is offered at every poll; lines already recorded are skipped. A line the
// engine did not take is reported as a WARNING and offered again at the next poll, before
// any line after it, so the engine's log keeps the tool's order; after kLineAttempts
// refusals it is given up (an ERROR line says which), so that one line the engine never
// takes does not hold back the rest of the log. Secrets of the deployment are masked in
// every forwarded line. One per deployment, on the deployment's thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity_log.h"
#include "dev/deployment_records.h"

namespace quarn::dev {

class MigrationLogForwarder {
 public:
  static constexpr int kLineAttempts = 4;

  // `records` and `activity` are borrowed; `secrets` are masked in every forwarded line.
  MigrationLogForwarder(std::string migration_id, DeploymentRecords& records, ActivityLog& activity,
                        std::vector<std::string> secrets);

  // Forwards the lines of `log_text` not yet recorded. Never throws: a line the engine
  // refused waits for the next call.
  void forward(std::string_view log_text);

 private:
  // False when the engine did not take the line and it is worth offering again.
  bool send(const std::string& line);

  std::string migration_id_;
  DeploymentRecords& records_;
  ActivityLog& activity_;
  std::vector<std::string> secrets_;
  std::set<std::string> sent_lines_;  // recorded or given up
  std::map<std::string, int> refusals_;
  bool seen_end_ = false;
};

// The lines of a log as the tool wrote them: the text trimmed at both ends, split at "\n",
// each line trimmed. An empty log is one empty line.
std::vector<std::string> migration_log_lines(std::string_view log_text);

}  // namespace quarn::dev
