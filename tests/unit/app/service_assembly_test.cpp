/*
 * Builds a handler's service from an info.json written into a temporary home, then compares the
 * resulting settings, the routes that answer and the exact refusal texts. The fixture supplies the
 * home with its log folder and a settings table pointing at it. A test writes the JSON first and
 * then assembles, because the file is read during assembly. Requests go straight to the service's
 * router, so no port is opened. The last tests go through the start functions, which turn a failed
 * assembly into console lines and, when the home can be written, a log entry.
 */
#include "app/service_assembly.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/logging.h"
#include "http/server_bindings.h"
#include "support/fake_command_runner.h"
#include "support/temp_folder.h"

namespace quarn::app {
namespace {

// The least a development handler starts with: 'os' and 'fms' may be empty objects but must be
// there, and the engine needs a non-empty auth_key.
constexpr std::string_view kMinimalDevelopment =
    R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": {"auth_key": "YTpi"}}})";

// A handler home in a temporary folder, laid out like an installation.
class AssemblyTest : public ::testing::Test {
 protected:
  // The log folder has to exist before any assembly, which refuses to start without it and does
  // not create it. The Linux table is kept except for its home, so paths under the home land in
  // the temporary folder while the FileMaker paths stay the real ones.
  AssemblyTest() {
    std::filesystem::create_directories(home_.path() / "logs");
    os_ = os_settings_for("Linux");
    os_.quarn_home = home_.path().string();
  }

  void write_info(std::string_view json) { home_.write("info.json", json); }

  // Gives the text of the Error an assembly throws. A successful assembly gives "no error", which
  // matches none of the expected texts, so an input that is wrongly accepted fails the comparison.
  // An exception of another type is not caught and fails the test by itself.
  std::string assembly_error() {
    try {
      assemble_service(os_);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }

  // Runs one request through the router in memory and gives its status. An empty api_key means
  // that no X-API-KEY header is set at all, so this helper tests a missing key or a wrong one, but
  // not an empty header.
  int status_of(const Service& service, const std::string& method, const std::string& path,
                const std::string& api_key = "") {
    httplib::Request request;
    request.method = method;
    request.path = path;
    if (!api_key.empty()) request.set_header("X-API-KEY", api_key);
    httplib::Response response;
    http::serve(*service.router, request, response);
    return response.status;
  }

  testing::TempFolder home_;
  OsSettings os_;
};

TEST_F(AssemblyTest, DevelopmentRole) {
  // Only the type, the version and the engine's key are given here; the other values checked below
  // are defaults or derived from the Linux table and the home.
  write_info(R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev", "version": "1.1.0"},
                 "engine": {"auth_key": "YWMwx0UnbMboYAPkk72sLT=="}}})");
  const auto service = assemble_service(os_);
  const Settings& settings = service->settings;
  // Only the length can be compared, since the key is drawn anew for each assembly.
  EXPECT_EQ(settings.secret_key.size(), 24u);
  EXPECT_EQ(settings.handler_type, "dev");
  EXPECT_EQ(settings.handler_version, "1.1.0");
  EXPECT_EQ(settings.role, HandlerRole::kDevelopment);
  EXPECT_EQ(settings.operation_workers, 20);
  EXPECT_EQ(settings.engine_name, "quarn-engine");
  EXPECT_EQ(settings.engine_version, "0.9.6");
  // With no host in the engine member, the address is built on localhost.
  EXPECT_EQ(settings.engine_path, "https://localhost/fmi/data/vLatest/databases");
  EXPECT_EQ(settings.engine_auth_key, "YWMwx0UnbMboYAPkk72sLT==");
  EXPECT_EQ(settings.allowed_extensions, (std::set<std::string>{"log", "json", "fmp12"}));
  EXPECT_EQ(settings.fmsadmin_path, "/opt/FileMaker/FileMaker Server/Database Server/bin/fmsadmin");
  EXPECT_EQ(settings.fmdevelopertool_path,
            "/opt/FileMaker/FileMaker Server/Database Server/bin/FMDeveloperTool");
  EXPECT_EQ(settings.rust_exploder_path, home_.path().string() + "/tools/exploder");
  EXPECT_FALSE(settings.api_key);
  EXPECT_FALSE(settings.migration_clones_folder);
  EXPECT_FALSE(settings.backup_clone_option) << "the backup routine's default holds";
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "logs" / "quarn.log"));
  // A fork carries only the calling thread into the child, so operation threads started during
  // assembly would be missing in the forked workers.
  EXPECT_EQ(service->operation_manager.thread_count(), 0u) << "no thread before the workers fork";
  ASSERT_TRUE(service->development);
  EXPECT_FALSE(service->production);
  // Addresses are compared, not values: the role's services refer to the members of the Service
  // itself. They must therefore not outlive it, and copies of the settings or the clock in their
  // place would fail here.
  EXPECT_EQ(&service->development->common.settings, &service->settings);
  EXPECT_EQ(&service->development->common.http, &service->http);
  EXPECT_EQ(&service->development->common.runner, &service->runner);
  EXPECT_EQ(&service->development->common.clock, &service->clock);
  EXPECT_EQ(&service->development->operations, &service->operation_manager);

  // Only the routes of the handler's own role exist. The other role's ping gives 404, not 401, so
  // even the open route is absent.
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/dev/ping"), 200);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/dev/info"), 200);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/prod/ping"), 404);
}

TEST_F(AssemblyTest, ADevelopmentKeyWhenSetGuardsEveryRouteButPing) {
  write_info(R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev", "api_key": "k"},
                 "engine": {"auth_key": "YTpi"}}})");
  const auto service = assemble_service(os_);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/dev/ping"), 200);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/dev/info"), 401);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/dev/info", "other"), 401);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/dev/info", "k"), 200);
  // This POST has neither a key nor a body. A 401 shows that the key is checked first, so a caller
  // without one learns nothing about what the body should hold.
  EXPECT_EQ(status_of(*service, "POST", "/quarn/api/v1/dev/projects"), 401)
      << "the key comes before the body's checks";

  // An api_key that is present but empty refuses the start. Were it taken as "no key set", a
  // handler meant to be guarded would run open.
  write_info(R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev", "api_key": ""},
                 "engine": {"auth_key": "YTpi"}}})");
  EXPECT_NE(assembly_error().find("API key"), std::string::npos);
}

TEST_F(AssemblyTest, ProductionRole) {
  // The values 1 and null show that 'os' and 'fms' need only be present: their kind is not
  // checked, whereas leaving either out is refused.
  write_info(R"({"os": 1, "fms": null, "quarn": {"handler": {"type": "prod", "api_key": "k"}}})");
  const auto service = assemble_service(os_);
  const Settings& settings = service->settings;
  EXPECT_EQ(settings.role, HandlerRole::kProduction);
  // Production runs a single operation worker, against 20 in the development role.
  EXPECT_EQ(settings.operation_workers, 1);
  EXPECT_EQ(settings.api_key, "k");
  EXPECT_EQ(settings.migration_clones_folder, home_.path().string() + "/migrations/clones");
  // Neither a version nor an engine is named in this file. The version stays unset, and the
  // engine's name, which has a default in the development role, stays unset too.
  EXPECT_FALSE(settings.handler_version);
  EXPECT_FALSE(settings.engine_name);
  EXPECT_FALSE(settings.backup_clone_option) << "fms null";
  ASSERT_TRUE(service->production);
  EXPECT_FALSE(service->development) << "the production role has no engine-reporting services";
  EXPECT_EQ(&service->production->common.settings, &service->settings);
  EXPECT_EQ(&service->production->operations, &service->operation_manager);

  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/prod/ping"), 200);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/prod/info"), 401);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/prod/info", "k"), 200);
  EXPECT_EQ(status_of(*service, "GET", "/quarn/api/v1/dev/ping"), 404);
}

TEST_F(AssemblyTest, TheCloneOptionOfBackupsIsReadFromFms) {
  write_info(R"({"os": {}, "fms": {"backup_clone_option": "--clone"},
                 "quarn": {"handler": {"type": "dev"}, "engine": {"auth_key": "YTpi"}}})");
  EXPECT_EQ(assemble_service(os_)->settings.backup_clone_option, "--clone");
}

TEST_F(AssemblyTest, EachDrawsAFreshSecretKey) {
  write_info(kMinimalDevelopment);
  // Both services live until the comparison ends, so two assemblies on one home, with the same log
  // file, have to work side by side.
  EXPECT_NE(assemble_service(os_)->settings.secret_key, assemble_service(os_)->settings.secret_key);
}

TEST_F(AssemblyTest, WindowsHasNoExploderPath) {
  write_info(kMinimalDevelopment);
  // The Windows table with a home this machine can read.
  OsSettings windows = os_settings_for("Windows");
  windows.quarn_home = home_.path().string();
  // The separator is swapped after the table was made, so the expected fmsadmin path mixes both
  // kinds: the table's own folder keeps its backslashes, and the parts joined during assembly get
  // '/'.
  windows.separator = '/';
  // The settings are copied, because the service returned here is destroyed at the end of this
  // statement and a reference into it would dangle.
  const Settings settings = assemble_service(windows)->settings;
  EXPECT_FALSE(settings.rust_exploder_path);
  EXPECT_EQ(settings.fmsadmin_path,
            R"(C:\Program Files\FileMaker\FileMaker Server/Database Server/fmsadmin.exe)");
}

TEST_F(AssemblyTest, FailuresNameWhatIsWrong) {
  struct Case {
    std::optional<std::string> info;  // none: no file at all
    std::string expected;
  };
  const std::string file = (home_.path() / "info.json").string();
  // The cases also fix the order of the checks. The one without 'os' lacks an engine key as well,
  // yet 'os' is what gets named. A top-level list counts as an object without members, so it too
  // reports 'os'. In the placeholder case, "_comment" holds a REPLACE- value as well, but the path
  // reported is quarn.handler.api_key.
  const Case cases[] = {
      {std::nullopt, "No such file or directory: '" + file + "'"},
      {"{not json", "Invalid JSON in '" + file + "'"},
      {R"({"fms": {}, "quarn": {"handler": {"type": "dev"}}})", "'os'"},
      {R"({"os": {}, "quarn": {"handler": {"type": "dev"}}})", "'fms'"},
      {R"({"os": {}, "fms": {}})", "'quarn'"},
      {R"({"os": {}, "fms": {}, "quarn": {}})", "'handler'"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {}}})",
       "Quarn Server Error: Invalid server type"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "Dev"}}})",
       "Quarn Server Error: Invalid server type"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": 1}}})",
       "Quarn Server Error: Invalid server type"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod"}}})",
       "Quarn Server Error: API key not found in info.json"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod", "api_key": ""}}})",
       "Quarn Server Error: API key not found in info.json"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod", "api_key": 5}}})",
       "Quarn Server Error: API key not found in info.json"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}}})",
       "Quarn Server Error: Engine key not found in info.json"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": {}}})",
       "Quarn Server Error: Engine key not found in info.json"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": {"auth_key": ""}}})",
       "Quarn Server Error: Engine key not found in info.json"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": "YTpi"}})",
       "Quarn Server Error: Engine key not found in info.json"},
      {R"([1, 2])", "'os'"},
      // The example file's placeholders, wherever they are left (comments aside).
      {R"({"_comment": "REPLACE-me", "os": {}, "fms": {}, "quarn": {"handler": {"type": "prod",)"
       R"( "api_key": "REPLACE-with-a-long-random-key"}}})",
       "info.json still holds the example's placeholder at quarn.handler.api_key: replace every "
       "REPLACE- value (docs/install.md, step 4)"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": {"auth_key": )"
       R"("YTpi", "host": "REPLACE-with-this-servers-host-name"}}})",
       "info.json still holds the example's placeholder at quarn.engine.host"},
  };
  for (const Case& c : cases) {
    // Without this, a case with no info would read the file left by the case before it.
    std::filesystem::remove(file);
    if (c.info) write_info(*c.info);
    const std::string error = assembly_error();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: it gives 0 on a match and npos otherwise. Text may follow the expected part, as in the
    // last case, which stops after the placeholder's path.
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "wanted: " << c.expected << "\ngot: " << error;
  }
}

// The engine's host is the local server's name in both roles: module scripts are listed and
// run there too, and the production role's post-migration scripts.
TEST_F(AssemblyTest, TheLocalServerIsReachedAtItsCertificatesNameInBothRoles) {
  struct Case {
    std::string engine;
    std::string host;
    std::string path;
  };
  const Case cases[] = {
      {R"({"auth_key": "YTpi"})", "localhost", "https://localhost/fmi/data/vLatest/databases"},
      {R"({"auth_key": "YTpi", "host": "fms.example.com"})", "fms.example.com",
       "https://fms.example.com/fmi/data/vLatest/databases"},
      {R"({"auth_key": "YTpi", "host": "fms.example.com:8443"})", "fms.example.com:8443",
       "https://fms.example.com:8443/fmi/data/vLatest/databases"},
  };
  for (const Case& c : cases) {
    write_info(R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": )" +
               c.engine + "}}");
    const Settings settings = assemble_service(os_)->settings;
    EXPECT_EQ(settings.engine_path, c.path) << c.engine;
    EXPECT_EQ(settings.engine_host, c.host) << c.engine;

    // The production role reaches its own server by the same name (post-migration scripts).
    write_info(R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod", "api_key": "k"},)"
               R"( "engine": )" +
               c.engine + "}}");
    EXPECT_EQ(assemble_service(os_)->settings.engine_host, c.host) << "prod " << c.engine;
  }
  // Production checks the host as strictly as development does, even though its engine member
  // needs no auth_key.
  write_info(R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod", "api_key": "k"},)"
             R"( "engine": {"host": "https://fms.example.com"}}})");
  EXPECT_EQ(assembly_error(),
            R"(Quarn Server Error: Invalid engine host in info.json: "https://fms.example.com")");
}

TEST_F(AssemblyTest, AnEngineHostThatIsNotAPlainHostIsRefused) {
  // Anything that could change the scheme, the path or the certificate check is refused.
  for (const std::string host : {R"("")", R"("https://fms.example.com")", R"("fms.example.com/x")",
                                 R"("fms.example.com?x=1")", R"("user@fms.example.com")",
                                 R"("fms.example.com:99999")", "5", "null"}) {
    // Each host is a piece of JSON that carries its own quotes, which lets 5 and null stand as a
    // number and a null. The refusal repeats the value in its JSON form, so the same string serves
    // as input and as expected ending. A null is refused, not read as "use localhost", and 99999
    // is beyond the highest port, 65535.
    write_info(
        R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, "engine": {"auth_key": "YTpi", "host": )" +
        host + "}}}");
    EXPECT_EQ(assembly_error(), "Quarn Server Error: Invalid engine host in info.json: " + host);
  }
}

TEST_F(AssemblyTest, ADeploymentPollsAtThePauseInfoJsonNames) {
  // The text leaves two objects open, "quarn" and the outermost one. A bare "}}" closes both, and
  // a further member of quarn can be added before them.
  const std::string start = R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "dev"}, )"
                            R"("engine": {"auth_key": "YTpi"})";
  write_info(start + "}}");
  EXPECT_EQ(assemble_service(os_)->settings.deployment_poll_pause, std::chrono::seconds(15));
  write_info(start + R"(, "deployment": {"poll_seconds": 2}}})");
  EXPECT_EQ(assemble_service(os_)->settings.deployment_poll_pause, std::chrono::seconds(2));
  // Values just outside the range (0 and 3601), a fraction, a number in quotes and null are all
  // refused. None of them falls back to the default of 15 seconds.
  for (const std::string seconds : {"0", "-5", "3601", "1.5", "\"15\"", "null"}) {
    write_info(start + R"(, "deployment": {"poll_seconds": )" + seconds + "}}}");
    EXPECT_EQ(assembly_error(),
              "Quarn Server Error: Invalid deployment poll_seconds in info.json: " + seconds);
  }
}

TEST_F(AssemblyTest, TheMigrationLimitsAreInfoJsonsOrTheDefaults) {
  const std::string start =
      R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod", "api_key": "k"})";
  write_info(start + "}}");
  const auto defaults = assemble_service(os_);
  // The default is 2 GiB, 2,147,483,648 bytes. The 2 is widened before the shift because that
  // result does not fit a 32-bit int.
  EXPECT_EQ(defaults->settings.migration_min_free_bytes, uint64_t{2} << 30);
  EXPECT_EQ(defaults->settings.migration_retention, std::chrono::days(14));
  // Both values lie on the edge of what is accepted: 0 bytes is a valid minimum, and 3650 days is
  // the longest retention, since 3651 is refused below. Zero is valid for the bytes only; 0 days
  // is refused.
  write_info(start + R"(, "migration": {"min_free_bytes": 0, "retention_days": 3650}}})");
  const auto chosen = assemble_service(os_);
  EXPECT_EQ(chosen->settings.migration_min_free_bytes, 0u);
  EXPECT_EQ(chosen->settings.migration_retention, std::chrono::days(3650));
  struct Case {
    std::string member;
    std::string value;
  };
  for (const Case& c : {Case{"min_free_bytes", "-1"}, Case{"min_free_bytes", "\"1\""},
                        Case{"min_free_bytes", "1.5"}, Case{"retention_days", "0"},
                        Case{"retention_days", "3651"}, Case{"retention_days", "null"}}) {
    write_info(start + R"(, "migration": {")" + c.member + R"(": )" + c.value + "}}}");
    EXPECT_EQ(assembly_error(),
              "Quarn Server Error: Invalid migration " + c.member + " in info.json: " + c.value);
  }
}

// The key's path is never the service account's choice: a public_key in its info.json is
// not read.
TEST_F(AssemblyTest, TheUpdateSettingsAreReadInBothRoles) {
  const std::string update =
      R"("update": {"url": "https://downloads.example.com", "public_key": "/etc/quarn/k.pem"})";
  for (const std::string handler : {R"("handler": {"type": "dev"}, "engine": {"auth_key": "YTpi"})",
                                    R"("handler": {"type": "prod", "api_key": "k"})"}) {
    // Each handler text begins the quarn object, so the update member can be appended after a
    // comma for either role.
    write_info(R"({"os": {}, "fms": {}, "quarn": {)" + handler + "}}");
    EXPECT_FALSE(assemble_service(os_)->settings.update_url) << handler;
    write_info(R"({"os": {}, "fms": {}, "quarn": {)" + handler + ", " + update + "}}");
    const Settings settings = assemble_service(os_)->settings;
    EXPECT_EQ(settings.update_url, "https://downloads.example.com") << handler;
    EXPECT_EQ(settings.update_public_key, std::filesystem::path("/etc/quarn/update-key.pem"))
        << handler;
  }
  // Only HTTPS: anyone on the way of a plain download could hand over a program to run.
  write_info(R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "prod", "api_key": "k"}, )"
             R"("update": {"url": "http://downloads.example.com"}}})");
  // The refused address stands without quotes here, unlike an engine host, which is repeated in
  // its JSON form.
  EXPECT_EQ(assembly_error(),
            "Quarn Server Error: Invalid update url in info.json: http://downloads.example.com");
}

TEST_F(AssemblyTest, AMissingLogFolderFailsTheAssembly) {
  write_info(kMinimalDevelopment);
  // The fixture made this folder, so it is taken away again. The info.json is valid, which leaves
  // the missing folder as the only reason to fail.
  std::filesystem::remove_all(home_.path() / "logs");
  EXPECT_EQ(assembly_error(), "Log folder not found: '" + (home_.path() / "logs").string() + "'");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "logs")) << "the folder is not made";
}

// A refused start says what to fix on the console and in the log file: the member that
// is missing, or the doctor for any other refusal.
TEST_F(AssemblyTest, ARefusedStartSaysWhatToFixAlsoInTheLogFile) {
  const std::string info = (home_.path() / "info.json").string();
  // Neither the example file nor the setup script exists in the temporary home. Their paths only
  // appear in the advice, which is built from the home and not from what is found there.
  const std::string example = (home_.path() / "info.json.example").string();
  const std::string doctor = (home_.path() / "packaging" / "setup-host").string();
  struct Case {
    std::string json;
    std::string refusal;
    std::string fix;
  };
  const Case cases[] = {
      {R"({"fms": {}, "quarn": {"handler": {"type": "dev"}}})", "'os'",
       "Fix: " + info + " needs the member 'os'; " + example +
           " shows every member (docs/install.md, \"Write info.json\")"},
      {R"({"os": {}, "fms": {}, "quarn": {"handler": {"type": "test"}}})",
       "Quarn Server Error: Invalid server type",
       "Fix: correct " + info + "; sudo " + doctor + " --check names what is wrong"},
  };
  for (const Case& c : cases) {
    write_info(c.json);
    // The log is removed so that the text found below comes from this case. Removing a file that
    // does not exist is no error, which the first case may rely on.
    std::filesystem::remove(home_.path() / "logs" / "quarn.log");
    std::ostringstream console;
    EXPECT_FALSE(init_service_for(os_, console));
    // The prefix is put before every console line, even when the refusal already begins with it.
    // The second case thus prints "Quarn Server Error: Quarn Server Error: Invalid server type".
    EXPECT_EQ(console.str(),
              "Quarn Server Error: " + c.refusal + "\nQuarn Server Error: " + c.fix + "\n");
    // The log gets the refusal and its fix as one entry, joined by ". ", where the console has two
    // lines. It is searched and not compared whole, since other text may stand before the logger's
    // name.
    const std::string log = testing::TempFolder::read(home_.path() / "logs" / "quarn.log");
    EXPECT_NE(log.find(" - service - ERROR - The handler did not start: Quarn Server Error: " +
                       c.refusal + ". " + c.fix),
              std::string::npos)
        << log;
  }
}

TEST(InitService, PrintsTheDoubledPrefixOnFailure) {
  // The running system's home is not in a test's reach, but any failure is reported the
  // same way: the assembly's text behind "Quarn Server Error: ".
  testing::FakeCommandRunner runner;
  std::ostringstream console;
  // With a handler installed, its info.json would be read and the start would not fail with the
  // text expected here, so the test is skipped.
  if (std::filesystem::exists("/opt/Quarn/info.json")) GTEST_SKIP() << "an installed handler";
  EXPECT_FALSE(init_service(runner, console));
  EXPECT_EQ(console.str(),
            "Quarn Server Error: No such file or directory: '/opt/Quarn/info.json'\n"
            "Quarn Server Error: Fix: correct /opt/Quarn/info.json; sudo "
            "/opt/Quarn/packaging/setup-host --check names what is wrong\n");
}

}  // namespace
}  // namespace quarn::app
