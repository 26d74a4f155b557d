// A module's tests as background work: keeping the engine's test records in step with the
// scripts of the file's test folder, and running tests through OData with each run's
// state and duration recorded in the engine.
//
// The endpoints queue these with the file's ModuleManager; the operation queue calls them
// on a pool thread with the request body and the operation's engine session. Scripts are
// listed and run on the local server under the name its certificate is made out to (the
// engine's host); each run may take as long as the setting `odata_script_time_limit`.
#pragma once

#include <nlohmann/json.hpp>

#include "dev/module_manager.h"
#include "engine/engine_manager.h"

namespace quarn::dev {

// `refresh_tests`: reads the scripts of the folder `script_folder` of the request body,
// adds to the engine the tests it lacks and deletes those whose scripts are gone. A
// failure writes ERROR "Error loading tests" and passes on; the file's Data API session
// is closed whenever one was opened.
void refresh_tests(ModuleManager& module, const nlohmann::ordered_json& json_payload,
                   engine::EngineManager& engine);

// `run_fm_scripts`: runs each test of the request body's `scripts` ({"name", "test_id"})
// in order, each in a test run of its own that goes "Running...", then its final state
// with the whole seconds the script call took. A test whose run cannot be registered is
// skipped. A failure ends the run it interrupted "Failed" (never left running), writes
// ERROR "Error running script in {file_name}: {e}", runs no further test and passes on.
void run_fm_scripts(ModuleManager& module, const nlohmann::ordered_json& json_payload,
                    engine::EngineManager& engine);

}  // namespace quarn::dev
