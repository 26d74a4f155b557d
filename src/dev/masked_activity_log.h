// The activity log of a deployment: every line's text passes through the deployment's
// secrets (the payload's passwords, keys and API key) before it reaches the engine, since
// errors quote what the production handler and FileMaker Server said, which may echo them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/activity_log.h"

namespace quarn::dev {

class MaskedActivityLog final : public ActivityLog {
 public:
  // `inner` is borrowed.
  MaskedActivityLog(ActivityLog& inner, std::vector<std::string> secrets);

  void log(std::string_view log_type, std::string_view details, bool final = false,
           bool display = true) override;

  std::string masked(std::string_view text) const;

 private:
  ActivityLog& inner_;
  std::vector<std::string> secrets_;
};

// Writes a line that must not end the work when the engine cannot take it (a warning
// while a migration still runs): such a failure is only noted in the handler's log.
void log_without_failing(ActivityLog& activity, std::string_view log_type, std::string_view details,
                         bool display = true);

}  // namespace quarn::dev
