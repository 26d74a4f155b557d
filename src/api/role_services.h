// What each role's route group hands to the work its endpoints start: the outside world
// (settings, HTTP client, command runner, clock, console), the role's background queue and
// what starts programs that outlive a request.
// The service assembly builds one for its role; the endpoints borrow it for the life of
// the service, from every request thread.
#pragma once

#include "ops/operation_journal.h"
#include "ops/operation_manager.h"
#include "prod/migration_services.h"
#include "services/services.h"

namespace quarn::api {

struct DevelopmentServices {
  services::Common common;
  // Queues development Operations, each reported in the engine's activity log.
  ops::OperationManager& operations;
  // Where each queued Operation is kept until its END line, so that another worker
  // process can end it should this one die.
  const ops::OperationJournal& journal;
  // Starts the detached installer of a self-update.
  process::ProcessStarter& starter;
};

// The production role has no engine: nothing here opens an engine session.
struct ProductionServices {
  services::Common common;
  // Queues ProductionOperations, which run without an engine session.
  ops::OperationManager& operations;
  // What the run, the kill and the recovery of a stalled migration reach the outside
  // through; it outlives every supervising thread of the worker process.
  prod::MigrationServices& migrations;
};

}  // namespace quarn::api
