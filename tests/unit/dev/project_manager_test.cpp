/*
 * Runs ProjectManager on a real catalog file in a temporary folder, with the engine played by a
 * fake HTTP client. Most tests write the catalog text, build a manager, which loads the file or
 * creates it, and call one operation. What happened is then read from three places: the file, the
 * activity lines sent to the engine and the lines printed to the console. A manager built later
 * sees an earlier one's work through the file. The two lock tests replace the HTTP responder so
 * that a chosen activity line pauses or releases whoever holds the lock.
 */
#include "dev/project_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "core/file_lock.h"
#include "support/deadline.h"
#include "support/error_text.h"
#include "support/fake_command_runner.h"
#include "unit/engine/engine_test_fixture.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

// Mixes two text ids with a numeric one and has a member beside the list, so a rewrite that turned
// ids into text or kept only the projects would show.
constexpr const char* kCatalogWithThree = R"({"projects": [
  {"id": "P1", "name": "Café", "members": {"lead": "Zoë"}},
  {"id": "P2", "name": "Invoices"},
  {"id": 3, "name": "Numbered"}
], "owner": "studio"})";

// Moves the FileMaker Server home into a temporary folder. The constructor makes the catalog
// folder because ProjectManager reports a missing one as an error and does not create it.
class ProjectManagerTest : public testing::EngineFixture {
 protected:
  ProjectManagerTest() {
    settings_.os = os_settings_for("Linux");
    settings_.os.filemaker_home = (folder_.path() / "FileMaker Server").string();
    std::filesystem::create_directories(catalog_folder());
    http_.set_responder([this](const http::HttpRequest& request) { return engine(request); });
  }

  // The engine as the test's operations meet it: sessions and activity lines, and every
  // file record update accepted.
  http::HttpResponse engine(const http::HttpRequest& request) {
    if (request.method == http::Method::kPatch &&
        request.url.find("/@Files/records/") != std::string::npos) {
      return testing::FakeHttpClient::envelope(200, "0", "OK", {{"modId", "2"}});
    }
    return engine_session(request);
  }

  // Has to spell out the layout that the manager derives from the FileMaker Server home; otherwise
  // the tests would write one file and the manager read another.
  std::filesystem::path catalog_folder() const {
    return folder_.path() / "FileMaker Server" / "Data" / "Documents" / "Quarn";
  }
  std::filesystem::path catalog() const { return catalog_folder() / "projects.json"; }
  std::string catalog_text() const { return testing::TempFolder::read(catalog()); }
  void write_catalog_text(std::string_view text) const {
    folder_.write(std::filesystem::relative(catalog(), folder_.path()), text);
  }

  // The printer runs on the thread that prints, and one test deletes on two threads at once, so it
  // takes the same lock as printed().
  services::Common services() {
    return {settings_, http_, runner_, clock_, [this](std::string_view line) {
              const std::lock_guard lock(console_mutex_);
              console_.emplace_back(line);
            }};
  }
  bool printed(const std::string& line) {
    const std::lock_guard lock(console_mutex_);
    return std::find(console_.begin(), console_.end(), line) != console_.end();
  }
  // A module manager for a file a deletion unlinks.
  ModuleManager file(int64_t record_id, const std::string& name) {
    ModuleFields fields{"DELETE"};
    fields.file_record_id = record_id;
    fields.file_name = name;
    return ModuleManager(std::move(fields), services());
  }
  // Takes JSON and not text so that the id keeps its kind: 3 and "3" are different projects.
  static Json delete_body(const Json& project_id) { return {{"project", {{"id", project_id}}}}; }

  testing::FakeCommandRunner runner_;
  std::mutex console_mutex_;
  std::vector<std::string> console_;
};

TEST_F(ProjectManagerTest, TheFirstManagerCreatesAnEmptyCatalog) {
  const ProjectManager manager(services());
  EXPECT_EQ(catalog_text(), R"({"projects": []})");
  EXPECT_TRUE(printed("DEBUG: Initializing ProjectManager"));
  EXPECT_FALSE(manager.project_exists("P1"));

  write_catalog_text(kCatalogWithThree);
  const ProjectManager later(services());
  EXPECT_TRUE(later.project_exists("P1")) << "an existing catalog is read, not replaced";
}

TEST_F(ProjectManagerTest, TheCatalogLivesInTheDocumentsFolderOfFileMakerServer) {
  EXPECT_EQ(project_catalog_path(os_settings_for("Linux")),
            "/opt/FileMaker/FileMaker Server/Data/Documents/Quarn/projects.json");
  EXPECT_EQ(project_catalog_path(os_settings_for("Darwin", "Macintosh HD")),
            "/Library/FileMaker Server/Data/Documents/Quarn/projects.json");
  EXPECT_EQ(project_catalog_path(os_settings_for("Windows")).string(),
            R"(C:\Program Files\FileMaker\FileMaker Server\Data\Documents\Quarn\projects.json)");
}

// The number 3 also matches 3.0, because JSON numbers compare by value, but the text "3" does not
// match it. Texts are case-sensitive, so "p1" is not P1. A null id must not match the entry
// without an id, and the entry that is a plain text is passed over without an error.
TEST_F(ProjectManagerTest, ExistenceComparesIdsOfTheSameKindOnly) {
  write_catalog_text(R"({"projects": [{"id": "P1"}, {"id": 3}, {"name": "no id"}, "odd"]})");
  const ProjectManager manager(services());
  const struct {
    Json id;
    bool exists;
  } cases[] = {{"P1", true},  {3, true},        {3.0, true},     {"3", false},
               {"p1", false}, {nullptr, false}, {"no id", false}};
  for (const auto& c : cases) EXPECT_EQ(manager.project_exists(c.id), c.exists) << c.id.dump();
  EXPECT_TRUE(printed("DEBUG: Project exists: P1"));
  EXPECT_TRUE(printed("DEBUG: Project does not exist: 3"));
}

// A manager is still built when its catalog cannot be loaded: the constructor prints the reason,
// project_exists answers false, and delete_project throws. The case that removes the folder comes
// last because nothing here puts the folder back.
TEST_F(ProjectManagerTest, ACatalogThatCannotBeLoadedIsPrintedAndFailsTheDeletion) {
  const struct {
    std::string name;
    std::string content;  // empty: the catalog folder is missing
  } cases[] = {{"not JSON", "{\"projects\": ["}, {"folder missing", ""}};
  for (const auto& c : cases) {
    console_.clear();
    if (c.content.empty()) {
      std::filesystem::remove_all(catalog_folder());
    } else {
      write_catalog_text(c.content);
    }
    const ProjectManager manager(services());
    EXPECT_FALSE(manager.project_exists("P1")) << c.name;
    EXPECT_TRUE(
        printed("Error checking if project exists: the project catalog could not be loaded"))
        << c.name;
    EXPECT_TRUE(std::any_of(console_.begin(), console_.end(), [](const std::string& line) {
      return line.starts_with("Error initializing ProjectManager: ");
    })) << c.name;

    auto engine = make_engine();
    EXPECT_THROW(ProjectManager(services()).delete_project(delete_body("P1"), *engine), Error);
    ASSERT_FALSE(activity_lines().empty());
    EXPECT_TRUE(activity_lines().back().starts_with("ERROR Error deleting project: ")) << c.name;
    if (c.content.empty()) {
      EXPECT_EQ(activity_lines().back(),
                "ERROR Error deleting project: The project catalog's folder " +
                    catalog_folder().string() +
                    " is missing: run setup-host as root (sudo <the "
                    "handler's home>/packaging/setup-host), which makes "
                    "it the service account's (docs/install.md)");
      EXPECT_FALSE(std::filesystem::exists(catalog_folder())) << "the folder is never made";
    } else {
      EXPECT_EQ(catalog_text(), c.content) << "a failed deletion writes nothing";
    }
  }
}

TEST_F(ProjectManagerTest, DeletionUnlinksTheFilesAndRemovesExactlyItsEntry) {
  write_catalog_text(kCatalogWithThree);
  std::vector<ModuleManager> files;
  files.push_back(file(12, "A.fmp12"));
  files.push_back(file(13, "B.fmp12"));
  ProjectManager manager(services(), std::move(files));
  auto engine = make_engine();

  manager.delete_project(delete_body("P1"), *engine);

  // The catalog is written anew with an indent of four. Members keep their order, the numeric id
  // stays a number and the owner survives.
  EXPECT_EQ(catalog_text(), R"({
    "projects": [
        {
            "id": "P2",
            "name": "Invoices"
        },
        {
            "id": 3,
            "name": "Numbered"
        }
    ],
    "owner": "studio"
})");
  EXPECT_EQ(activity_lines(), (std::vector<std::string>{
                                  "INFO Deleting project P1...",
                                  "INFO Unlinking file A.fmp12...",
                                  "INFO Unlinking file B.fmp12...",
                                  "INFO Deleting project data...",
                                  "INFO Project Workspace will close automatically...",
                              }));
  // Reduces each update to its record id and body: an address ending in /records/12 gives "12 "
  // and then the JSON. Comparing the whole list also proves the order and that no other record was
  // touched.
  std::vector<std::string> unlinked;
  for (const auto& request : record_requests()) {
    unlinked.push_back(request.url.substr(request.url.rfind('/') + 1) + " " +
                       testing::json_body(request).dump());
  }
  const std::string cleared = R"({"fieldData":{"File::FK_Branch":"","File::FK_Module":""}})";
  EXPECT_EQ(unlinked, (std::vector<std::string>{"12 " + cleared, "13 " + cleared}));
  for (const char* line :
       {"DEBUG: ModuleManagers: [{\"operation\":\"DELETE\",\"file_name\":\"A.fmp12\","
        "\"file_record_id\":12},{\"operation\":\"DELETE\",\"file_name\":\"B.fmp12\","
        "\"file_record_id\":13}]",
        "DEBUG: delete_project", "INFO: Deleting project P1 in catalog", "DEBUG: Found project: P1",
        "INFO: Deleted project P1 in catalog"}) {
    EXPECT_TRUE(printed(line)) << line;
  }
}

// Escapes are UTF-16 units: ë is the single unit 00eb, while the emoji lies above U+FFFF and takes
// the pair d83c and df89. Deleting P1 only serves to force a rewrite; the name belongs to the
// entry that stays.
TEST_F(ProjectManagerTest, CharactersOutsideAsciiAreWrittenAsEscapes) {
  write_catalog_text(R"({"projects": [{"id": "P1"}, {"id": "P2", "name": "Zoë 🎉"}]})");
  auto engine = make_engine();
  ProjectManager(services()).delete_project(delete_body("P1"), *engine);
  EXPECT_NE(catalog_text().find(R"("name": "Zo\u00eb \ud83c\udf89")"), std::string::npos)
      << catalog_text();
}

// The project must be looked up before anything is unlinked, or files would lose their links for a
// project the catalog does not know. The cases include near misses: the number 1 against the text
// "1", and an entry whose name, not id, is P1.
TEST_F(ProjectManagerTest, AProjectNotInTheCatalogIsNeitherUnlinkedNorWritten) {
  const struct {
    std::string name;
    std::string catalog;
    Json id;
  } cases[] = {
      {"deleted before", R"({"projects": [{"id": "P2"}]})", "P1"},
      {"id of another kind", R"({"projects": [{"id": 1}]})", "1"},
      {"entries without id", R"({"projects": [{"name": "P1"}, {}]})", "P1"},
  };
  for (const auto& c : cases) {
    write_catalog_text(c.catalog);
    std::vector<ModuleManager> files;
    // Gives the deletion something to unlink; without it the empty request list below would prove
    // nothing.
    files.push_back(file(12, "A.fmp12"));
    auto engine = make_engine();
    EXPECT_EQ(
        testing::error_text([&] {
          ProjectManager(services(), std::move(files)).delete_project(delete_body(c.id), *engine);
        }),
        "Project does not exist")
        << c.name;
    EXPECT_EQ(activity_lines().back(), "ERROR Error deleting project: Project does not exist");
    EXPECT_TRUE(record_requests().empty()) << c.name << ": nothing is unlinked";
    EXPECT_EQ(catalog_text(), c.catalog) << c.name;
    EXPECT_TRUE(printed("ERROR: Error deleting project: Project does not exist"));
  }
}

TEST_F(ProjectManagerTest, DeletingTwiceFailsTheSecondTime) {
  write_catalog_text(kCatalogWithThree);
  auto engine = make_engine();
  ProjectManager(services()).delete_project(delete_body(3), *engine);
  EXPECT_EQ(testing::error_text(
                [&] { ProjectManager(services()).delete_project(delete_body(3), *engine); }),
            "Project does not exist");
  EXPECT_EQ(Json::parse(catalog_text())["projects"].size(), 2u);
}

// The error text is the quoted name of the member that could not be read. A project given as a
// text has no members, so it fails on 'id' just like an object without one.
TEST_F(ProjectManagerTest, ADeleteBodyWithoutProjectIdWritesTheErrorLine) {
  write_catalog_text(kCatalogWithThree);
  const struct {
    Json body;
    std::string missing;
  } cases[] = {{Json::object(), "'project'"},
               {{{"project", {{"name", "P1"}}}}, "'id'"},
               {{{"project", "P1"}}, "'id'"}};
  for (const auto& c : cases) {
    http_.clear_requests();
    auto engine = make_engine();
    EXPECT_EQ(
        testing::error_text([&] { ProjectManager(services()).delete_project(c.body, *engine); }),
        c.missing);
    // The error line stands alone because the body is read before the deletion is announced.
    EXPECT_EQ(activity_lines(),
              std::vector<std::string>{"ERROR Error deleting project: " + c.missing});
    EXPECT_TRUE(printed("ERROR: Error deleting project: " + c.missing));
  }
  EXPECT_EQ(catalog_text(), kCatalogWithThree);
}

// Unlike a deletion, adding accepts a body without a project and leaves the catalog's text exactly
// as it was.
TEST_F(ProjectManagerTest, AddingWithoutAProjectOnlyReports) {
  write_catalog_text(kCatalogWithThree);
  auto engine = make_engine();
  ProjectManager(services()).add_project({{"log_refs", testing::default_log_refs()}}, *engine);
  EXPECT_EQ(activity_lines(), std::vector<std::string>{"REPORT Created Project"});
  EXPECT_EQ(catalog_text(), kCatalogWithThree);
}

// The new entry goes to the end with its name. A second attempt with the same id is refused and
// leaves two entries. The wording differs by place: "configuring project" in the activity line,
// "adding project" on the console.
TEST_F(ProjectManagerTest, AddingAProjectAppendsItsEntryOnce) {
  write_catalog_text(R"({"projects": [{"id": "P1"}]})");
  auto engine = make_engine();
  const Json body = {{"project", {{"id", "P2"}, {"name", "Orders"}}}};
  ProjectManager(services()).add_project(body, *engine);
  EXPECT_EQ(Json::parse(catalog_text()),
            Json::parse(R"({"projects": [{"id": "P1"}, {"id": "P2", "name": "Orders"}]})"));
  EXPECT_TRUE(printed("INFO: Added project P2 to catalog"));

  EXPECT_EQ(testing::error_text([&] { ProjectManager(services()).add_project(body, *engine); }),
            "Project already exists");
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"REPORT Created Project",
                                      "ERROR Error configuring project: Project already exists"}));
  EXPECT_TRUE(printed("Error adding project: Project already exists"));
  EXPECT_EQ(Json::parse(catalog_text())["projects"].size(), 2u);
}

// setup-host gives the catalog to the service account with FileMaker Server's group, so
// that the server's account can read it: a rewrite must not take that away.
TEST_F(ProjectManagerTest, ARewriteKeepsTheCatalogsOwnerGroupAndMode) {
  write_catalog_text(R"({"projects": [{"id": "P1"}]})");
  std::filesystem::permissions(catalog(), std::filesystem::perms(0640));
  // Root can give the file to ids other than its own, so a rewrite that left the file in root's
  // name would be caught. Another user keeps its own ids here, and the owner and group checks then
  // prove less.
  const bool as_root = ::geteuid() == 0;
  const uid_t owner = as_root ? 4321 : ::geteuid();
  const gid_t group = as_root ? 4322 : ::getegid();
  ASSERT_EQ(::chown(catalog().c_str(), owner, group), 0);
  auto engine = make_engine();
  ProjectManager(services()).add_project({{"project", {{"id", "P2"}}}}, *engine);
  // Without this, the checks below could pass simply because the file was left alone.
  ASSERT_EQ(Json::parse(catalog_text())["projects"].size(), 2u) << "the catalog was rewritten";
  struct stat info {};
  ASSERT_EQ(::stat(catalog().c_str(), &info), 0);
  // The mask drops the file type, which stat keeps in the same field, and leaves the permission
  // bits with setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
}

// No catalog is written first, so the final text is what the constructor made, untouched by the
// refused project.
TEST_F(ProjectManagerTest, AnAddedProjectNeedsAnId) {
  auto engine = make_engine();
  EXPECT_EQ(testing::error_text([&] {
              ProjectManager(services()).add_project({{"project", {{"name", "x"}}}}, *engine);
            }),
            "'id'");
  EXPECT_EQ(activity_lines(), std::vector<std::string>{"ERROR Error configuring project: 'id'"});
  EXPECT_EQ(catalog_text(), R"({"projects": []})");
}

// Waiting for the catalog lock while another thread or process holds it.
class ProjectCatalogLock : public ProjectManagerTest {
 protected:
  // Calls `on_line` for each activity line as the engine receives it, on the sending thread.
  void watch_lines(std::function<void(const std::string&)> on_line) {
    // Takes the place of the fixture's responder, so it has to pass requests on to engine()
    // itself. The callback is captured by copy because the responder outlives this call.
    http_.set_responder([this, on_line](const http::HttpRequest& request) {
      if (request.url == testing::kSubLogUrl) {
        on_line(testing::json_body(request)["fieldData"]["SubLog::Details"].get<std::string>());
      }
      return engine(request);
    });
  }
};

// Forces the overlap. The first deletion stops inside the engine's reply to "Deleting project
// data...", still holding the lock. Only then does the second start; it finds the lock taken and
// sends its waiting line, which lets the first go on. Had the second kept a catalog read before
// its wait, its write would bring P1 back.
TEST_F(ProjectCatalogLock, TwoDeletionsInOneProcessFollowEachOther) {
  write_catalog_text(kCatalogWithThree);
  std::promise<void> first_inside, second_waits;
  std::future<void> first_is_inside = first_inside.get_future();
  std::future<void> second_is_waiting = second_waits.get_future();
  std::atomic<int> data_lines{0};
  watch_lines([&](const std::string& details) {
    // A promise can be set only once, so this relies on a single waiting line: the first deletion
    // must find the lock free.
    if (details == "Waiting to aquire lock...") second_waits.set_value();
    // The first deletion, holding the lock, goes on once the second one is seen waiting.
    if (details == "Deleting project data..." && data_lines++ == 0) {
      first_inside.set_value();
      testing::within_deadline("the second deletion waits", [&] { second_is_waiting.wait(); });
    }
  });
  auto first_engine = make_engine();
  auto second_engine = make_engine();
  std::thread first(
      [&] { ProjectManager(services()).delete_project(delete_body("P1"), *first_engine); });
  testing::within_deadline("the first deletion takes the lock", [&] { first_is_inside.wait(); });
  std::thread second(
      [&] { ProjectManager(services()).delete_project(delete_body("P2"), *second_engine); });
  first.join();
  second.join();

  EXPECT_TRUE(printed("Thread is waiting for the lock"));
  EXPECT_EQ(Json::parse(catalog_text()),
            Json::parse(R"({"projects": [{"id": 3, "name": "Numbered"}], "owner": "studio"})"))
      << "both removals are in the file";
}

// A separate FileLock object plays the other process, in an optional so that the callback can let
// it go. The adding thread releases it while sending its own waiting line, so that line must go
// out before the thread blocks, or the deadline would pass.
TEST_F(ProjectCatalogLock, AnotherProcessHoldingTheLockFileIsWaitedFor) {
  const ProjectManager manager(services());
  std::optional<FileLock> other_process(std::in_place, catalog_lock_file(catalog()), 0644);
  bool held_while_reporting = false;
  watch_lines([&](const std::string& details) {
    if (details == "Waiting to aquire lock...") other_process.reset();
    if (details == "Created Project") {
      // No value means that the adding manager holds the lock at the moment of its report. A lock
      // won here would be released again at the end of the statement.
      held_while_reporting = !FileLock::try_lock(catalog_lock_file(catalog()), 0644).has_value();
    }
  });
  auto engine = make_engine();
  testing::within_deadline("adding while the lock file is held", [&] {
    ProjectManager(services()).add_project({{"project", {{"id", "P7"}}}}, *engine);
  });
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"INFO Waiting to aquire lock...", "REPORT Created Project"}));
  EXPECT_EQ(Json::parse(catalog_text())["projects"], Json::parse(R"([{"id": "P7"}])"));
  EXPECT_TRUE(held_while_reporting) << "the lock file is taken once the other lets go";
}

}  // namespace
}  // namespace quarn::dev
