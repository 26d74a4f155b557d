// Activity lines whose loss must not end the work: a warning while a migration still runs
// on the production side, or a line after the failure that is being reported.
#pragma once

#include <string_view>

#include "core/activity_log.h"

namespace quarn::dev {

// Writes the line; when the engine cannot take it, the failure is only noted in the
// handler's log.
void log_without_failing(ActivityLog& activity, std::string_view log_type, std::string_view details,
                         bool display = true);

}  // namespace quarn::dev
