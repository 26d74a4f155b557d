#include "fms/script_catalogue.h"

#include <gtest/gtest.h>

namespace quarn::fms {
namespace {

using Json = nlohmann::ordered_json;
using Names = std::vector<std::string>;

Json script(const std::string& name) { return {{"name", name}, {"isFolder", false}}; }
Json folder(const std::string& name, Json entries) {
  return {{"name", name}, {"isFolder", true}, {"folderScriptNames", std::move(entries)}};
}

TEST(ScriptCatalogue, FindsTheFirstFolderDepthFirst) {
  const Json catalogue = Json::array({
      script("Startup"),
      script("-"),
      folder("Admin", Json::array({
                          script("Backup"),
                          folder("Tests", Json::array({script("T1"),
                                                       folder("More", Json::array({script("T2")})),
                                                       script("T3")})),
                      })),
      folder("Tests", Json::array({script("Other")})),
  });
  struct Case {
    std::string folder;
    Names expected;
  };
  const Case cases[] = {
      {"Tests", {"T1", "T2", "T3"}},  // nested, subfolders included in order
      {"Admin", {"Backup", "T1", "T2", "T3"}},
      {"More", {"T2"}},
      {"Missing", {}},
      {"tests", {}},  // exact name
  };
  for (const Case& c : cases)
    EXPECT_EQ(extract_script_names(catalogue, c.folder), c.expected) << c.folder;

  // The first matching folder wins even when it is empty.
  const Json empty_first =
      Json::array({folder("Tests", Json::array()), folder("Tests", Json::array({script("X")}))});
  EXPECT_EQ(extract_script_names(empty_first, "Tests"), Names{});
  // An empty result inside a non-matching folder keeps the search going.
  const Json empty_inner = Json::array({folder("A", Json::array({folder("Tests", Json::array())})),
                                        folder("Tests", Json::array({script("Y")}))});
  EXPECT_EQ(extract_script_names(empty_inner, "Tests"), Names{"Y"});
}

TEST(ScriptCatalogue, OddShapesAreSkippedNotFatal) {
  const Json odd =
      Json::array({42,
                   "text",
                   Json::object(),
                   {{"isFolder", true}},
                   {{"name", "Tests"}, {"isFolder", true}, {"folderScriptNames", "no list"}},
                   {{"name", 7}, {"isFolder", false}},
                   {{"name", "Tests"}, {"isFolder", "yes"}, {"folderScriptNames", Json::array()}},
                   {{"name", "Loose"}, {"isFolder", 1}}});
  EXPECT_EQ(extract_script_names(odd, "Tests"), Names{});
  EXPECT_EQ(extract_script_names(Json::object(), "Tests"), Names{});
  EXPECT_EQ(extract_script_names(nullptr, "Tests"), Names{});
}

TEST(ScriptCatalogue, ReadsTheEnginesTestPortal) {
  const Json records = Json::parse(R"([
    {"recordId": "5", "portalData": {"Test": [
      {"recordId": "11", "Test::ScriptName": "T1", "Test::FK_File": "5"},
      {"recordId": "12", "Test::ScriptName": ""},
      {"recordId": 13, "Test::ScriptName": "T3"}]}},
    {"recordId": "6"},
    {"recordId": "7", "portalData": {"Test": [{"recordId": "21", "Test::ScriptName": "T9"}]}}
  ])");
  const FileTests tests = extract_script_from_file_portal(records);
  EXPECT_EQ(tests.script_names, (Names{"T1", "T3", "T9"}));
  EXPECT_EQ(tests.record_ids, (Names{"11", "13", "21"}));
  EXPECT_TRUE(extract_script_from_file_portal(Json::object()).script_names.empty());
}

TEST(ScriptCatalogue, BuildsThePortalThatAddsTests) {
  EXPECT_EQ(generate_portal_object_from_scripts({"T1", "T2"}, "5").dump(),
            R"({"portalData":{"Test":[{"Test::FK_File":"5","Test::ScriptName":"T1"},)"
            R"({"Test::FK_File":"5","Test::ScriptName":"T2"}]},"script":"CommitRecord"})");
  EXPECT_EQ(generate_portal_object_from_scripts({}, 5).dump(),
            R"({"portalData":{"Test":[]},"script":"CommitRecord"})");
}

}  // namespace
}  // namespace quarn::fms
