// The journal of accepted development operations, so that none vanishes silently: one
// small file per operation, written when the operation is queued and removed after its END
// line. An operation lives only in its worker process's memory; when that process dies or
// the service stops while the operation waits or runs, its entry stays behind.
//
// The process running an operation holds a lock on its entry from before the entry
// appears under its name until after it is removed, and a lock is let go when its process
// dies. So an entry that is still there with its lock free belongs to an operation that no
// process runs any longer, and nobody else will ever end it: end_orphans finds those.
// Several processes may search at once; each orphan is ended by one of them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/file_lock.h"

namespace quarn::ops {

// What it takes to end an operation in its activity log without its process.
struct JournalEntry {
  std::string operation_id;
  std::string description;          // the {func} of its BEGIN and END lines
  nlohmann::ordered_json log_refs;  // whose activity log it writes to
  pid_t pid = 0;                    // the worker process that accepted it, for people reading
};

// An entry held by the process running its operation. Dropped without remove, the entry
// stays for end_orphans (its operation never wrote its END line).
class JournalRecord {
 public:
  JournalRecord(FileLock lock, std::filesystem::path entry_file)
      : lock_(std::move(lock)), entry_file_(std::move(entry_file)) {}

  // The operation wrote its END line: the entry goes, then the lock. Never throws.
  void remove() noexcept;

 private:
  std::optional<FileLock> lock_;
  std::filesystem::path entry_file_;
};

class OperationJournal {
 public:
  // The journal in `folder`, which is made (0700) when the first entry is written.
  explicit OperationJournal(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Writes `entry` whole as "{operation_id}.json" (0600), locked before it appears under
  // that name. Throws quarn::Error naming the file and the reason when it cannot.
  JournalRecord record(const JournalEntry& entry) const;

  // Calls `end` with each entry whose operation no process runs any longer, holding the
  // entry's lock meanwhile, and removes the entry once `end` returns. When `end` throws,
  // the entry stays for a later search. An entry that cannot be read is removed. Each
  // failure goes to `report` as one text; this never throws.
  void end_orphans(const std::function<void(const JournalEntry&)>& end,
                   const std::function<void(const std::string&)>& report) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void end_orphan(const std::filesystem::path& entry_file,
                  const std::function<void(const JournalEntry&)>& end,
                  const std::function<void(const std::string&)>& report) const;

  std::filesystem::path folder_;
};

}  // namespace quarn::ops
