// Fuzz target: any text as a migration's state file, through everything that reads the
// parsed file: the typed state and its writing back, the stall test at several times of
// day and the records built from the payload. Each either answers or fails with
// quarn::Error. A state written back unchanged is the file as it was, and a changed run
// record reads back as it was written. A migration stalled by time is one at status 51
// that stays stalled as time goes on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_members.h"
#include "migration_protocol/migration_records.h"
#include "migration_protocol/migration_status.h"
#include "prod/state_file.h"

namespace {

using Json = nlohmann::ordered_json;
using quarn::Clock;

// Earliest first: the epoch, a day in 2026, and the last second the clock can tell.
const Clock::WallTimePoint kTimes[] = {
    Clock::WallTimePoint{}, Clock::WallTimePoint{std::chrono::seconds{1'768'464'000}},
    std::chrono::time_point_cast<std::chrono::seconds>(Clock::WallTimePoint::max())};

void check_written_back(const quarn::prod::MigrationState& state) {
  if (state.written() != state.document()) __builtin_trap();
  const Json* migration = quarn::find_member(state.document(), {"migration"});
  if (!migration || !migration->is_object()) return;
  quarn::prod::MigrationState changed = state;
  changed.run.forget_run();
  changed.run.tool_started(7, std::nullopt);
  changed.run.previous_file_back();
  changed.run.out_of_service(5);
  if (quarn::prod::MigrationState(changed.written()).run != changed.run) __builtin_trap();
}

void check_stall(const quarn::prod::MigrationState& state) {
  bool stalled_before = false;
  for (const Clock::WallTimePoint now : kTimes) {
    const bool stalled = quarn::prod::stalled_by_time(state, now);
    if (stalled && state.run.status != quarn::migration_protocol::kMigrating) __builtin_trap();
    if (stalled_before && !stalled) __builtin_trap();
    stalled_before = stalled;
  }
}

void read_state(const Json& state) {
  const quarn::prod::MigrationState typed(state);
  check_written_back(typed);
  quarn::migration_protocol::migration_settings_from(state);
  quarn::migration_protocol::post_migration_script_from(state);
  try {
    check_stall(typed);
  } catch (const quarn::Error&) {
  }
  try {
    quarn::migration_protocol::migration_info_from(state);
  } catch (const quarn::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As the reader parses the file; text that is not JSON is refused there.
  const Json state = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!state.is_discarded()) read_state(state);
  return 0;
}
