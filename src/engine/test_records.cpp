/*
 * Reads a file's tests from the engine, adds and deletes them, and keeps the records of their
 * runs. A request's URL comes from records_url, the EngineManager sends it, and read_envelope
 * turns the answer into an Envelope whose ok() tells success from rejection. Reading and adding
 * tests pass a failure on to the caller, while deleting a test and registering or updating a run
 * end with an ERROR line.
 */
#include "engine/test_records.h"

#include "core/errors.h"
#include "core/info_file.h"
#include "data_api/envelope.h"
#include "engine/file_records.h"

namespace quarn::engine {

using data_api::Envelope;
using data_api::read_envelope;

namespace {

constexpr std::string_view kCommitRecordScript = "CommitRecord";

// "[{status}] [{code}]"
std::string short_rejection(const Envelope& reply) {
  // Status 500 with code "401" gives "[500] [401]". Reading and adding tests use this form; the
  // other three requests use the longer one with the message.
  return "[" + std::to_string(reply.status) + "] [" + reply.code + "]";
}

// "[{status}] [{code}] [{message}]"
std::string long_rejection(const Envelope& reply) {
  return short_rejection(reply) + " [" + reply.message + "]";
}

// One page of the file's record with the rows `offset` (from 1) on of its `Test` portal.
nlohmann::ordered_json tests_page(EngineManager& engine, const std::string& file_id,
                                  size_t offset) {
  // The portal list ["Test"], percent-encoded; the Data API returns only a few portal rows
  // unless a range is asked for.
  const std::string url = records_url(engine, "FileTestList", file_id) +
                          "?portal=%5B%22Test%22%5D" + "&_offset.Test=" + std::to_string(offset) +
                          "&_limit.Test=" + std::to_string(kTestPortalPage);
  const Envelope reply = read_envelope(engine.always_authed_get(url, engine.bearer_headers()));
  if (!reply.ok()) throw reply.refusal(short_rejection(reply));
  return required_member(required_member(reply.document, "response"), "data");
}

// The `Test` rows of the first record of a page (none when it has none).
nlohmann::ordered_json* test_rows(nlohmann::ordered_json& data) {
  // The emptiness test has to come before data[0]: on a non-const array nlohmann/json fills a
  // missing index with null, which would add a record to the page.
  if (!data.is_array() || data.empty() || !data[0].is_object()) return nullptr;
  auto& portals = data[0]["portalData"];
  if (!portals.is_object() || !portals.contains("Test") || !portals["Test"].is_array())
    return nullptr;
  return &portals["Test"];
}

}  // namespace

nlohmann::ordered_json get_tests_for_file(EngineManager& engine, const std::string& file_id) {
  try {
    // Page through the portal until a page comes back short, so no test is left out.
    nlohmann::ordered_json data = tests_page(engine, file_id, 1);
    // `rows` points at the `Test` value inside `data`, so rows inserted through it become part of
    // the result. It stays usable while the array grows, because only the array's contents move.
    nlohmann::ordered_json* rows = test_rows(data);
    // With 1200 tests the pages hold 500, 500 and 200 rows and the loop ends on the last. With no
    // portal `last` is 0, so the body, which dereferences `rows`, is not entered.
    for (size_t last = rows ? rows->size() : 0; last == kTestPortalPage;) {
      // The offset follows from the rows gathered so far, 501 after one full page and 1001 after
      // two, so the insert below must happen before the next turn.
      nlohmann::ordered_json page = tests_page(engine, file_id, rows->size() + 1);
      nlohmann::ordered_json* more = test_rows(page);
      last = more ? more->size() : 0;
      if (more) rows->insert(rows->end(), more->begin(), more->end());
    }
    return data;
  } catch (const Error& e) {
    const std::string text = "Error getting script tests for file id " + file_id + ": " + e.what();
    engine.note("ERROR: " + text);
    engine.log(kError, text);
    throw;
  }
}

void add_tests_to_engine(EngineManager& engine, const std::string& file_id,
                         const nlohmann::ordered_json& tests) {
  engine.note("DEBUG: Adding tests to engine for file id " + file_id);
  size_t count = 0;
  std::optional<std::string> failure;
  try {
    // Counted before sending: a `tests` object without `portalData.Test` raises here and no
    // request goes out.
    count = required_member(required_member(tests, "portalData"), "Test").size();
    const http::HttpResponse response = engine.always_authed_patch(
        records_url(engine, "FileTestList", file_id), engine.bearer_headers(), tests);
    // Noted before the body is read, so the HTTP status is on record even when read_envelope
    // throws.
    engine.note(std::to_string(response.status));
    const Envelope reply = read_envelope(response);
    if (!reply.ok()) failure = short_rejection(reply);
  } catch (const Error& e) {
    failure = e.what();
  }
  if (failure) {
    const std::string text = "Error adding tests to file id " + file_id + ": " + *failure;
    engine.note(text);
    engine.log(kError, text);
    // The caller gets the bare reason; the text with the file id is only in the log lines.
    throw Error(*failure);
  }
  engine.note("DEBUG: Succesfully added " + std::to_string(count) + " tests to file id " + file_id);
  engine.log(kReport, "Added " + std::to_string(count) + " tests");
}

void delete_test_in_engine(EngineManager& engine, const std::string& test_record_id,
                           const std::string& test_name) {
  engine.note("DEBUG: Deleting script " + test_name + " in engine");
  std::optional<std::string> failure;
  try {
    const Envelope reply = read_envelope(engine.always_authed_delete(
        records_url(engine, "Test", test_record_id), engine.bearer_headers()));
    if (!reply.ok()) failure = long_rejection(reply);
  } catch (const Error& e) {
    failure = e.what();
  }
  // Reporting happens after the catch, so an Error raised by engine.log itself is not swallowed
  // and reaches the caller.
  if (failure) {
    engine.note("Error deleting test: " + *failure);
    engine.log(kError, "Error deleting test " + test_name + ": " + *failure);
    return;
  }
  engine.note("DEBUG: Succesfully deleted script " + test_name);
}

std::optional<std::string> register_test_run(EngineManager& engine,
                                             const nlohmann::ordered_json& test) {
  const std::string test_id = text_of(test);
  engine.note("DEBUG: Registering test run for test id " + test_id);
  // nlohmann/json makes an object of a braced list only when each entry is a pair starting with a
  // string; one entry of another shape would make the whole list an array.
  const nlohmann::ordered_json body = {{"fieldData",
                                        {{"TestRun::FK_Test", test},
                                         {"TestRun::InvokeMethod", "FM OData API"},
                                         {"TestRun::Status", "Initiated"},
                                         {"Test::Running", 1}}},
                                       {"script", kCommitRecordScript}};
  std::string record_id;
  std::optional<std::string> failure;
  try {
    const Envelope reply = read_envelope(
        engine.always_authed_post(records_url(engine, "TestRun"), engine.bearer_headers(), body));
    if (reply.ok()) {
      // A success reply without `response.recordId` raises inside the try and so ends as a failure
      // with no id returned.
      record_id = text_of(required_member(required_member(reply.document, "response"), "recordId"));
    } else {
      failure = long_rejection(reply);
    }
  } catch (const Error& e) {
    failure = e.what();
  }
  if (failure) {
    const std::string text = "Error registering test run for test id " + test_id + ": " + *failure;
    engine.note(text);
    engine.log(kError, text);
    return std::nullopt;
  }
  engine.note("DEBUG: Succesfully registered test run for test id " + test_id);
  return record_id;
}

nlohmann::ordered_json test_run_update_body(std::string_view status, long duration_seconds) {
  // The match is exact: any other text gets the final form. "Completed" after 42 seconds sends
  // duration 42, both running fields as 0 and the script to run, while the running form leaves out
  // `TestRun::Running` and the script.
  if (status == kTestRunning) {
    return {{"fieldData",
             {{"TestRun::Status", status},
              {"TestRun::Duration", duration_seconds},
              {"Test::Running", 1}}}};
  }
  return {{"fieldData",
           {{"TestRun::Status", status},
            {"TestRun::Duration", duration_seconds},
            {"TestRun::Running", 0},
            {"Test::Running", 0}}},
          {"script", kCommitRecordScript}};
}

void update_test_run(EngineManager& engine, const std::string& test_record_id,
                     std::string_view status, long duration_seconds) {
  engine.note("DEBUG: Updating test run for test id " + test_record_id);
  std::optional<std::string> failure;
  try {
    // The id goes into a `TestRun` URL: it is the run's record id, as register_test_run returns
    // it, not the test's.
    const Envelope reply = read_envelope(engine.always_authed_patch(
        records_url(engine, "TestRun", test_record_id), engine.bearer_headers(),
        test_run_update_body(status, duration_seconds)));
    if (!reply.ok()) failure = long_rejection(reply);
  } catch (const Error& e) {
    failure = e.what();
  }
  if (failure) {
    const std::string text =
        "Error updating test run for test id " + test_record_id + ": " + *failure;
    engine.note(text);
    engine.log(kError, text);
    return;
  }
  engine.note("DEBUG: Succesfully updated test run for test id " + test_record_id);
}

}  // namespace quarn::engine
