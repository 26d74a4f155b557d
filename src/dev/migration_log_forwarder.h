// Forwards the production migration tool's log to the engine while a deployment polls it:
// each distinct line once, in the order lines first appear, up to and including the first
// line that begins with "End:" (what the tool writes after that is not its run's). Lines
// are trimmed of blanks; blank lines before the first text and after the last are not
// lines of the log, and a log with no text at all forwards one empty line.
//
// The log is taken in parts as the polls read it: `next_offset()` says from which byte the
// next read starts (the start of the first line not yet taken), so each byte is read once
// while the production side answers byte ranges; a whole log (a peer that does not) is
// taken the same way, its known part skipped. A line is taken only once its "\n" has
// arrived, unless the log is complete; a line longer than 1 MiB is taken in parts of
// 1 MiB, each a line. Lines already recorded are known by their
// fingerprints (seen_lines.h), so memory does not grow with the lines' length.
//
// A line the engine did not take is reported as a WARNING and offered again at the next
// poll, before any line after it, so the engine's log keeps the tool's order; after
// kLineAttempts refusals it is given up (an ERROR line says which), so that one line the
// engine never takes does not hold back the rest of the log. Secrets of the deployment are
// masked in every forwarded line. One per deployment, on the deployment's thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity_log.h"
#include "dev/deployment_records.h"
#include "dev/seen_lines.h"

namespace quarn::dev {

class MigrationLogForwarder {
 public:
  static constexpr int kLineAttempts = 4;

  // `records` and `activity` are borrowed; `secrets` are masked in every forwarded line.
  MigrationLogForwarder(std::string migration_id, DeploymentRecords& records, ActivityLog& activity,
                        std::vector<std::string> secrets);

  // The first byte of the log not yet taken: where the next read starts.
  uint64_t next_offset() const { return taken_; }

  // Takes `bytes`, the log's text from byte `offset` on (0: the whole log), forwarding the
  // lines not yet recorded. `log_complete`: the tool has ended and nothing more will be
  // written, so a last line without "\n" is taken too. True when every line given was
  // taken and more may follow; false once this poll's reading can stop (a refused line
  // waits for the next poll, or the "End:" line has been seen). Never throws.
  bool take(uint64_t offset, std::string_view bytes, bool log_complete);

  // Forwards the lines of the whole log `log_text`, as a complete log.
  void forward(std::string_view log_text) { take(0, log_text, true); }

 private:
  // One trimmed line; false when it was refused and waits.
  bool take_line(std::string_view line);
  // False when the engine did not take the line and it is worth offering again.
  bool forward_once(std::string_view line);
  bool send(const std::string& line);

  std::string migration_id_;
  DeploymentRecords& records_;
  ActivityLog& activity_;
  std::vector<std::string> secrets_;
  SeenLines sent_lines_;                 // recorded or given up
  std::map<std::string, int> refusals_;  // only lines refused now and then: few
  uint64_t taken_ = 0;
  bool seen_text_ = false;      // a line with text has been taken
  bool blank_waiting_ = false;  // a blank line after text, forwarded once text follows
  bool seen_end_ = false;
};

}  // namespace quarn::dev
