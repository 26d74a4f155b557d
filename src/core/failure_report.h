// Reporting a failure where it happens and letting it go on: the step that fails knows
// what it was doing and prints (or logs) that, while the caller still decides what the
// failure means.
#pragma once

#include <utility>

#include "core/errors.h"

namespace quarn {

// Runs `work` and returns what it returns. When it throws a quarn::Error, calls
// `report(failure)` and throws the same error again, unchanged; a failure of `report`
// itself replaces it. Anything else thrown (a fault of the handler) passes unreported, to
// the thread's boundary.
template <typename Report, typename Work>
auto reporting_failure(Report&& report, Work&& work) -> decltype(std::forward<Work>(work)()) {
  try {
    return std::forward<Work>(work)();
  } catch (const Error& failure) {
    std::forward<Report>(report)(failure);
    throw;
  }
}

}  // namespace quarn
