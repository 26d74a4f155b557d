#include "ops/interrupted_operations.h"

#include "core/errors.h"
#include "engine/engine_manager.h"

namespace quarn::ops {
namespace {

void end_in_activity_log(const JournalEntry& entry, const services::Common& services) {
  engine::EngineManager engine(entry.log_refs, services.settings, services.http, services.clock,
                               engine::SessionOpening::kQuiet);
  engine.log(engine::kError, kOperationInterrupted);
  engine.log(engine::kDebug, "END operation: " + entry.description, /*final=*/true);
  try {
    engine.close_session();
  } catch (const Error&) {
    // The lines are written; the session ends on its own at the engine.
  }
}

}  // namespace

void end_interrupted_operations(const OperationJournal& journal, const services::Common& services) {
  journal.end_orphans(
      [&services](const JournalEntry& entry) {
        // A throw here skips the warning and goes back to the journal, which keeps the entry.
        end_in_activity_log(entry, services);
        services.print("WARNING: Operation " + entry.operation_id +
                       " was interrupted: the handler stopped while it ran");
      },
      [&services](const std::string& failure) { services.print("ERROR: " + failure); });
}

}  // namespace quarn::ops
