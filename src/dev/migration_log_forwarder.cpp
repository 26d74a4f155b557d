#include "dev/migration_log_forwarder.h"

#include "core/blank_trim.h"
#include "core/secret_mask.h"
#include "dev/activity_warning.h"

namespace quarn::dev {
namespace {

constexpr std::string_view kEndMark = "End:";

}  // namespace

std::vector<std::string> migration_log_lines(std::string_view log_text) {
  const std::string_view text = trim_blanks(log_text);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.emplace_back(trim_blanks(text.substr(start, end - start)));
    start = end + 1;
  }
  lines.emplace_back(trim_blanks(text.substr(start)));
  return lines;
}

MigrationLogForwarder::MigrationLogForwarder(std::string migration_id, DeploymentRecords& records,
                                             ActivityLog& activity,
                                             std::vector<std::string> secrets)
    : migration_id_(std::move(migration_id)),
      records_(records),
      activity_(activity),
      secrets_(std::move(secrets)) {}

void MigrationLogForwarder::forward(std::string_view log_text) {
  for (const std::string& line : migration_log_lines(log_text)) {
    if (!sent_lines_.contains(line)) {
      if (!send(line)) return;  // the rest follows it at the next poll
      sent_lines_.insert(line);
      if (line.starts_with(kEndMark)) seen_end_ = true;
    }
    if (seen_end_) return;
  }
}

bool MigrationLogForwarder::send(const std::string& line) {
  const std::string masked = mask_known_secrets(line, secrets_);
  try {
    records_.add_migration_log_line(migration_id_, masked);
    return true;
  } catch (const std::exception& e) {
    const std::string reason = mask_known_secrets(e.what(), secrets_);
    if (++refusals_[line] < kLineAttempts) {
      log_without_failing(activity_, "WARNING",
                          "Could not forward migration log line \"" + masked + "\": " + reason);
      return false;
    }
    log_without_failing(activity_, "ERROR",
                        "Gave up forwarding migration log line \"" + masked + "\" after " +
                            std::to_string(kLineAttempts) + " attempts: " + reason);
    return true;
  }
}

}  // namespace quarn::dev
