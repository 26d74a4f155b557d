/*
 * Drives ModuleManager against a scripted command runner and two fake HTTP clients, one for the
 * local server and one for a remote production host. The fixture builds managers for A.fmp12, and
 * the tests look at what comes out: commands answered, requests sent, console lines, activity
 * lines and recorded pauses. Remote replies come from a handler that reads the fixture's state on
 * each request, so a test picks the outcome by setting the file status before it acts. Local
 * replies have to be registered before the call that uses them.
 */
#include "dev/module_manager.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/error_text.h"
#include "support/fake_command_runner.h"
#include "support/recording_activity_log.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The local server by the name its certificate is made out to.
const std::string kLocalHost = "dev.quarn.test";
const std::string kFmsadmin = "/opt/FileMaker/FileMaker Server/Database Server/bin/fmsadmin";
// Record 12 here has to match the file_record_id set in file_manager(), because engine_statuses()
// finds its requests by comparing the whole URL.
const std::string kFileRecordUrl = std::string(testing::kEngineBase) + "/layouts/@Files/records/12";

// Builds a header and a single row laid out as a file status table, with the given word in the
// Status column. The test supplies the word capitalised, as in "Normal", while the manager reports
// "normal".
std::string status_output(std::string_view status) {
  return "ID File Clients Size Status Enabled Extended Privileges Encrypted\n"
         "7 A.fmp12 0 1MB " +
         std::string(status) + " fmapp No\n";
}

// Supplies settings, fakes and ready-made managers. Managers hold references or callbacks into
// this object, so they should stay within the body of a test.
class ModuleManagerTest : public testing::EngineFixture {
 protected:
  ModuleManagerTest() {
    settings_.fmsadmin_path = kFmsadmin;
    settings_.os = os_settings_for("Linux");
    // The handler captures this and runs once per request, so a change to remote_file_status_
    // takes effect on the next check, even for a manager that already exists.
    remote_http_.set_responder(
        [this](const http::HttpRequest& request) { return production_host(request); });
  }

  // A remote production host as its handler answers: the file endpoints (POST, with the
  // right X-API-KEY) and the Admin API's login, status and logout. Anything else is
  // refused as the real host would refuse it.
  http::HttpResponse production_host(const http::HttpRequest& request) {
    const std::string host = "https://prod.quarn.test";
    const std::string prod = host + "/quarn/api/v1/prod/";
    if (request.url.starts_with(prod)) {
      // What is left after the prefix is the bare endpoint name, for example "open_fmp12". It is
      // also the first word of the entry stored in production_calls_.
      const std::string endpoint = request.url.substr(prod.size());
      if (endpoint != "open_fmp12" && endpoint != "close_fmp12" &&
          endpoint != "check_file_status") {
        return {404, R"({"code": 404, "message": "Resource not found", "hint": "no such path"})"};
      }
      if (request.method != http::Method::kPost) {
        return {405, R"({"code": 405, "message": "Method not allowed", "hint": "POST only"})"};
      }
      // The key is checked before the call is recorded, so a refused request leaves
      // production_calls_ untouched. The wrong-key test relies on this order.
      const auto key = request.headers.find("X-API-KEY");
      if (key == request.headers.end() || key->second != "prod-key")
        return {401, R"({"message": "Unauthorized"})"};
      production_calls_.push_back(endpoint + " " + testing::json_body(request).dump());
      return {200, Json{{"status", remote_file_status_}}.dump()};
    }
    const std::string admin = host + "/fmi/admin/api/v2/";
    // Wraps a payload in the envelope of the Admin API. The text is pasted in as it stands, so it
    // must itself be valid JSON, such as "{}".
    const auto answer = [](const std::string& response) -> http::HttpResponse {
      return {200,
              R"({"response": )" + response + R"(, "messages": [{"code": "0", "text": "OK"}]})"};
    };
    // The token "t" handed out here comes back as the last part of the logout URL below; the two
    // must change together.
    if (request.url == admin + "user/auth" && request.method == http::Method::kPost)
      return answer(R"({"token": "t"})");
    if (request.url == admin + "server/status" && request.method == http::Method::kGet) {
      return answer(R"({"status": "RUNNING"})");
    }
    if (request.url == admin + "user/auth/t" && request.method == http::Method::kDelete)
      return answer("{}");
    // ADD_FAILURE marks the test as failed without stopping it, so an unexpected request is
    // reported even when the manager copes with the 404.
    ADD_FAILURE() << "the production host has no " << request.url;
    return {404, "{}"};
  }

  // Connects through the local fake for exactly "localhost" and through the remote one for any
  // other name. The cast gives both branches of the conditional the common type HttpClient&, so it
  // yields a reference to the chosen fake and not a copy.
  fms::ServerManager server(const std::string& url = "localhost",
                            const std::string& api_key = "prod-key") {
    fms::ServerFields fields{"admin", "pw", url};
    fields.api_key = api_key;
    return fms::connect_server(
        url == "localhost" ? static_cast<http::HttpClient&>(http_) : remote_http_, fields,
        [](std::string_view) {}, kLocalHost);
  }
  services::Common services() {
    return {settings_, http_, runner_, clock_,
            [this](std::string_view line) { console_.emplace_back(line); }};
  }
  // A manager for a file status change or removal of A.fmp12 (record 12) on `url`.
  ModuleManager file_manager(const std::string& url = "localhost",
                             const std::string& operation = "OPEN_FILE",
                             const std::string& api_key = "prod-key") {
    ModuleFields fields{operation, server(url, api_key)};
    fields.file_name = "A.fmp12";
    fields.file_path = "filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/";
    fields.file_record_id = 12;
    fields.encryption_key = "ear-k3y";
    return ModuleManager(std::move(fields), services());
  }
  // Puts the program path first and then the words in the order given. The order matters, since
  // the replies are registered for the complete command.
  process::Command fmsadmin(std::initializer_list<std::string> words) {
    process::Command command{kFmsadmin};
    command.insert(command.end(), words);
    return command;
  }
  // Status values sent to the engine for record 12, in order.
  std::vector<std::string> engine_statuses() {
    std::vector<std::string> statuses;
    for (const auto& request : record_requests()) {
      // Filtering on PATCH keeps out other traffic to the same URL, such as the DELETE that a
      // removal sends.
      if (request.url == kFileRecordUrl && request.method == http::Method::kPatch) {
        statuses.push_back(
            testing::json_body(request)["fieldData"]["File::Status"].get<std::string>());
      }
    }
    return statuses;
  }

  testing::FakeCommandRunner runner_;
  // Kept apart from the local http_ so that remote requests can be counted and cleared on their
  // own.
  testing::FakeHttpClient remote_http_;
  std::string remote_file_status_ = "normal";  // what the production host reports
  std::vector<std::string> production_calls_;  // "endpoint body" of each accepted call
  std::vector<std::string> console_;
};

// Each case fills in some fields, constructs a manager and compares the error text. The expected
// messages also pin the order in which missing attributes are listed.
TEST_F(ModuleManagerTest, ConstructionRequiresWhatTheOperationNeeds) {
  struct Case {
    std::string operation;
    std::function<void(ModuleFields&)> set;
    std::string error;  // empty: it constructs
  };
  const std::vector<Case> cases = {
      {"BRANCH_FILE",
       [this](ModuleFields& f) {
         // Three of the needed attributes are set, so the message names just the two that remain,
         // file_path and module_name.
         f.server.emplace(server());
         f.file_name = "A.fmp12";
         f.branch_name = "x";
       },
       "Operation 'BRANCH_FILE' requires missing attribute(s): file_path, module_name"},
      {"COMMIT_FILE", [](ModuleFields&) {},
       "Operation 'COMMIT_FILE' requires missing attribute(s): server, file_name, commit, "
       "module_name, file_path, "
       "branch_name"},
      // A project's files carry only what unlinking them needs.
      {"DELETE_PROJECT",
       [](ModuleFields& f) {
         f.file_record_id = 3;
         f.file_name = "A.fmp12";
       },
       ""},
      {"DELETE_PROJECT", [](ModuleFields&) {},
       "Operation 'DELETE_PROJECT' requires missing attribute(s): file_record_id, file_name"},
      {"RELEASE_FILE",
       [this](ModuleFields& f) {
         // An empty file name and a default commit count as present: the check asks whether a
         // field was set, not whether it has content.
         f.server.emplace(server());
         f.file_name = "";
         f.commit.emplace(versioning::CommitFields{});
       },
       ""},
      {"REMOVE_FILE",
       [](ModuleFields& f) {
         // Empty strings satisfy the check here too, and a missing server is not an error at
         // construction.
         f.file_path = "";
         f.file_name = "";
       },
       ""},
      {"OPEN_FILE", [](ModuleFields&) {}, ""},
      {"ANY_OTHER", [](ModuleFields&) {}, ""},
  };
  for (const Case& c : cases) {
    ModuleFields fields{c.operation};
    c.set(fields);
    const std::string error =
        testing::error_text([&] { ModuleManager(std::move(fields), services()); });
    // error_text gives "no error" when nothing was thrown, so an empty expectation is translated
    // to that.
    EXPECT_EQ(error, c.error.empty() ? "no error" : c.error) << c.operation;
  }
}

TEST_F(ModuleManagerTest, HostedStatusIsGuardedAndReadLocally) {
  // Construction succeeds without a server or file name, so the guard has to sit in fmp12_status()
  // itself.
  ModuleManager none(ModuleFields{"OPEN_FILE"}, services());
  EXPECT_EQ(testing::error_text([&] { none.fmp12_status(); }),
            "Missing required attribute(s): server, file_name");
  ModuleFields without_server{"OPEN_FILE"};
  without_server.file_name = "A.fmp12";
  ModuleManager no_server(std::move(without_server), services());
  EXPECT_EQ(testing::error_text([&] { no_server.fmp12_status(); }),
            "Missing required attribute(s): server");

  runner_.reply(fmsadmin({"STATUS", "FILE", "-u", "admin", "-p", "pw", "A.fmp12"}),
                {status_output("Normal"), 0});
  EXPECT_EQ(file_manager("prod.quarn.test").fmp12_status(), "normal")
      << "asked of the local fmsadmin";
}

TEST_F(ModuleManagerTest, TheDataApiSessionIsOpenedOnceAndClosed) {
  ModuleFields fields{"RUN_SCRIPTS", server()};
  fields.file_name = "A.fmp12";
  fields.account_name = "tester";
  fields.account_password = "t-pw";
  ModuleManager manager(std::move(fields), services());
  testing::RecordingActivityLog activity;
  // Drops whatever was sent while connecting the server, so the counts below cover the session
  // calls alone.
  http_.clear_requests();
  http_.reply_for("https://" + kLocalHost + "/fmi/data/v2/databases/A/sessions", 200, "0", "OK",
                  {{"token", "file-token"}});
  http_.reply_for("https://" + kLocalHost + "/fmi/data/v2/databases/A/sessions/file-token", 200);
  // Each of these calls has one wrong half: the first the API, the second the kind of login. Both
  // must be right before a session is opened.
  manager.authenticate_fm_api("fm-odata-api", "basic", activity);
  manager.authenticate_fm_api("fm-data-api", "oauth", activity);
  EXPECT_TRUE(http_.requests().empty()) << "no token for OData or OAuth";

  // The first call stores the token in the manager's fields; the second finds it there and sends
  // nothing.
  manager.authenticate_fm_api("fm-data-api", "basic", activity);
  manager.authenticate_fm_api("fm-data-api", "basic", activity);
  ASSERT_EQ(http_.requests().size(), 1u) << "the session is reused";
  EXPECT_EQ(http_.requests()[0].url, "https://" + kLocalHost + "/fmi/data/v2/databases/A/sessions");
  ASSERT_TRUE(manager.fields().fm_api_token);

  manager.close_fm_api_session("fm-data-api", activity);
  EXPECT_EQ(http_.requests().back().method, http::Method::kDelete);
  EXPECT_FALSE(manager.fields().fm_api_token);
}

TEST_F(ModuleManagerTest, FileSizeInWholeMegabytes) {
  // 5,767,168 bytes is 5.5 times 1,048,576, so the expected 5 shows that the fraction is dropped
  // and not rounded up to 6.
  const auto file = folder_.write("Data/A.fmp12", std::string(5'767'168, 'x'));
  ModuleFields fields{"UPDATE_FILE", server()};
  fields.file_name = "A.fmp12";
  fields.file_path = "filelinux:" + file.parent_path().string();
  EXPECT_EQ(ModuleManager(std::move(fields), services()).file_size(), 5);

  ModuleFields missing{"UPDATE_FILE", server()};
  missing.file_name = "gone.fmp12";
  missing.file_path = "filelinux:" + file.parent_path().string();
  // The failure is both printed to the console and thrown on to the caller.
  EXPECT_THROW(ModuleManager(std::move(missing), services()).file_size(), std::exception);
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_TRUE(console_[0].starts_with("Error getting file size: ")) << console_[0];
}

TEST_F(ModuleManagerTest, ARemoteOpenPollsUntilTheFileIsNormal) {
  file_manager("prod.quarn.test").open();
  EXPECT_TRUE(clock_.pauses().empty()) << "open at the first check";

  remote_file_status_ = "opening";
  auto manager = file_manager("prod.quarn.test");
  // Clears requests made while the manager was being set up and by the first open, so that only
  // this open's checks are counted.
  remote_http_.clear_requests();
  EXPECT_EQ(testing::error_text([&] { manager.open(); }), "File could not be opened");
  int checks = 0;
  for (const auto& request : remote_http_.requests())
    checks += request.url.ends_with("/check_file_status");
  EXPECT_EQ(checks, 20);
  // Each unsuccessful check is followed by a pause, the last one included: 20 pauses of 6 seconds,
  // or 120 seconds before giving up.
  EXPECT_EQ(clock_.pauses(), std::vector<Clock::Duration>(20, 6s));
  EXPECT_EQ(console_.back(), "Error opening A.fmp12: File could not be opened");
}

TEST_F(ModuleManagerTest, ARemoteCloseAsksTheHostAndPollsUntilClosed) {
  remote_file_status_ = "closed";
  file_manager("prod.quarn.test", "CLOSE_FILE").close();
  // A fatal assertion, because the lines below index the first and last entries.
  ASSERT_FALSE(production_calls_.empty());
  EXPECT_EQ(production_calls_[0].substr(0, 12), "close_fmp12 ");
  EXPECT_NE(production_calls_[0].find(R"("A.fmp12")"), std::string::npos) << production_calls_[0];
  EXPECT_EQ(production_calls_.back().substr(0, 18), "check_file_status ");
  EXPECT_TRUE(clock_.pauses().empty()) << "closed at the first check";

  remote_file_status_ = "normal";
  production_calls_.clear();
  auto manager = file_manager("prod.quarn.test", "CLOSE_FILE");
  EXPECT_EQ(testing::error_text([&] { manager.close(); }), "File could not be closed");
  // One close request plus 20 checks makes 21; the list was cleared above, so the earlier
  // successful close adds nothing.
  EXPECT_EQ(production_calls_.size(), 21u) << "the close and twenty checks";
}

TEST_F(ModuleManagerTest, ARemoteHostRefusesAWrongKey) {
  auto manager = file_manager("prod.quarn.test", "OPEN_FILE", "not-the-key");
  EXPECT_EQ(testing::error_text([&] { manager.open(); }),
            R"(Error opening A.fmp12 on prod.quarn.test: 401, {"message": "Unauthorized"})");
  EXPECT_TRUE(production_calls_.empty()) << "nothing was done with a wrong key";
}

TEST_F(ModuleManagerTest, ChangeFileStatusMovesTheEnginesStatusWord) {
  auto engine = make_engine();
  const auto status = fmsadmin({"STATUS", "FILE", "-u", "admin", "-p", "pw", "A.fmp12"});
  // The same status command is answered twice, "Closed" for the look before the open and "Normal"
  // for the one after it.
  runner_.reply(status, {status_output("Closed"), 0});
  runner_.reply(status, {status_output("Normal"), 0});
  runner_.reply(fmsadmin({"open", "-u", "admin", "-p", "pw", "A.fmp12", "--key", "ear-k3y", "-y"}),
                {"File Opened", 0});
  // One reply for each status word sent to the engine: the transitional one, then the final one.
  for (int patch = 0; patch < 2; ++patch) http_.reply_for(kFileRecordUrl, 200);
  file_manager().change_file_status({{"operation", "OPEN_FILE"}}, *engine);
  EXPECT_EQ(engine_statuses(), (std::vector<std::string>{"OPENING...", "NORMAL"}));
  EXPECT_EQ(activity_lines().back(), "REPORT Opened A.fmp12");
}

TEST_F(ModuleManagerTest, AFailedChangeLeavesTheTransitionalWord) {
  struct Case {
    std::string operation;
    std::vector<std::string> statuses;
    std::string error;
  };
  // The remote file never reaches "normal", so the open runs out of checks after "OPENING..." has
  // already been sent.
  remote_file_status_ = "opening";
  // The operation in the JSON argument decides what is done, not the one the manager was built
  // with: these managers are all built for OPEN_FILE, yet RENAME_FILE is rejected before any
  // status is sent.
  const Case cases[] = {
      {"OPEN_FILE", {"OPENING..."}, "File could not be opened"},
      {"RENAME_FILE", {}, "Invalid operation"},
  };
  for (const Case& c : cases) {
    auto engine = make_engine();
    auto manager = file_manager("prod.quarn.test");
    for (size_t patch = 0; patch < c.statuses.size(); ++patch) http_.reply_for(kFileRecordUrl, 200);
    EXPECT_EQ(testing::error_text([&] {
                manager.change_file_status({{"operation", c.operation}}, *engine);
              }),
              c.error);
    EXPECT_EQ(engine_statuses(), c.statuses) << c.operation;
    EXPECT_EQ(activity_lines().back(), "ERROR Error changing file status for 12: " + c.error);
  }
}

TEST_F(ModuleManagerTest, RemoveTakesTheFileOffTheServerThenItsRecord) {
  auto engine = make_engine();
  // Here the file name comes before the credentials, unlike in the status and open commands.
  const auto remove = fmsadmin({"REMOVE", "A.fmp12", "-u", "admin", "-p", "pw", "-y"});
  runner_.reply(remove, {"File Removed", 0});
  http_.reply_for(kFileRecordUrl, 200);
  file_manager("localhost", "REMOVE_FILE").remove(Json::object(), *engine);
  const auto requests = record_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, http::Method::kDelete);
  EXPECT_EQ(requests.back().url, kFileRecordUrl);
  EXPECT_EQ(activity_lines().back(), "REPORT Removed A.fmp12");

  // When fmsadmin fails, the engine keeps the record.
  runner_.reset();
  runner_.reply(remove, {"Error: 10903 (File must be closed)", 1});
  // Forgets the DELETE of the successful removal, so the empty check below speaks for the failed
  // one alone.
  http_.clear_requests();
  EXPECT_THROW(file_manager("localhost", "REMOVE_FILE").remove(Json::object(), *engine), Error);
  EXPECT_TRUE(record_requests().empty());
  EXPECT_TRUE(console_.back().starts_with("Error removing A.fmp12: ")) << console_.back();
}

}  // namespace
}  // namespace quarn::dev
