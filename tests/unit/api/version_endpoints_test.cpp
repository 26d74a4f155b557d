#include <gtest/gtest.h>

#include <fstream>

#include "core/control_characters.h"
#include "core/secret_mask.h"
#include "unit/api/development_endpoint_fixture.h"

namespace quarn::api {
namespace {

using testing::changed;

using Json = nlohmann::ordered_json;

// The engine's ids as a real engine makes them: the project and module by UUID; the branch
// as a number, which must reach the engine as one.
const std::string kProjectId = "5f0c2a9e-3b1d-4c7e-9a2f-6d8b1e4c3a70";
const std::string kProject = "/projects/" + kProjectId;
const std::string kModuleId = "9b7e4d2c-1a3f-4e5b-8c6d-0f2a1b3c4d5e";
const std::string kBranch = kProject + "/branches/dev/modules";
const std::string kCommit = kProject + "/branches/dev/modules/Invoices.fmp12/commit";
const std::string kRelease = kProject + "/branches/dev/modules/Invoices/commits/a1b2c3/release";
const std::string kVersion = kProject + "/branches/dev/modules/Invoices/commits/a1b2c3";

Json shared_body(const std::string& operation) {
  return {{"operation", operation},
          {"log_refs", testing::default_log_refs()},
          {"server",
           {{"id", 4},
            {"admin_username", "admin"},
            {"admin_password", "Adm1n-pw"},
            {"url", "localhost"}}},
          {"commit",
           {{"message", "Fix totals"},
            {"type", "Minor"},
            {"author", "Ann"},
            {"tag", "v2"},
            {"backup_type", "Clone"},
            {"merges", "dev>main"}}},
          {"module", {{"id", kModuleId}, {"name", "Invoices.fmp12"}}},
          {"branch", {{"id", 31}}},
          {"file",
           {{"path", "filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/"},
            {"name", "Invoices.fmp12"},
            {"record_id", "77"},
            {"ear_key", "EAR-s3cret"}}},
          {"release",
           {{"target",
             {{"file",
               {{"name", "Invoices.fmp12"},
                {"path", "filelinux:/opt/FileMaker/FileMaker Server/Data/Databases/"}}}}}}}};
}

class VersionEndpoints : public testing::DevelopmentEndpointTest {
 protected:
  // The held work itself counts as one operation, which is why a refused request leaves the count
  // at 1 and not at 0.
  VersionEndpoints() { hold_queue(); }

  // Returns what follows `start` in the first line that begins with it, so "DEBUG: Commit: "
  // leaves just the JSON. If no line fits, the failure is recorded and the empty string makes the
  // caller's Json::parse throw, which ends that test.
  std::string console_line_starting(const std::string& start) const {
    for (const auto& line : console_lines()) {
      if (line.starts_with(start)) return line.substr(start.size());
    }
    ADD_FAILURE() << "no console line starts with " << start;
    return "";
  }
};

TEST_F(VersionEndpoints, RefusalsComeBeforeAnyStep) {
  struct Case {
    std::string path;
    std::string operation;
    std::vector<std::string> member;
    std::optional<Json> value;  // nothing: the member is left out
    std::string error;
  };
  const std::string branch = kProject + "/branches/";
  const std::vector<Case> cases = {
      {kRelease, "RELEASE_FILE", {"release"}, std::nullopt, "'release'"},
      {kBranch, "BRANCH_FILE", {"commit"}, std::nullopt, "'commit'"},
      {kBranch, "BRANCH_FILE", {"commit", "backup_type"}, std::nullopt, "'backup_type'"},
      {kCommit, "COMMIT_FILE", {"operation"}, std::nullopt, "'operation'"},
      {kBranch,
       "BRANCH_FILE",
       {"file", "name"},
       "../Invoices.fmp12",
       "file.name must not contain \"/\" or \"\\\""},
      {kBranch,
       "BRANCH_FILE",
       {"file", "name"},
       ".fmp12",
       "file.name must have a name before \".fmp12\""},
      {kBranch, "BRANCH_FILE", {"module", "name"}, "..", "module.name must not be \".\" or \"..\""},
      {kCommit,
       "COMMIT_FILE",
       {"module", "name"},
       "In\nvoices.fmp12",
       "module.name must not contain control characters"},
      {kBranch,
       "BRANCH_FILE",
       {"file", "path"},
       "filelinux:/opt/../etc/",
       "file.path must not contain a \"..\" folder"},
      {kRelease,
       "RELEASE_FILE",
       {"release", "target", "file", "name"},
       "",
       "release.target.file.name must not be empty"},
      {kRelease,
       "RELEASE_FILE",
       {"release", "target", "file", "path"},
       "filelinux:/a/../../",
       "release.target.file.path must not contain a \"..\" folder"},
      {kBranch,
       "BRANCH_FILE",
       {"server", "url"},
       "admin:pw@fms.example.com",
       "server.url must be a host name or address with an optional port (host[:port])"},
      {kCommit,
       "COMMIT_FILE",
       {"server", "url"},
       "fms.example.com/x",
       "server.url must be a host name or address with an optional port (host[:port])"},
      {kBranch,
       "BRANCH_FILE",
       {"server", "id"},
       "4a",
       "server.id must be a record id (decimal digits)"},
      {kCommit,
       "COMMIT_FILE",
       {"module", "id"},
       Json::array(),
       "module.id must be an engine id (a text or a number)"},
      {kBranch,
       "BRANCH_FILE",
       {"branch", "id"},
       "",
       "branch.id must be an engine id (a text or a number)"},
      {kCommit,
       "COMMIT_FILE",
       {"branch", "id"},
       "B\n7",
       "branch.id must be an engine id (a text or a number)"},
      {kRelease,
       "RELEASE_FILE",
       {"module", "id"},
       nullptr,
       "module.id must be an engine id (a text or a number)"},
      {kBranch,
       "BRANCH_FILE",
       {"file", "record_id"},
       -3,
       "file.record_id must be a record id (decimal digits)"},
      {kBranch,
       "BRANCH_FILE",
       {"log_refs", "user_id"},
       std::nullopt,
       "Invalid json payload: Missing required logger fields."},
      {branch + "de\\v/modules",
       "BRANCH_FILE",
       {},
       std::nullopt,
       "branch_name must not contain \"/\" or \"\\\""},
      {branch + "dev/modules/a\x01.fmp12/commit",
       "COMMIT_FILE",
       {},
       std::nullopt,
       "module_name must not contain control characters"},
      {branch + "dev/modules/Invoices/commits/a1\\b2/release",
       "RELEASE_FILE",
       {},
       std::nullopt,
       "commit_hash must not contain \"/\" or \"\\\""},
  };
  for (const Case& c : cases) {
    console_.str("");
    const Json body = c.member.empty() ? shared_body(c.operation)
                                       : changed(shared_body(c.operation), c.member, c.value);
    const Reply reply = call("POST", c.path, body.dump());
    EXPECT_EQ(reply.status, 400) << c.error;
    EXPECT_EQ(reply.body, (Json{{"error", c.error}})) << c.path;
    EXPECT_EQ(console_lines().back(), "DEBUG: Error: " + escape_control_characters(c.error));
    EXPECT_EQ(operations_.operation_count(), 1u) << "only the held work: " << c.error;
  }
  EXPECT_TRUE(http_.requests().empty()) << "no engine session, no Admin API";
  EXPECT_TRUE(runner_.runs().empty());
}

TEST_F(VersionEndpoints, ABodyThatIsNoJsonObjectIsRefused) {
  // "[1]" parses without an error and is refused for its type, while "{oops" fails in the parser,
  // whose own wording follows the fixed prefix.
  EXPECT_EQ(call("POST", kBranch, "[1]").body,
            (Json{{"error", "The request body must be a JSON object"}}));
  const Reply reply = call("POST", kCommit, "{oops");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(reply.body["error"].get<std::string>().starts_with("Invalid JSON body: "));
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(VersionEndpoints, ARemoteServerThatDoesNotRunIsRefusedWithoutAnEngineSession) {
  const auto admin_reply = [](const Json& response) {
    return http::HttpResponse{
        200, Json{{"messages", {{{"code", "0"}, {"text", "OK"}}}}, {"response", response}}.dump()};
  };
  // The login hands out the token adm-1, and the logout address scripted last ends in it. The
  // session is closed although the server turns out to be stopped.
  http_.reply_for("/fmi/admin/api/v2/user/auth", admin_reply({{"token", "adm-1"}}));
  http_.reply_for("/fmi/admin/api/v2/server/status", admin_reply({{"status", "STOPPED"}}));
  http_.reply_for("/fmi/admin/api/v2/user/auth/adm-1", admin_reply(Json::object()));
  // The address has a port, which server.url allows, and is not "localhost", so the server is
  // asked for its status.
  const Reply reply =
      call("POST", kBranch,
           changed(shared_body("BRANCH_FILE"), {"server", "url"}, "fms.example.com:443").dump());
  EXPECT_EQ(reply.body, (Json{{"error", "FileMaker Server Error: Server is not running."}}));
  for (const auto& request : http_.requests()) {
    EXPECT_EQ(request.url.find("engine.test"), std::string::npos) << request.url;
  }
}

TEST_F(VersionEndpoints, ABranchBuildsItsObjectsAndQueuesTheBranch) {
  const Reply reply = call("POST", kBranch, shared_body("BRANCH_FILE").dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["message"], "Operation initiated.");
  EXPECT_EQ(reply.body["operation_id"].get<std::string>().size(), 36u);

  const auto lines = console_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "DEBUG: Attempting to branch module on branch \"dev\" in project \"" +
                          kProjectId + "\"");
  EXPECT_TRUE(lines[1].starts_with("DEBUG: Request body: {\"operation\":\"BRANCH_FILE\""));
  const Json commit = Json::parse(console_line_starting("DEBUG: Commit: "));
  EXPECT_EQ(commit["commit_branch"], "dev");
  EXPECT_EQ(commit["backup_type"], "Clone");
  EXPECT_EQ(commit["commit_hash"].get<std::string>().substr(0, 6), commit["commit_hash_short"]);
  const Json module = Json::parse(console_line_starting("DEBUG: Module manager: "));
  EXPECT_EQ(module["server"]["admin_password"], "*********");
  EXPECT_EQ(module["encryption_key"], "*********");
  EXPECT_EQ(module["file_name"], "Invoices.fmp12");
  EXPECT_EQ(module["module_name"], "Invoices.fmp12");
  EXPECT_EQ(module["branch_id"], 31);
  EXPECT_EQ(module["module_id"], kModuleId);
  EXPECT_EQ(module["file_record_id"], 77);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Adm1n-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("EAR-s3cret"), std::string::npos) << line;
  }
  EXPECT_EQ(withdrawn_work(reply),
            "DEBUG END operation: ModuleManager.branch " + masked_console_text(module));
  EXPECT_TRUE(runner_.runs().empty()) << "nothing of the work runs in the request";
}

// The engine keys its modules and branches as it likes (UUIDs, zero-led digits, numbers):
// each id reaches the module manager as the request gave it, kind and all.
TEST_F(VersionEndpoints, EngineIdsAreKeptAsTheRequestGaveThem) {
  const std::string uuid = "6f1c2e3a-94b0-4c1d-8e2f-0a1b2c3d4e5f";
  const std::pair<Json, Json> cases[] = {{"007", uuid}, {uuid, 7}, {"M 1", "0"}};
  for (const auto& [module_id, branch_id] : cases) {
    console_.str("");
    Json body = changed(shared_body("COMMIT_FILE"), {"module", "id"}, module_id);
    body = changed(body, {"branch", "id"}, branch_id);
    const Reply reply = call("POST", kCommit, body.dump());
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    const Json module = Json::parse(console_line_starting("DEBUG: Module manager: "));
    EXPECT_EQ(module["module_id"], module_id);
    EXPECT_EQ(module["branch_id"], branch_id);
    withdrawn_work(reply);
  }
}

TEST_F(VersionEndpoints, ABranchWithoutEarKeyHasNoEncryptionKey) {
  const Reply reply =
      call("POST", kBranch,
           changed(shared_body("BRANCH_FILE"), {"file", "ear_key"}, std::nullopt).dump());
  ASSERT_EQ(reply.status, 200);
  // Without an ear_key the member is left out altogether, not printed as empty or masked.
  EXPECT_FALSE(
      Json::parse(console_line_starting("DEBUG: Module manager: ")).contains("encryption_key"));
  withdrawn_work(reply);
}

TEST_F(VersionEndpoints, ACommitCopiesTheHostedFileThePathNames) {
  Json body = changed(shared_body("COMMIT_FILE"), {"file", "name"}, "Other.fmp12");
  body = changed(body, {"module", "name"}, "Module.fmp12");
  const Reply reply = call("POST", kCommit, body.dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(
      console_lines()[0],
      "DEBUG: Attempting to commit module \"Invoices.fmp12\" on branch \"dev\" in project \"" +
          kProjectId + "\"");
  const Json module = Json::parse(console_line_starting("DEBUG: Module manager: "));
  EXPECT_EQ(module["file_name"], "Invoices.fmp12");
  EXPECT_EQ(module["module_name"], "Module.fmp12");
  EXPECT_FALSE(module.contains("encryption_key"));
  EXPECT_TRUE(withdrawn_work(reply).starts_with("DEBUG END operation: ModuleManager.make_commit "));
}

TEST_F(VersionEndpoints, AReleaseTakesTheStoredVersionOverTheTarget) {
  const Reply reply = call("POST", kRelease, shared_body("RELEASE_FILE").dump());
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(console_lines()[0],
            "DEBUG: Attempting to release commit Invoices_dev_a1b2c3 in project " + kProjectId);
  const Json commit = Json::parse(console_line_starting("DEBUG: Commit: "));
  EXPECT_EQ(commit["mergeMessage"], "Fix totals");
  EXPECT_EQ(commit["commit_message"], "Fix totals");
  EXPECT_EQ(commit["mergeTag"], "v2");
  EXPECT_FALSE(commit.contains("commit_tag"));
  EXPECT_EQ(commit["merges"], "dev>main");
  EXPECT_EQ(commit["merge_filename"], "Invoices.fmp12");
  const Json module = Json::parse(console_line_starting("DEBUG: Module manager: "));
  EXPECT_EQ(module["file_name"], "Invoices_dev_a1b2c3.fmp12");
  EXPECT_EQ(module["file_path"], commits().string());
  EXPECT_EQ(module["module_name"], "Invoices");
  EXPECT_FALSE(module.contains("branch_id"));
  EXPECT_TRUE(withdrawn_work(reply).starts_with("DEBUG END operation: ModuleManager.release "));
}

TEST_F(VersionEndpoints, AVersionFileIsDeletedInTheRequest) {
  std::ofstream(commits() / "Invoices_dev_a1b2c3.fmp12") << "version";
  std::ofstream(commits() / "Invoices_dev_ffffff.fmp12") << "other";
  const Reply first = call("DELETE", kVersion, "");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, (Json{{"message", "File deleted"}}));
  EXPECT_FALSE(std::filesystem::exists(commits() / "Invoices_dev_a1b2c3.fmp12"));
  EXPECT_TRUE(std::filesystem::exists(commits() / "Invoices_dev_ffffff.fmp12"));
  EXPECT_EQ(
      console_lines(),
      (std::vector<std::string>{
          "DEBUG: Attemting to delete version Invoices_dev_a1b2c3 in project " + kProjectId}));

  const Reply second = call("DELETE", kVersion, "");
  EXPECT_EQ(second.status, 400);
  EXPECT_TRUE(second.body["error"].get<std::string>().starts_with("File not deleted: "));
  EXPECT_EQ(console_lines().back(), "DEBUG: Error: " + second.body["error"].get<std::string>());
  EXPECT_TRUE(http_.requests().empty()) << "no activity line";
}

TEST_F(VersionEndpoints, AVersionNameWithASeparatorRemovesNothing) {
  std::ofstream(commits() / "Invoices_dev_a1b2c3.fmp12") << "version";
  const Reply reply =
      call("DELETE", kProject + "/branches/dev/modules/..\\Invoices/commits/a1b2c3", "");
  EXPECT_EQ(reply.body, (Json{{"error", "module_name must not contain \"/\" or \"\\\""}}));
  EXPECT_TRUE(std::filesystem::exists(commits() / "Invoices_dev_a1b2c3.fmp12"));
}

}  // namespace
}  // namespace quarn::api
