// The engine's records of a file's test scripts and their runs: the list of tests of a
// file (`FileTestList` with its portal `Test`), deleting a test, and one `TestRun`
// record per script run.
//
// Every request goes through the EngineManager's fresh-login rule (one new login on 401).
// Run on the operation's thread; the EngineManager is borrowed. Where a function does not
// raise, that concerns its own request: the transport failure of an ERROR line still throws.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_manager.h"

namespace quarn::engine {

// Test-run status texts.
inline constexpr std::string_view kTestRunning = "Running...";
inline constexpr std::string_view kTestCompleted = "Completed";
inline constexpr std::string_view kTestODataAccessError =
    "OData Access Error or Invalid Script Name";
inline constexpr std::string_view kTestODataConfigError = "OData Config Error";
inline constexpr std::string_view kTestFailed = "Failed";

// Portal rows asked for in one read of a file's tests.
inline constexpr size_t kTestPortalPage = 500;

// `response.data` of the file's record read with its whole `Test` portal (read page by
// page: the Data API limits the rows of a portal). Throws quarn::Error (after an ERROR
// line) on any failure: "[{status}] [{code}]" for a rejection.
nlohmann::ordered_json get_tests_for_file(EngineManager& engine, const std::string& file_id);

// Sends the test portal object (`portalData.Test` rows and `script`) unchanged and
// reports "Added {count} tests". Throws quarn::Error (after an ERROR line) on failure.
void add_tests_to_engine(EngineManager& engine, const std::string& file_id,
                         const nlohmann::ordered_json& tests);

// Deletes a test record. Failures are reported, not raised.
void delete_test_in_engine(EngineManager& engine, const std::string& test_record_id,
                           const std::string& test_name);

// Creates a run record for the test. Returns its record id, or nothing after an ERROR line.
std::optional<std::string> register_test_run(EngineManager& engine,
                                             const nlohmann::ordered_json& test_id);

// The body of a run update: the running form for "Running...", the final form otherwise.
nlohmann::ordered_json test_run_update_body(std::string_view status, long duration_seconds);

// Updates a run record. Failures are reported, not raised.
void update_test_run(EngineManager& engine, const std::string& test_record_id,
                     std::string_view status, long duration_seconds);

}  // namespace quarn::engine
