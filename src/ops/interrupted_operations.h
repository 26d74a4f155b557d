// Ending the development operations that a worker process's death or a stop of the
// service cut short, found in the operation journal: each gets the ERROR line
// "Operation interrupted: the handler stopped while it ran" and its END line in its own
// activity log, so its user stops waiting. Every worker process does this once when it
// starts: after a worker's death its replacement, after a restart the new workers.
#pragma once

#include <string_view>

#include "ops/operation_journal.h"
#include "services/services.h"

namespace quarn::ops {

inline constexpr std::string_view kOperationInterrupted =
    "Operation interrupted: the handler stopped while it ran";

// Ends every orphan of `journal` through a quiet engine session of its own (no opening
// lines) and prints "WARNING: Operation {id} was interrupted: the handler stopped while it
// ran" for each. An orphan whose engine cannot be reached stays in the journal for the
// next search; every failure is printed. Never throws.
void end_interrupted_operations(const OperationJournal& journal, const services::Common& services);

}  // namespace quarn::ops
