// Reporting an update: the checks in their order, the log without colour codes in
// update.json's `log`, and files that are not what they should be.
#include "update/update_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.h"
#include "update/colour_codes.h"

namespace quarn::update {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string kId = "3f2b8c1e-7a4d-4e6f-9b0a-1c2d3e4f5a6b";

class UpdateStatusTest : public ::testing::Test {
 protected:
  UpdateStatusTest() {
    settings_.os = os_settings_for("Linux");
    // Updates are looked for below the home folder, so pointing it at the temporary folder keeps
    // the tests off a real installation.
    settings_.os.quarn_home = folder_.path().string();
  }
  fs::path write(const std::string& name, const std::string& content) {
    return folder_.write(fs::path("updates") / kId / name, content);
  }
  UpdateReply status(const std::string& id = kId) { return get_update_status(settings_, id); }

  testing::TempFolder folder_;
  Settings settings_;
};

TEST_F(UpdateStatusTest, AnswersUpdateJsonWithTheCleanedLog) {
  write("update.json", R"({"state": "running", "log": "old", "step": 3})");
  // Sequences with two numbers, with one and with none are removed; the text between them and the
  // line ends stay.
  write("install.log", "\x1b[1;32mOK\x1b[0m copied\n\x1b[31merror\x1b[m: none\n");

  const UpdateReply reply = status();

  EXPECT_EQ(reply.status, 200);
  // The member keeps its place, with the new text.
  EXPECT_EQ(reply.body.dump(),
            Json({{"state", "running"}, {"log", "OK copied\nerror: none\n"}, {"step", 3}}).dump());
}

TEST_F(UpdateStatusTest, TheChecksAnswerInTheirOrder) {
  struct Case {
    std::string name;
    std::string id;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::string error;
  };
  // Each case passes the checks before its own and fails there: format of the id, folder, log,
  // update.json, its content. A bad id must stop before it becomes part of a path. An id without
  // hyphens passes the format check, so it is answered with 404 and not 400.
  const std::vector<Case> cases = {
      {"not a uuid", "abc", {}, 400, "Invalid update_id format"},
      {"a uuid with a stray letter",
       "3f2b8c1e-7a4d-4e6f-9b0a-1c2d3e4f5a6g",
       {},
       400,
       "Invalid update_id format"},
      {"hyphens in the wrong places",
       "3f2b8c1e7-a4d-4e6f-9b0a-1c2d3e4f5a6b",
       {},
       400,
       "Invalid update_id format"},
      {"a path", "../../../etc/passwd", {}, 400, "Invalid update_id format"},
      {"a uuid without its folder",
       "0f8fad5b-d9cb-469f-a165-70867728950e",
       {},
       404,
       "Update ID not found"},
      {"a uuid without hyphens and without folder",
       "0f8fad5bd9cb469fa16570867728950e",
       {},
       404,
       "Update ID not found"},
      {"no log yet",
       kId,
       {{"update.json", "{}"}, {"install.txt", "x"}},
       404,
       "No log files found for the given update ID"},
      {"no update.json yet", kId, {{"install.log", "x"}}, 500, "update.json file not found"},
      {"update.json not JSON",
       kId,
       {{"install.log", "x"}, {"update.json", "{"}},
       500,
       "update.json is not a JSON object"},
      {"update.json a list",
       kId,
       {{"install.log", "x"}, {"update.json", "[1]"}},
       500,
       "update.json is not a JSON object"},
  };
  for (const Case& c : cases) {
    // Removes the files of the case before; a case without files then has no update folder either.
    fs::remove_all(folder_.path() / "updates");
    for (const auto& [name, content] : c.files) write(name, content);

    const UpdateReply reply = status(c.id);

    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, (Json{{"error", c.error}})) << c.name;
  }
}

TEST_F(UpdateStatusTest, ReadsTheFirstLogByName) {
  // The logs are written out of order, since a directory listing has no fixed order and the code
  // has to choose by name. 0.txt would come first but does not end in .log.
  write("update.json", "{}");
  write("b.log", "second");
  write("a.log", "first");
  write("0.txt", "not a log");

  EXPECT_EQ(status().body["log"], "first");
}

TEST_F(UpdateStatusTest, ALogThatIsNoRegularFileReadsAsEmpty) {
  write("update.json", "{}");
  const fs::path elsewhere = folder_.write("secret.txt", "root's secret");
  fs::create_symlink(elsewhere, folder_.path() / "updates" / kId / "a.log");
  // Opening a FIFO to read normally waits for a writer, which would hang the request. The result
  // of mkfifo is asserted, as without b.log the second check would be about the directory c.log.
  ASSERT_EQ(::mkfifo((folder_.path() / "updates" / kId / "b.log").c_str(), 0600), 0);
  fs::create_directory(folder_.path() / "updates" / kId / "c.log");

  // The link is first by name and its target has text, so an empty answer shows that it was not
  // read.
  EXPECT_EQ(status().body["log"], "");
  fs::remove(folder_.path() / "updates" / kId / "a.log");
  EXPECT_EQ(status().body["log"], "");  // the FIFO: answered, never waited on
}

TEST_F(UpdateStatusTest, AnUpdateJsonLinkIsNotFollowed) {
  write("install.log", "x");
  fs::create_symlink(folder_.write("other.json", R"({"state": "forged"})"),
                     folder_.path() / "updates" / kId / "update.json");

  // The link counts as a missing file, although its target is a valid JSON object.
  EXPECT_EQ(status().body, (Json{{"error", "update.json file not found"}}));
}

TEST_F(UpdateStatusTest, ALongLogIsCutToItsLatestPart) {
  write("update.json", "{}");
  // The text is 11 bytes over the limit, the length of the last words, so exactly the first 11
  // letters are cut and the end is kept.
  write("install.log", std::string(kMaxLogBytes, 'a') + "latest line");

  const std::string log = status().body["log"];

  EXPECT_EQ(log.size(), kMaxLogBytes);
  EXPECT_TRUE(log.ends_with("aaaalatest line"));
}

TEST(ColourCodesTest, RemovesColourSequencesOnly) {
  // A sequence to be removed is an escape, a bracket, digits and semicolons or nothing, and an m.
  // One that ends in J or breaks off after 12 stays, and of two escapes in a row only the second
  // belongs to a sequence.
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[32mgreen\x1b[0m", "green"},
      {"a\x1b[1;4;31mb\x1b[mc", "abc"},
      {"no codes at all", "no codes at all"},
      {"\x1b[2J clear screen stays", "\x1b[2J clear screen stays"},
      {"\x1b[12", "\x1b[12"},
      {"[32m without escape", "[32m without escape"},
      {"\x1b\x1b[0m", "\x1b"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(without_colour_codes(text), expected) << text;
}

}  // namespace
}  // namespace quarn::update
