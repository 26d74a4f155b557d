/*
 * Masks the details of an activity line before the inner log sees them, while the type and flags
 * pass through unchanged. log_without_failing works with any activity log and turns an exception
 * from it into a debug line.
 */
#include "dev/masked_activity_log.h"

#include "core/logging.h"
#include "core/secret_mask.h"

namespace quarn::dev {

MaskedActivityLog::MaskedActivityLog(ActivityLog& inner, std::vector<std::string> secrets)
    : inner_(inner), secrets_(std::move(secrets)) {}

void MaskedActivityLog::log(std::string_view log_type, std::string_view details, bool final,
                            bool display) {
  inner_.log(log_type, masked(details), final, display);
}

std::string MaskedActivityLog::masked(std::string_view text) const {
  return mask_known_secrets(std::string(text), secrets_);
}

void log_without_failing(ActivityLog& activity, std::string_view log_type, std::string_view details,
                         bool display) {
  try {
    activity.log(log_type, details, false, display);
  } catch (const std::exception& e) {
    // The details are left out, since the log passed in need not be a masking one.
    logging::migration_log()->debug("Activity line not written ({}): {}", e.what(), log_type);
  }
}

}  // namespace quarn::dev
