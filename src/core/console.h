// Console lines on standard output. Several threads print at once; each line
// is written whole, with its newline, under one lock.
//
// Components that print take a ConsolePrinter, so that tests can collect the lines; the
// service hands them standard_output_printer().
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

namespace quarn {

// Prints one console line.
using ConsolePrinter = std::function<void(std::string_view line)>;

// Writes `line` and a newline to `console` and flushes. Never throws.
void print_line(std::ostream& console, std::string_view line);

// Prints each line whole on standard output (print_line on std::cout).
ConsolePrinter standard_output_printer();

// Prints each line whole on `console`, which must outlive the printer.
ConsolePrinter stream_printer(std::ostream& console);

}  // namespace quarn
