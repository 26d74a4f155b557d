// Assembling the service, the one place where the real pieces are built and wired: the
// settings of the running system and role, the log file, the real HTTP client, clock,
// command runner and console printer, the role's background queue, and the role's route
// group, which is handed all of these as one services struct (api/role_services.h).
//
// Runs once per start in the launcher's process, before any worker process or thread
// exists; every worker process serves its own copy of the result (a fork of it), so each
// worker has its own client, runner, clock, printer and queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "api/role_services.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/settings.h"
#include "http/curl_http_client.h"
#include "http/router.h"
#include "ops/operation_journal.h"
#include "ops/operation_manager.h"
#include "process/command_runner.h"
#include "process/posix_command_runner.h"
#include "process/posix_process_starter.h"
#include "prod/system_migration_services.h"

namespace quarn::app {

// The route group borrows every other member: a Service stays where it was built and
// lives as long as its router serves.
struct Service {
  // Builds the real pieces and the role's queue, and mounts the role's route group on
  // them. Reaches nothing outside and starts no thread.
  explicit Service(Settings role_settings);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const Settings settings;
  SystemClock clock;
  process::PosixCommandRunner runner;
  http::CurlHttpClient http;
  // Starts the development role's detached installers (the production role's migrations
  // bring their own starter).
  process::PosixProcessStarter starter;
  ConsolePrinter print = standard_output_printer();
  // The role's background operations (20 threads in the development role, 1 in the
  // production role), started on demand: none exists before the workers fork.
  ops::OperationManager operation_manager;
  // The development role's accepted operations, kept until their END lines.
  ops::OperationJournal operation_journal;
  // What the role's route group was given; only the role's own is set.
  std::optional<api::DevelopmentServices> development;
  std::optional<api::ProductionServices> production;
  // The production role's migrations: their real fmsadmin, moves, processes and figures.
  std::optional<prod::SystemMigrationServices> migrations;
  std::shared_ptr<const http::Router> router;
};

// What each new worker process of `service` starts before it serves: in the development
// role, a thread that ends the operations a dead worker or an earlier start of the
// service left unended (ops/interrupted_operations.h); in the production role, a thread
// that removes the expired folders of ended migrations (prod/migration_retention.h).
std::function<void()> worker_start_work(const Service& service);

// The running system's settings table.
OsSettings running_os_settings(process::CommandRunner& runner);

// The settings info.json in QUARN_HOME gives, checked exactly as a start checks them: every
// required member, the role's own, and no placeholder of the example file left ("REPLACE-"
// texts). Opens nothing. Throws quarn::Error with the text to report.
Settings settings_from_info(const OsSettings& os);

// Builds the service for the given operating-system settings: reads info.json in
// QUARN_HOME, opens the log file and assembles the role's Service.
// Throws quarn::Error with the text to report.
std::unique_ptr<Service> assemble_service(const OsSettings& os);

// The whole assembly on the running system. On failure prints
// "Quarn Server Error: {e}" on `console` and returns null.
std::unique_ptr<Service> init_service(process::CommandRunner& runner, std::ostream& console);

// The assembly for `os`, as init_service does it. On failure prints "Quarn Server Error:
// {e}" on `console`, then a line saying what to fix, which also goes to the log file when
// its folder is there (the fixed texts of a refusal, such as "'os'", do not say it), and
// returns null.
std::unique_ptr<Service> init_service_for(const OsSettings& os, std::ostream& console);

}  // namespace quarn::app
