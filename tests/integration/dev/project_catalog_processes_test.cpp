// The project catalog changed by several worker processes, each with several pool
// threads, at the same time: every addition holds the lock file beside the catalog from
// reading to writing, so none is lost, and the catalog is created once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "dev/project_manager.h"
#include "integration/core/child_process.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/fake_http_client.h"
#include "support/temp_folder.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kProcesses = 4;
constexpr int kThreadsPerProcess = 2;
constexpr int kProjectsPerThread = 15;

// The engine's answers to a session that signs in, writes activity lines and leaves.
http::HttpResponse engine_session(const http::HttpRequest& request) {
  if (request.url.ends_with("/sessions/")) {
    return testing::FakeHttpClient::envelope(200, "0", "OK", {{"token", "t"}});
  }
  return testing::FakeHttpClient::envelope(200, "0", "OK", {{"recordId", "1"}});
}

std::string project_id(int process, int thread, int number) {
  return "P" + std::to_string(process) + "-" + std::to_string(thread) + "-" +
         std::to_string(number);
}

// One worker process: its pool threads add their projects, each through its own manager
// and engine session, as queued operations do. 0 when every addition succeeded.
int add_projects_in_process(const Settings& settings, int process) {
  testing::FakeHttpClient http;
  http.set_responder(engine_session);
  testing::FakeClock clock;
  testing::FakeCommandRunner runner;
  const services::Common services{settings, http, runner, clock, [](std::string_view) {}};
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int thread = 0; thread < kThreadsPerProcess; ++thread) {
    pool.emplace_back([&, thread] {
      for (int number = 0; number < kProjectsPerThread; ++number) {
        try {
          engine::EngineManager engine({{"log_id", "L"}, {"user_id", 1}}, settings, http, clock);
          ProjectManager(services).add_project(
              {{"project", {{"id", project_id(process, thread, number)}}}}, engine);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  return failures == 0 ? 0 : 1;
}

TEST(ProjectCatalogProcesses, NoAdditionOfConcurrentProcessesIsLost) {
  testing::TempFolder folder;
  Settings settings;
  settings.os = os_settings_for("Linux");
  settings.os.filemaker_home = (folder.path() / "FileMaker Server").string();
  settings.engine_path = "https://engine.test/fmi/data/vLatest/databases";
  settings.engine_name = "quarn-engine";
  settings.engine_auth_key = "YTpi";
  const auto catalog = project_catalog_path(settings.os);
  std::filesystem::create_directories(catalog.parent_path());  // no catalog yet

  testing::Pipe start;
  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    children.push_back(testing::start_child([&, process] {
      start.write_end.reset();
      start.receive();  // all begin together, once the test lets go of the pipe
      return add_projects_in_process(settings, process);
    }));
  }
  start.write_end.reset();
  for (const pid_t child : children) EXPECT_EQ(testing::wait_for_child(child), 0);

  const Json projects = Json::parse(testing::TempFolder::read(catalog))["projects"];
  std::set<std::string> ids;
  for (const auto& entry : projects) ids.insert(entry["id"].get<std::string>());
  EXPECT_EQ(projects.size(), size_t{kProcesses * kThreadsPerProcess * kProjectsPerThread})
      << "each addition exactly once";
  for (int process = 0; process < kProcesses; ++process) {
    for (int thread = 0; thread < kThreadsPerProcess; ++thread) {
      for (int number = 0; number < kProjectsPerThread; ++number) {
        EXPECT_TRUE(ids.contains(project_id(process, thread, number)))
            << project_id(process, thread, number) << " was lost";
      }
    }
  }
}

}  // namespace
}  // namespace quarn::dev
