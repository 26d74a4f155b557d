// Fuzz target: any text as a migration's state file, through everything that reads the
// parsed file: the status, the tool's record, the moved target, the stall test at several
// times of day and the records built from the payload. Each either answers or fails with
// quarn::Error. A migration stalled by time is one at status 51 that stays stalled as
// time goes on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/clock.h"
#include "core/errors.h"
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

void check_stall(const Json& state) {
  bool stalled_before = false;
  for (const Clock::WallTimePoint now : kTimes) {
    const bool stalled = quarn::prod::stalled_by_time(state, now);
    if (stalled && quarn::prod::status_of(state) != quarn::migration_protocol::kMigrating)
      __builtin_trap();
    if (stalled_before && !stalled) __builtin_trap();
    stalled_before = stalled;
  }
}

void read_state(const Json& state) {
  quarn::prod::status_of(state);
  quarn::prod::tool_record_of(state);
  quarn::prod::target_moved_of(state);
  quarn::migration_protocol::migration_settings_from(state);
  quarn::migration_protocol::post_migration_script_from(state);
  try {
    check_stall(state);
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
