#include "core/console.h"

#include <mutex>
#include <string>

namespace quarn {

void print_line(std::ostream& console, std::string_view line) {
  static std::mutex mutex;
  std::string whole(line);
  whole += '\n';
  const std::lock_guard lock(mutex);
  try {
    console << whole << std::flush;
  } catch (...) {
    // A console that cannot be written must not end an operation.
  }
}

}  // namespace quarn
