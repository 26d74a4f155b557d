// The simulator's HTTP service as a separate process on a loopback port: the port file,
// the Data API and control interface over real HTTP, a clean stop on SIGTERM, and many
// processes changing one world at once (the world lock keeps them consistent).
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "api_reply.h"
#include "fmsadmin_tool.h"
#include "server_link.h"
#include "support/simulator_service.h"
#include "support/temp_folder.h"
#include "world.h"

namespace quarn::sim {
namespace {
namespace fs = std::filesystem;

// Starts the simulator service for each test and drives it through HTTP requests and through
// fmsadmin calls made on the same world folder. The tests seed accounts and files first, since
// logins and tool runs use those credentials, then read the results back through the control
// interface or from disk. TearDown stops the service after each test, so a clean exit is checked
// every time.
class SimServiceProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    const int status = service_.stop();
    // WEXITSTATUS has meaning only when WIFEXITED holds, so it is tested second. A process ended
    // by a signal fails here, as does one that exits with a code other than 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(location_.folder / "sim.port"));
  }

  httplib::Result post(const std::string& path, const Json& body,
                       const httplib::Headers& headers = {}) {
    // A new client for each call means that forked children share no connection with the parent or
    // with each other.
    httplib::Client client("127.0.0.1", port_);
    return client.Post(path, headers, body.dump(), "application/json");
  }
  // Needs the engine-api account seeded beforehand. A failed connection or a status other than 200
  // gives an empty string, which callers test before relying on the token.
  std::string login() {
    auto reply = post("/fmi/data/vLatest/databases/quarn-engine/sessions", Json::object(),
                      {{"Authorization", "Basic " + base64_encode("engine-api:S3cret")}});
    return reply && reply->status == 200
               ? Json::parse(reply->body)["response"]["token"].get<std::string>()
               : "";
  }

  // The service takes the folder's path, and location_ and port_ are read from the service, so
  // these members must keep this order. On destruction the folder goes last.
  quarn::testing::TempFolder folder_;
  quarn::testing::SimulatorService service_{folder_.path()};
  const WorldLocation& location_ = service_.location();
  const int port_ = service_.port();
};

TEST_F(SimServiceProcessTest, EngineLinesOverHttpInCreationOrder) {
  ASSERT_EQ(
      post("/sim/seed/engine-account", {{"account", "engine-api"}, {"password", "S3cret"}})->status,
      200);
  const std::string token = login();
  ASSERT_FALSE(token.empty());
  for (int i = 0; i < 3; ++i) {
    const std::string details = "line " + std::to_string(i);
    auto reply =
        post("/fmi/data/v2/databases/quarn-engine/layouts/SubLog/records",
             {{"fieldData",
               {{"SubLog::FK_Log", "9"}, {"SubLog::Details", details}, {"SubLog::Type", "INFO"}}},
              {"script", "_ActivityViewer.display()"},
              {"script.param", "9#1#None#" + details}},
             {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
  httplib::Client client("127.0.0.1", port_);
  auto lines = client.Get("/sim/engine/SubLog");
  ASSERT_TRUE(lines);
  const Json parsed = Json::parse(lines->body);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[2]["fieldData"]["SubLog::Details"], "line 2");
  EXPECT_EQ(parsed[2]["scriptParam"], "9#1#None#line 2");
  // The control interface refuses what came through a proxy.
  EXPECT_EQ(client.Get("/sim/engine/SubLog", {{"X-Forwarded-For", "169.254.0.2"}})->status, 403);
}

TEST_F(SimServiceProcessTest, ConcurrentProcessesKeepTheWorldConsistent) {
  post("/sim/seed/engine-account", {{"account", "engine-api"}, {"password", "S3cret"}});
  post("/sim/seed/admin-account", {{"account", "admin"}, {"password", "pw"}});
  post("/sim/seed/file", {{"name", "Sales.fmp12"}, {"open", true}});
  // 6 writers with 10 rounds each should leave 60 log lines and 60 tool runs; a smaller count
  // would mean that an update was lost.
  constexpr int kWriters = 6, kLinesEach = 10;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child logs in and opens its own World on the shared location, so the processes meet only
    // through the service and the world's files.
    if (child == 0) {
      const std::string token = login();
      World world(location_);
      // Once false, ok stays false: later rounds still post but skip fmsadmin, and the child exits
      // with 1.
      bool ok = !token.empty();
      for (int i = 0; i < kLinesEach; ++i) {
        auto reply =
            post("/fmi/data/v2/databases/quarn-engine/layouts/MigrationLog/records",
                 {{"fieldData", {{"MigrationLog::FK_Migration", w}, {"MigrationLog::Details", i}}}},
                 {{"Authorization", "Bearer " + token}});
        ok = ok && reply && reply->status == 200;
        std::ostringstream out;
        std::istringstream in;
        // Even rounds close the file and odd rounds open it. The writers are not synchronised, so
        // one may close a file another has just closed; exit code 0 is expected even then.
        ok = ok &&
             run_fmsadmin(
                 world, {i % 2 ? "open" : "close", "Sales.fmp12", "-y", "-u", "admin", "-p", "pw"},
                 out, in) == 0;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    // A child still running at the deadline is killed and reported as -1, so one stuck on a lock
    // fails the test instead of blocking it.
    const int status = testing::wait_for_child(child);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  httplib::Client client("127.0.0.1", port_);
  const Json lines = Json::parse(client.Get("/sim/engine/MigrationLog")->body);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesEach));
  // A set drops duplicates, so two writers given the same record id would leave, for example, 59
  // ids for 60 lines.
  std::set<std::string> ids;
  for (const Json& line : lines) ids.insert(line["recordId"].get<std::string>());
  EXPECT_EQ(ids.size(), lines.size());
  // Tool runs are counted apart from the log lines because fmsadmin changes the world directly
  // from each child, while the lines go through the service.
  const Json tools = Json::parse(client.Get("/sim/runs/tools")->body);
  EXPECT_EQ(tools.size(), static_cast<size_t>(kWriters * kLinesEach + 0));
}

// fmsadmin has the server process write a backup, as FileMaker Server does; without a
// running server it answers as fmsadmin does when the server is down.
TEST_F(SimServiceProcessTest, TheServerWritesTheBackupsFmsadminAsksFor) {
  // The backup command below signs in with this account and names this file, so both must exist
  // before it runs.
  service_.control("seed/admin-account", {{"account", "admin"}, {"password", "pw"}});
  service_.control("seed/file", {{"name", "Sales.fmp12"}, {"open", true}});
  World world(location_);
  const fs::path destination = folder_.path() / "backups";
  const std::vector<std::string> backup = {
      "backup", "Sales.fmp12", "-n", "-d", "filelinux:" + destination.string() + "/",
      "-u",     "admin",       "-p", "pw"};
  std::ostringstream out;
  std::istringstream in;
  // Passes the tool's server request to the service belonging to this world folder; the tool
  // itself runs inside the test process.
  const ServerCommand server = [&](const std::vector<std::string>& arguments,
                                   std::ostream& printed) {
    return fmsadmin_on_server(location_.folder, arguments, printed);
  };
  ASSERT_EQ(run_fmsadmin_tool(world, backup, out, in, server), 0) << out.str();
  EXPECT_EQ(out.str(), "File Backed Up: Sales.fmp12\n");
  int clones = 0;
  // The search is recursive, so the test does not depend on which subfolder the backup lands in.
  // Each match adds 1, and a second clone would fail the check as well.
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    clones += entry.path().filename() == "Sales Clone.fmp12";
  }
  EXPECT_EQ(clones, 1);

  // A world whose server does not run.
  const ServerCommand no_server = [&](const std::vector<std::string>& arguments,
                                      std::ostream& printed) {
    // The world and the arguments stay the same and only the folder used to reach a server
    // differs, so the failure comes from the missing server and not from the account or file.
    return fmsadmin_on_server(folder_.path() / "no-server", arguments, printed);
  };
  std::ostringstream down;
  EXPECT_NE(run_fmsadmin_tool(world, backup, down, in, no_server), 0);
  EXPECT_EQ(down.str(), "Error: 10502 (Host unreachable)\n");
}

}  // namespace
}  // namespace quarn::sim
