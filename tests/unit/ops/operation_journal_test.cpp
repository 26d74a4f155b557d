/*
 * Exercises the journal on a real temporary folder: an operation's entry is a JSON file that its
 * JournalRecord holds until it is removed or dropped. A search through end_orphans passes over
 * held entries, hands unheld ones to a callback and deletes them once that callback returns. A
 * callback that throws leaves the entry for the next search and yields a failure text instead. The
 * fixture collects both results, the ended ids per search and the failures across the whole test.
 */
#include "ops/operation_journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/errors.h"
#include "support/temp_folder.h"

namespace quarn::ops {
namespace {

namespace fs = std::filesystem;

// The pid is a made-up constant, so a test can tell that it was read back from the file and not
// taken from the running process.
JournalEntry entry_of(const std::string& id) {
  return {id,
          "ModuleManager.commit {\"file_name\":\"a.fmp12\"}",
          {{"log_id", "L-1"}, {"user_id", 7}},
          4242};
}

class Journal : public ::testing::Test {
 protected:
  // The ids end_orphans handed to `end`, and the failures it reported.
  std::vector<std::string> search(const std::function<void(const JournalEntry&)>& also = {}) {
    std::vector<std::string> ended;
    journal_.end_orphans(
        [&](const JournalEntry& entry) {
          if (also) also(entry);
          ended.push_back(entry.operation_id);
        },
        [&](const std::string& failure) { failures_.push_back(failure); });
    return ended;
  }
  fs::path entry_file(const std::string& id) const { return journal_.folder() / (id + ".json"); }

  testing::TempFolder folder_;
  OperationJournal journal_{folder_.path() / "operations"};
  std::vector<std::string> failures_;
};

TEST_F(Journal, AnEntryHeldByItsOperationIsLeftAloneUntilItsHolderLetsGo) {
  {
    JournalRecord held = journal_.record(entry_of("op-1"));
    // The folder is open to its owner alone (0700) and the entry may only be read and written by
    // its owner (0600). The mask drops bits beyond the permission bits before comparing.
    EXPECT_EQ(fs::status(journal_.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(entry_file("op-1")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(search().empty()) << "its operation still runs";
    EXPECT_TRUE(fs::exists(entry_file("op-1")));
  }  // dropped without remove: its process is gone without an END line

  // The same entry is now unheld, so this search ends it. The fields are compared with a fresh
  // entry_of() to show that they survive the way through the file.
  JournalEntry seen;
  EXPECT_EQ(search([&](const JournalEntry& entry) { seen = entry; }),
            std::vector<std::string>{"op-1"});
  EXPECT_EQ(seen.description, entry_of("op-1").description);
  EXPECT_EQ(seen.log_refs, entry_of("op-1").log_refs);
  EXPECT_EQ(seen.pid, 4242);
  EXPECT_FALSE(fs::exists(entry_file("op-1")));
  EXPECT_TRUE(search().empty()) << "an orphan is ended once";
  EXPECT_TRUE(failures_.empty());
}

TEST_F(Journal, AnOperationThatEndedLeavesNothingBehind) {
  JournalRecord record = journal_.record(entry_of("op-2"));
  record.remove();
  EXPECT_TRUE(fs::is_empty(journal_.folder()));
  EXPECT_TRUE(search().empty());
}

TEST_F(Journal, TheEntryOfAProcessThatDiedIsEndedByAnother) {
  // A second process is needed to show that the hold ends with its process and not merely with a
  // destructor.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      JournalRecord record = journal_.record(entry_of("op-3"));
      // _Exit runs no destructors, so neither remove() nor the record's own release happens; the
      // entry's file stays. It also keeps the child from going on with the parent's remaining
      // tests.
      std::_Exit(0);  // dies holding the record, as a killed worker does
    } catch (...) {
      std::_Exit(1);
    }
  }
  int status = 0;
  // Waiting first makes sure the child is gone before the search. Exit code 0 shows that the entry
  // was written, since a throwing record() gives 1.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(search(), std::vector<std::string>{"op-3"});
}

TEST_F(Journal, AnOrphanBeingEndedIsNotEndedBySecondSearch) {
  { JournalRecord dropped = journal_.record(entry_of("op-4")); }
  // Starts non-empty, so the last check can pass only if the inner search ran and returned
  // nothing.
  std::vector<std::string> ended_meanwhile = {"not searched"};
  // The inner search runs while the outer one is still inside its callback for op-4, which is when
  // the entry must count as taken.
  EXPECT_EQ(search([&](const JournalEntry&) { ended_meanwhile = search(); }),
            std::vector<std::string>{"op-4"});
  EXPECT_TRUE(ended_meanwhile.empty());
}

TEST_F(Journal, AnOrphanWhoseEndFailsStaysForTheNextSearch) {
  { JournalRecord dropped = journal_.record(entry_of("op-5")); }
  EXPECT_TRUE(search([](const JournalEntry&) { throw Error("Engine unreachable"); }).empty());
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0], "Cannot end the interrupted operation of " + entry_file("op-5").string() +
                              ": Engine unreachable");
  // The second search has no throwing callback, so the entry that was kept is now ended.
  EXPECT_EQ(search(), std::vector<std::string>{"op-5"});
}

TEST_F(Journal, UnreadableEntriesAreRemovedAndReportedOthersIgnored) {
  // One entry is broken JSON, one lacks its id, and two hold a field of the wrong type: log_refs
  // as text and pid as text.
  const std::pair<const char*, const char*> unreadable[] = {
      {"not-json.json", "{"},
      {"no-id.json", R"({"description":"d","log_refs":{},"pid":1})"},
      {"refs-text.json", R"({"operation_id":"x","description":"d","log_refs":"L","pid":1})"},
      {"pid-text.json", R"({"operation_id":"x","description":"d","log_refs":{},"pid":"1"})"},
  };
  for (const auto& [name, content] : unreadable)
    folder_.write(fs::path("operations") / name, content);
  // None of these names counts as an entry: a hidden temporary name, another extension, and an
  // extension with no id before it. Their content is broken JSON too, so reading one would show up
  // as an extra failure.
  const char* ignored[] = {".op-6.json.1234.tmp", "notes.txt", ".json"};
  for (const char* name : ignored) folder_.write(fs::path("operations") / name, "{");

  EXPECT_TRUE(search().empty());
  ASSERT_EQ(failures_.size(), std::size(unreadable));
  for (const auto& [name, content] : unreadable) {
    EXPECT_FALSE(fs::exists(journal_.folder() / name)) << name;
  }
  for (const auto& failure : failures_) {
    EXPECT_TRUE(failure.starts_with("Removed the unreadable operation journal entry ")) << failure;
  }
  for (const char* name : ignored) EXPECT_TRUE(fs::exists(journal_.folder() / name)) << name;
}

TEST_F(Journal, ALinkInTheJournalIsNeverFollowed) {
  const fs::path target = folder_.write("elsewhere.json", R"({"operation_id":"x"})");
  fs::create_directory(journal_.folder());
  // The link's name is that of a proper entry, so only its being a link sets it apart.
  fs::create_symlink(target, entry_file("op-7"));
  EXPECT_TRUE(search().empty());
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_TRUE(fs::exists(target)) << "what the link points to stays";
}

// A search before any operation was recorded is an ordinary case: it yields neither an id nor a
// failure.
TEST_F(Journal, NoFolderMeansNothingToEnd) {
  EXPECT_TRUE(search().empty());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(Journal, AnIdThatIsNotAPlainNameIsRefused) {
  // With ".json" appended, "../op" would lead out of the operations folder to op.json beside it,
  // which is the path checked next.
  EXPECT_THROW(journal_.record(entry_of("../op")), Error);
  EXPECT_FALSE(fs::exists(folder_.path() / "op.json"));
}

}  // namespace
}  // namespace quarn::ops
