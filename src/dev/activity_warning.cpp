/*
 * Passes a line to the activity log and turns an Error from it into a debug line; exceptions of
 * other types still propagate.
 */
#include "dev/activity_warning.h"

#include "core/errors.h"
#include "core/logging.h"

namespace quarn::dev {

void log_without_failing(ActivityLog& activity, std::string_view log_type, std::string_view details,
                         bool display) {
  try {
    activity.log(log_type, details, false, display);
  } catch (const Error& e) {
    logging::migration_log()->debug("Activity line not written ({}): {}", e.what(), log_type);
  }
}

}  // namespace quarn::dev
