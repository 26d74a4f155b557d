// The production route group served through the route table: its guards in order, the
// content types, and the replies of the migration steps and hosted-file endpoints.
#include "api/production_routes.h"

#include <gtest/gtest.h>

#include "http/server_bindings.h"
#include "ops/operation_manager.h"
#include "prod/migration_upload.h"
#include "prod/state_file.h"
#include "support/fake_migration_services.h"
#include "support/production_host.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::kMigrationId;
using testing::ProductionHost;

// The migration paths here are written without the production prefix, because serve() puts it in
// front of whatever it is given.
const std::string kMigration = std::string("/migration/") + kMigrationId;
// A well-formed uuid for which no test creates a migration, so a refusal comes from the lookup and
// not from the format of the id.
const std::string kOtherId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// What a client would have received. json() parses with exceptions off, so a plain text body gives
// a discarded value instead of throwing.
struct Reply {
  int status;
  std::string body;
  std::string content_type;
  Json json() const { return Json::parse(body, nullptr, false); }
};

class ProductionRoutesTest : public ::testing::Test {
 protected:
  ProductionRoutesTest() { router.mount(kProductionPrefix, production_routes(services)); }

  // Passes one request through the route table without a socket. The defaults carry a valid key
  // and content type, so a test changes just the part it is about; std::nullopt leaves the header
  // out altogether, which is a different case from an empty value.
  Reply serve(const std::string& method, const std::string& path, const std::string& body = "",
              const std::optional<std::string>& content_type = "application/json",
              const std::optional<std::string>& key = "Prod-K3y-9") {
    httplib::Request request;
    request.method = method;
    request.path = std::string(kProductionPrefix) + path;
    request.body = body;
    if (content_type) request.set_header("Content-Type", *content_type);
    if (key) request.set_header("X-API-KEY", *key);
    httplib::Response response;
    http::serve(router, request, response);
    std::string sent = response.body;
    // httplib leaves the body empty for a reply with a content provider and calls the provider
    // while it writes to the socket. With no socket here, the loop below has to play that part.
    if (response.content_provider_) {  // a file reply: take what the provider sends
      httplib::DataSink sink;
      sink.write = [&sent](const char* data, size_t length) {
        sent.append(data, length);
        return true;
      };
      // The next offset is the amount collected so far, since a provider may send less than it was
      // asked for: of 10 bytes with 4 sent, the second call asks for 6 from offset 4. A provider
      // that returns false ends the loop.
      for (size_t offset = 0; offset < response.content_length_; offset = sent.size()) {
        if (!response.content_provider_(offset, response.content_length_ - offset, sink)) break;
      }
    }
    return {response.status, sent, response.get_header_value("Content-Type")};
  }

  // The order of these members matters: services is built from the three above it, and the
  // constructor body mounts the routes once all of them exist.
  ProductionHost host;
  ops::OperationManager operations{1};
  testing::MigrationWorld migrations;
  ProductionServices services{host.services(), operations, migrations.services};
  http::Router router;
};

// Most cases break more than one guard at once, so the reply tells which guard answered first.
// Without a key, the bad uuid and the text/plain body go unmentioned and the answer is 401; with
// the key, the same path and type give 400 for the migration and not 415 for the type.
TEST_F(ProductionRoutesTest, GuardsRunInOrderKeyThenMigrationThenContentType) {
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> content_type;
    std::optional<std::string> key;
    int status;
    Json body;
  };
  const Json not_created = {{"error", "Migration has not been created"}};
  const std::vector<Case> cases = {
      {"no key",
       "/migration/not-a-uuid/close_source",
       "text/plain",
       std::nullopt,
       401,
       {{"message", "Unauthorized"}}},
      {"key in another case",
       kMigration + "/close_source",
       "application/json",
       "prod-k3y-9",
       401,
       {{"message", "Unauthorized"}}},
      {"no uuid", "/migration/not-a-uuid/close_source", "text/plain", "Prod-K3y-9", 400,
       not_created},
      {"never created", "/migration/" + kOtherId + "/move_source", "text/plain", "Prod-K3y-9", 400,
       not_created},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = serve("POST", c.path, "{}", c.content_type, c.key);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json(), c.body);
  }
  // The reading endpoints refuse an unknown migration with the same body as the steps do.
  EXPECT_EQ(serve("GET", "/migration/" + kOtherId + "/status").json(), not_created);
  EXPECT_EQ(serve("GET", "/migration/" + kOtherId + "/log").json(), not_created);
}

TEST_F(ProductionRoutesTest, PayloadStepsTakeOnlyJson) {
  // The migration has to exist first, or its guard would answer 400 before the content type is
  // looked at. The last check below also shows that /create still answers 201 for a migration that
  // is already there.
  host.created();
  for (const std::string_view step : {"/create", "/close_source", "/move_source", "/move_target"}) {
    SCOPED_TRACE(std::string(step));
    // A wrong type and a missing header are both refused, so no step falls back to JSON when the
    // client names no type.
    for (const std::optional<std::string>& type :
         {std::optional<std::string>("text/plain"), std::optional<std::string>()}) {
      const Reply refused = serve("POST", kMigration + std::string(step), "{}", type);
      EXPECT_EQ(refused.status, 415);
      EXPECT_EQ(refused.json()["code"], 415);
      EXPECT_EQ(refused.json()["message"], "Unsupported media type");
    }
    // With the right type the body itself is read, and a syntax error in it is a 400, apart from
    // the 415 above.
    const Reply not_json =
        serve("POST", kMigration + std::string(step), "{not json", "application/json");
    EXPECT_EQ(not_json.status, 400);
    EXPECT_EQ(not_json.json()["message"], "Bad request");
  }
  // A charset is still JSON.
  EXPECT_EQ(serve("POST", kMigration + "/create", host.home().payload().dump(),
                  "application/json; charset=utf-8")
                .status,
            201);
}

TEST_F(ProductionRoutesTest, MoveTargetIsRoutedAndNeverMovesOverTheProductionFile) {
  const prod::MigrationFolder folder = host.created();
  // Both ends are now occupied: the migrated file waits in the target folder while the production
  // file still holds "live data", which is compared again after the refusal.
  std::ofstream(folder.target("Invoices.fmp12")) << "migrated data";
  const Reply reply =
      serve("POST", kMigration + "/move_target", host.home().payload().dump(), "application/json");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json()["message"], host.home().production_file().string() + " holds a file; " +
                                         folder.target("Invoices.fmp12").string() +
                                         " is never moved over it.");
  EXPECT_EQ(ProductionHost::content_of(host.home().production_file()), "live data");
  // No command ran either, so the refusal came before any call to fmsadmin.
  EXPECT_TRUE(host.runner().runs().empty());
}

TEST_F(ProductionRoutesTest, CreateAnswersAndStoresThePayload) {
  // This test skips host.created(), since the request itself must create the migration, and
  // therefore writes the production file on its own.
  std::ofstream(host.home().production_file()) << "live data";
  const Reply created = serve("POST", kMigration + "/create", host.home().payload().dump());
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.json(), Json({{"message", "Migration created."}}));
  EXPECT_TRUE(fs::is_regular_file(host.folder().state_file()));

  // /create cannot ask for an existing migration, so it checks the id itself: its reply names the
  // id under "message", where the other steps answer with "error".
  const Reply no_uuid = serve("POST", "/migration/12345/create", host.home().payload().dump());
  EXPECT_EQ(no_uuid.status, 400);
  EXPECT_EQ(no_uuid.json(), Json({{"message", "12345 is not a valid uuid"}}));
}

TEST_F(ProductionRoutesTest, RunAndKillReachTheMigration) {
  host.created();
  // The payload is valid and the migration exists, so the request passes the guards and fails in
  // the start itself, which is a 500 with the reason after the fixed prefix.
  const Reply run = serve("POST", kMigration + "/run", host.home().payload().dump());
  EXPECT_EQ(run.status, 500) << run.body;
  EXPECT_TRUE(run.json()["message"].get<std::string>().starts_with("Error starting migration: "))
      << run.body << " (no source copy in the folder: nothing may start)";
  EXPECT_EQ(serve("POST", kMigration + "/run", "{}", "text/plain").status, 415);

  // /kill needs neither a content type nor a JSON body: this request gets as far as the search for
  // a running migration and finds none, a 404. An id that was never created stops earlier, at the
  // guard, with the "error" body.
  const Reply kill = serve("POST", kMigration + "/kill", "ignored", std::nullopt);
  EXPECT_EQ(kill.status, 404) << kill.body;
  EXPECT_EQ(kill.json(), Json({{"message", "Migration not found"}}));
  EXPECT_EQ(serve("POST", "/migration/" + kOtherId + "/kill").json(),
            Json({{"error", "Migration has not been created"}}));
}

TEST_F(ProductionRoutesTest, StatusShowsNoSecret) {
  host.created();
  const Reply reply = serve("GET", kMigration + "/status", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json()["migration"]["id"], kMigrationId);
  // The search covers the raw body and not chosen members, so a secret at any depth or inside a
  // longer text would be found.
  for (const char* secret : {"prod-admin-secret", "prod-secret", "dev-secret"}) {
    EXPECT_EQ(reply.body.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ProductionRoutesTest, LogIsPlainTextOrAPlainTextError) {
  const prod::MigrationFolder folder = host.created();
  // The folder exists but has no log yet. The error is plain text like the log itself, so a client
  // of this endpoint reads one content type in both cases.
  const Reply missing = serve("GET", kMigration + "/log");
  EXPECT_EQ(missing.status, 400);
  EXPECT_TRUE(missing.content_type.starts_with("text/plain"));
  EXPECT_TRUE(missing.body.starts_with("Cannot open " + folder.log_file().string()))
      << missing.body;

  std::ofstream(folder.log_file()) << "== Summary ==\nEnd: 12:00\n";
  const Reply log = serve("GET", kMigration + "/log");
  EXPECT_EQ(log.status, 200);
  EXPECT_TRUE(log.content_type.starts_with("text/plain"));
  EXPECT_EQ(log.body, "== Summary ==\nEnd: 12:00\n");
}

TEST_F(ProductionRoutesTest, UploadIsStreamedAndGuarded) {
  // serve() cannot show whether a body is streamed, so the test looks the route up in the table,
  // by its full pattern with the production prefix.
  const auto upload_route = [&](const http::Route& route) {
    return route.pattern == "/quarn/api/v1/prod/migration/<migration_id>/upload";
  };
  const auto found = std::ranges::find_if(router.routes(), upload_route);
  // An ASSERT, because the lines below dereference the iterator and must not run when the route is
  // absent.
  ASSERT_NE(found, router.routes().end());
  EXPECT_TRUE(found->is_streamed());
  EXPECT_EQ(found->max_body(), prod::kMaxUploadBytes);
  // No content type is sent, yet the answer is 400 and not 415: the upload is stopped by the
  // migration guard.
  EXPECT_EQ(serve("POST", "/migration/" + kOtherId + "/upload", "", std::nullopt).status, 400);
}

// Whole command lines, argument by argument, for which the tests give the fake runner a reply.
// kOpen carries both the password and the EAR key, the two texts that must not come back in a
// reply.
const process::Command kStatus = {
    testing::kProdFmsadmin, "STATUS",        "FILE", "-u", "admin", "-p",
    "Adm1n-S3cret",         "Invoices.fmp12"};
const process::Command kOpen = {testing::kProdFmsadmin, "open",           "-u",    "admin",   "-p",
                                "Adm1n-S3cret",         "Invoices.fmp12", "--key", "Ear-K3y", "-y"};

// Without an EAR key the member is left out of the body, not sent as null.
std::string file_body(std::optional<std::string> ear_key = std::nullopt) {
  Json body = {
      {"username", "admin"}, {"password", "Adm1n-S3cret"}, {"file_name", "Invoices.fmp12"}};
  if (ear_key) body["ear_key"] = *ear_key;
  return body.dump();
}

// These endpoints are stricter than the migration steps: a charset after application/json is
// refused too, and the status is 400 instead of 415. A missing member is reported under "error" by
// its quoted name, the content type under "message".
TEST_F(ProductionRoutesTest, FileEndpointsTakeExactlyApplicationJson) {
  for (const std::string_view path : {"/close_fmp12", "/open_fmp12", "/check_file_status"}) {
    SCOPED_TRACE(std::string(path));
    for (const std::optional<std::string>& type :
         {std::optional<std::string>("application/json; charset=utf-8"),
          std::optional<std::string>("text/plain"), std::optional<std::string>()}) {
      const Reply reply = serve("POST", std::string(path), file_body(), type);
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.json(), Json({{"message", "Content-Type must be application/json"}}));
    }
    EXPECT_EQ(
        serve("POST", std::string(path), file_body(), "application/json", std::nullopt).status,
        401);
    EXPECT_EQ(serve("POST", std::string(path), "{}").json(), Json({{"error", "'username'"}}));
  }
  EXPECT_TRUE(host.runner().runs().empty());
}

TEST_F(ProductionRoutesTest, FileEndpointsAnswerByWhatFmsadminReports) {
  // Only the status command has a reply here, and it serves both calls: a file that is already
  // closed counts as closed successfully.
  host.runner().reply(kStatus, ProductionHost::status_output("Closed"));
  EXPECT_EQ(serve("POST", "/check_file_status", file_body()).json(), Json({{"status", "closed"}}));
  EXPECT_EQ(serve("POST", "/close_fmp12", file_body()).json(),
            Json({{"message", "FMP12 closed successfully"}}));

  // fmsadmin's own text is passed on with the secrets masked. Each becomes nine asterisks whatever
  // its length, 12 characters for the password and 7 for the key, so the mask does not give the
  // length away.
  host.runner().reply(kOpen, {"Error: Adm1n-S3cret Ear-K3y refused", 1});
  const Reply refused = serve("POST", "/open_fmp12", file_body("Ear-K3y"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.json(), Json({{"error", "Error: ********* ********* refused"}}));

  // Now the close command succeeds with exit code 0 while the status stays "Normal". The reply is
  // still a 500, because the reported status decides and not the exit code.
  host.runner().reset();
  host.runner().reply(kStatus, ProductionHost::status_output("Normal"));
  host.runner().reply({testing::kProdFmsadmin, "close", "-u", "admin", "-p", "Adm1n-S3cret",
                       "Invoices.fmp12", "-y"},
                      {"", 0});
  const Reply stays_open = serve("POST", "/close_fmp12", file_body());
  EXPECT_EQ(stays_open.status, 500);
  EXPECT_EQ(stays_open.json(), Json({{"message", "FMP12 could not be closed"}}));
}

// The API key comes before everything the update endpoints do, fmsadmin included.
TEST_F(ProductionRoutesTest, UpdateEndpointsAreBehindTheApiKey) {
  const std::string credentials = R"({"username": "admin", "password": "pw"})";
  const std::string status = "/update/0f8fad5b-d9cb-469f-a165-70867728950e/status";
  // A missing key and a wrong one must be answered alike.
  for (const std::optional<std::string>& key : {std::optional<std::string>(), {"wrong"}}) {
    EXPECT_EQ(serve("POST", "/update", credentials, "application/json", key).status, 401);
    EXPECT_EQ(serve("GET", status, "", std::nullopt, key).status, 401);
  }
  EXPECT_TRUE(host.runner().runs().empty());

  // With the right key the same two requests get through: the credentials reach fmsadmin, whose
  // failure becomes "Invalid credentials", and the status call gets as far as looking up the
  // update id.
  host.runner().reply({testing::kProdFmsadmin, "list", "files", "-u", "admin", "-p", "pw"},
                      {"Error: 212", 9});
  EXPECT_EQ(serve("POST", "/update", credentials).json(),
            Json({{"message", "Invalid credentials"}}));
  EXPECT_EQ(serve("GET", status).json(), Json({{"error", "Update ID not found"}}));
}

}  // namespace
}  // namespace quarn::api
