#include "core/console.h"

#include <iostream>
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
  } catch (const std::ios_base::failure&) {
    // A console that cannot be written must not end an operation.
  }
}

ConsolePrinter standard_output_printer() { return stream_printer(std::cout); }

ConsolePrinter stream_printer(std::ostream& console) {
  return [&console](std::string_view line) { print_line(console, line); };
}

}  // namespace quarn
