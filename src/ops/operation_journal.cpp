#include "ops/operation_journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "core/error_text.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/incoming_file.h"
#include "core/info_file.h"
#include "core/json_reader.h"

namespace quarn::ops {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntrySuffix = ".json";
constexpr mode_t kEntryMode = 0600;

void make_folder(const fs::path& folder) {
  // EEXIST is the usual case after the first entry, and also covers two processes making the
  // folder at once.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error("Cannot make the operation journal " + folder.string() + ": " + error_text(errno));
  }
}

nlohmann::ordered_json to_document(const JournalEntry& entry) {
  return {{"operation_id", entry.operation_id},
          {"description", entry.description},
          {"log_refs", entry.log_refs},
          {"pid", entry.pid}};
}

JournalEntry from_document(const nlohmann::ordered_json& document) {
  const JsonReader reader(document);
  JournalEntry entry;
  entry.operation_id = reader.text({"operation_id"});
  entry.description = reader.text({"description"});
  entry.log_refs = reader.object({"log_refs"});
  // A JSON number, as written; a process id never arrives as a text.
  const nlohmann::ordered_json& pid = reader.member({"pid"});
  if (!pid.is_number_integer() || pid.get<int64_t>() < 0 ||
      pid.get<int64_t>() > std::numeric_limits<pid_t>::max()) {
    throw Error("pid must be a process id");
  }
  entry.pid = pid.get<pid_t>();
  return entry;
}

// An entry's file: "{id}.json", never a temporary file (their names start with ".").
bool is_entry_file(const fs::directory_entry& file) {
  const std::string name = file.path().filename().string();
  // "a.json" passes with 6 characters against the suffix's 5; ".a.json" fails on its leading dot.
  return name.size() > kEntrySuffix.size() && name.front() != '.' && name.ends_with(kEntrySuffix);
}

}  // namespace

void JournalRecord::remove() noexcept {
  std::error_code ignored;
  // Deleted while still locked: if the lock went first, a search could take the entry and end the
  // operation a second time.
  fs::remove(entry_file_, ignored);
  lock_.reset();
}

JournalRecord OperationJournal::record(const JournalEntry& entry) const {
  // The id becomes part of a path, so it is checked before anything is created.
  if (!is_plain_name(entry.operation_id)) {
    throw Error("Operation id '" + entry.operation_id + "' is not a plain name");
  }
  make_folder(folder_);
  const fs::path entry_file = folder_ / (entry.operation_id + std::string(kEntrySuffix));
  IncomingFile incoming(entry_file, kEntryMode);
  // Locked under its temporary name, so no search ever sees the entry unlocked.
  FileLock lock(incoming.temporary_path(), kEntryMode);
  incoming.write_all(to_document(entry).dump());
  incoming.commit();
  return JournalRecord(std::move(lock), entry_file);
}

void OperationJournal::end_orphans(const std::function<void(const JournalEntry&)>& end,
                                   const std::function<void(const std::string&)>& report) const {
  std::error_code error;
  fs::directory_iterator files(folder_, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) {
      report("Cannot read the operation journal " + folder_.string() + ": " + error.message());
    }
    return;
  }
  for (const auto& file : files) {
    if (is_entry_file(file)) end_orphan(file.path(), end, report);
  }
}

void OperationJournal::end_orphan(const fs::path& entry_file,
                                  const std::function<void(const JournalEntry&)>& end,
                                  const std::function<void(const std::string&)>& report) const {
  try {
    const std::optional<FileLock> lock = FileLock::try_lock_existing(entry_file);
    // Held: its operation still runs. Gone from its name: it ended, or another search
    // ended it, meanwhile.
    if (!lock || !lock->still_named(entry_file)) return;
    JournalEntry entry;
    try {
      entry = from_document(read_info_file(entry_file));
    } catch (const Error& e) {
      fs::remove(entry_file);
      report("Removed the unreadable operation journal entry " + entry_file.string() + ": " +
             e.what());
      return;
    }
    end(entry);
    fs::remove(entry_file);
  } catch (const Error& e) {
    report("Cannot end the interrupted operation of " + entry_file.string() + ": " + e.what());
  } catch (const fs::filesystem_error& e) {  // the entry could not be removed
    report("Cannot end the interrupted operation of " + entry_file.string() + ": " + e.what());
  }
}

}  // namespace quarn::ops
