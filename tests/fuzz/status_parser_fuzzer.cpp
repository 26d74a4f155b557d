// Fuzz target: any output of `fmsadmin STATUS FILE` for any file name. Parsing either
// gives a record or fails with quarn::Error; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "fms/hosted_file_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line names the file; the rest is the output.
  const size_t newline = input.find('\n');
  const std::string_view filename = input.substr(0, newline);
  const std::string_view output =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  try {
    const quarn::fms::HostedFileStatus status = quarn::fms::parse_status_output(filename, output);
    // Callers compare the status word with "normal" and "closed": it is always lower case.
    for (const char c : status.status) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
  } catch (const quarn::Error&) {
  }
  return 0;
}
