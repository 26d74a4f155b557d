#include "dev/migration_log_forwarder.h"

#include <algorithm>

#include "core/blank_trim.h"
#include "core/errors.h"
#include "core/secret_mask.h"
#include "dev/activity_warning.h"

namespace quarn::dev {
namespace {

constexpr std::string_view kEndMark = "End:";

// The length of a line's part taken as a line of its own when no "\n" ends it (see the
// header): a read of a few MiB always ends in a whole line, so a log never stalls.
constexpr size_t kLongestLine = size_t{1} << 20;

}  // namespace

MigrationLogForwarder::MigrationLogForwarder(std::string migration_id, DeploymentRecords& records,
                                             ActivityLog& activity,
                                             std::vector<std::string> secrets)
    : migration_id_(std::move(migration_id)),
      records_(records),
      activity_(activity),
      secrets_(std::move(secrets)) {}

bool MigrationLogForwarder::take(uint64_t offset, std::string_view bytes, bool log_complete) {
  if (seen_end_) return false;
  if (offset > taken_) return false;  // not the part that follows: read again from taken_
  const uint64_t known = taken_ - offset;
  if (known > bytes.size()) return false;  // nothing beyond what was taken
  std::string_view rest = bytes.substr(known);
  while (!rest.empty()) {
    const size_t end = rest.substr(0, kLongestLine).find('\n');
    size_t length = end + 1;
    if (end == std::string_view::npos) {
      if (rest.size() < kLongestLine && !log_complete) return true;  // waits for its "\n"
      length = std::min(rest.size(), kLongestLine);
    }
    if (!take_line(trim_blanks(rest.substr(0, length)))) return false;
    taken_ += length;
    rest.remove_prefix(length);
    if (seen_end_) return false;
  }
  if (log_complete && !seen_text_) {
    forward_once("");  // a log without text: one empty line
    seen_text_ = true;
  }
  return true;
}

bool MigrationLogForwarder::take_line(std::string_view line) {
  if (line.empty()) {
    // Blank lines count only between lines of text, and only one of them is ever sent.
    if (seen_text_) blank_waiting_ = true;
    return true;
  }
  if (blank_waiting_) {
    if (!forward_once("")) return false;
    blank_waiting_ = false;
  }
  if (!forward_once(line)) return false;
  seen_text_ = true;
  if (line.starts_with(kEndMark)) seen_end_ = true;
  return true;
}

bool MigrationLogForwarder::forward_once(std::string_view line) {
  if (sent_lines_.contains(line)) return true;
  if (!send(std::string(line))) return false;
  sent_lines_.insert(line);
  return true;
}

bool MigrationLogForwarder::send(const std::string& line) {
  const std::string masked = mask_known_secrets(line, secrets_);
  try {
    records_.add_migration_log_line(migration_id_, masked);
    refusals_.erase(line);
    return true;
  } catch (const Error& e) {
    const std::string reason = mask_known_secrets(e.what(), secrets_);
    if (++refusals_[line] < kLineAttempts) {
      log_without_failing(activity_, "WARNING",
                          "Could not forward migration log line \"" + masked + "\": " + reason);
      return false;
    }
    refusals_.erase(line);
    log_without_failing(activity_, "ERROR",
                        "Gave up forwarding migration log line \"" + masked + "\" after " +
                            std::to_string(kLineAttempts) + " attempts: " + reason);
    return true;
  }
}

}  // namespace quarn::dev
