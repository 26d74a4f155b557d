// The status codes of a migration, their texts and their classes: how the production
// handler reports a migration's progress in its state file, and how the development handler
// reads that progress and reports it to the engine.
#pragma once

#include <string_view>

namespace quarn::migration_protocol {

// The codes this handler sets itself (the table below holds every code with a text).
inline constexpr int kCloning = 30;
inline constexpr int kInitializing = 40;
inline constexpr int kDeployingClone = 41;
inline constexpr int kClosingProdFile = 42;
inline constexpr int kStartingMigration = 43;
inline constexpr int kMigrationRequested = 50;
inline constexpr int kMigrating = 51;
inline constexpr int kRunningScript = 52;
inline constexpr int kUpdateError = 70;
inline constexpr int kMigrationTimeout = 71;
inline constexpr int kUnexpectedError = 72;
inline constexpr int kCanceled = 73;
inline constexpr int kDiskTooSmall = 78;
inline constexpr int kScriptFailedReverted = 79;
inline constexpr int kMemoryTooSmall = 81;
inline constexpr int kStalledReverted = 82;
inline constexpr int kSucceeded = 90;
inline constexpr int kScriptFailed = 94;
inline constexpr int kScriptSucceeded = 95;

// The text of a code ("Migrating..." for 51), or "Unknown Erorr" for a code without one.
std::string_view status_message(int status_code);

// The status classes; ranges are inclusive. A code may be in two classes (71 is failed and
// timeout, 73 failed and killed), and codes below 50 are in none.
constexpr bool is_running(int code) { return code >= 50 && code <= 59; }
constexpr bool is_aborted(int code) { return code >= 60 && code <= 69; }
constexpr bool is_failed(int code) { return code >= 70 && code <= 89; }
constexpr bool is_timeout(int code) { return code == kMigrationTimeout; }
constexpr bool is_killed(int code) { return code == kCanceled; }
constexpr bool is_finished(int code) { return code >= 90 && code <= 99; }

}  // namespace quarn::migration_protocol
