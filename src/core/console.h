// Console lines on standard output. Several threads print at once; each line
// is written whole, with its newline, under one lock.
#pragma once

#include <ostream>
#include <string_view>

namespace quarn {

// Writes `line` and a newline to `console` and flushes. Never throws.
void print_line(std::ostream& console, std::string_view line);

}  // namespace quarn
