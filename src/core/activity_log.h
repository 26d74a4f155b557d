// Where background work reports progress to its user: the engine's activity log. Lines
// have a type ("DEBUG", "INFO", "REPORT", "WARNING", "ERROR") and a text; the final line
// of an operation closes its log. The engine session implements it; tests record lines.
#pragma once

#include <string_view>

namespace quarn {

class ActivityLog {
 public:
  virtual ~ActivityLog() = default;

  // Writes one line. Throws when the line cannot be delivered at all.
  virtual void log(std::string_view log_type, std::string_view details, bool final = false,
                   bool display = true) = 0;
};

}  // namespace quarn
