/*
 * Pins the text and the classes of migration status codes with one table. Each row's code goes
 * through status_message and through the six is_ predicates, which classes_of joins into one
 * string so that a missing or an extra class both show up in a single comparison. Classes can
 * overlap, and a code may belong to none.
 */
#include "migration_protocol/migration_status.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::migration_protocol {
namespace {

// The classes a code is in, as one text: "running", "failed timeout", "" for none.
std::string classes_of(int code) {
  std::string classes;
  // The calls below fix the order of the words, so 71 gives "failed timeout" and the table must
  // list them in that order.
  const auto add = [&](bool in, const char* name) {
    if (!in) return;
    if (!classes.empty()) classes += ' ';
    classes += name;
  };
  add(is_running(code), "running");
  add(is_aborted(code), "aborted");
  add(is_failed(code), "failed");
  add(is_timeout(code), "timeout");
  add(is_killed(code), "killed");
  add(is_finished(code), "finished");
  return classes;
}

struct StatusCase {
  int code;
  const char* text;
  const char* classes;
};

TEST(MigrationStatus, TextsAndClassesOfEveryKindOfCode) {
  // The rows sit at the edges of the ranges as well as on codes with a text of their own. A code
  // without its own text is still classed by its range: 89 is failed and 93 is finished, though
  // both share one text with 0. 44 and 100 lie outside the classes, and -51 shows that the sign
  // counts, since 51 is running.
  const StatusCase cases[] = {
      {20, "Preparring files...", ""},
      {43, "Starting migration...", ""},
      {50, "Migrating...", "running"},
      {51, "Migrating...", "running"},
      {52, "Running Script...", "running"},
      {60, "Unknown Erorr", "aborted"},
      {69, "Unknown Erorr", "aborted"},
      {70, "Update Error", "failed"},
      {71, "Migration Timeout", "failed timeout"},
      {73, "Migration Canceled", "failed killed"},
      {78, "Not enough disk space available to start migration", "failed"},
      {79, "Migration succeded, but post migration script failed, reverted to before migration.",
       "failed"},
      {81, "Not enough memory available to start migration", "failed"},
      {82, "Migration timed out and reverted to before migration", "failed"},
      {89, "Unknown Erorr", "failed"},
      {90, "Migration Succeeded", "finished"},
      {93, "Unknown Erorr", "finished"},
      {94, "Migration succeded, but post migration script failed", "finished"},
      {95, "Migration succeded and post migration script succeeded", "finished"},
      {96, "Unknown Erorr", "finished"},
      {99, "Unknown Erorr", "finished"},
      {0, "Unknown Erorr", ""},
      {44, "Unknown Erorr", ""},
      {100, "Unknown Erorr", ""},
      {-51, "Unknown Erorr", ""},
  };
  for (const auto& [code, text, classes] : cases) {
    EXPECT_EQ(status_message(code), text) << code;
    EXPECT_EQ(classes_of(code), classes) << code;
  }
}

}  // namespace
}  // namespace quarn::migration_protocol
