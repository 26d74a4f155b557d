// The project catalog: the JSON file projects.json in FileMaker Server's Documents folder,
// {"projects": [entry, ...]}, whose entries the handler knows by their member `id` and
// otherwise keeps exactly as read.
//
// The four worker processes of the service and their pool threads all change the same
// file. A change holds a CatalogLock from reading to writing, and the file is always
// replaced whole, so a reader without the lock sees one complete catalog or the next.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/file_lock.h"
#include "core/settings.h"

namespace quarn::dev {

// Data/Documents/Quarn/projects.json under FileMaker Server's folder, on every system.
std::filesystem::path project_catalog_path(const OsSettings& os);

// The only change of the catalog from one thread at a time: a lock shared by every holder
// in this process, and an exclusive FileLock on "projects.json.lock" beside the catalog
// against the other processes. Released when the object goes.
class CatalogLock {
 public:
  // Waits without a time limit; calls `on_wait` once before waiting when another thread
  // or process holds the lock. Throws quarn::Error when the lock file cannot be opened, and
  // one that names the folder and setup-host when the catalog's folder is missing or not
  // writable (setup-host makes it; the handler never does).
  CatalogLock(const std::filesystem::path& catalog, const std::function<void()>& on_wait);

 private:
  std::unique_lock<std::mutex> in_process_;
  std::optional<FileLock> across_processes_;
};

// The lock file that orders changes of `catalog` across processes.
std::filesystem::path catalog_lock_file(const std::filesystem::path& catalog);

// The catalog as its file holds it. A missing file is first created as {"projects": []},
// under the lock file (which this takes: never call it while holding a CatalogLock), so
// that two processes never both create it.
// Throws quarn::Error when the folder is missing or the file cannot be read or parsed.
nlohmann::ordered_json load_catalog(const std::filesystem::path& catalog);

// The same for a caller that already holds a CatalogLock on `catalog`.
nlohmann::ordered_json load_catalog_holding_lock(const std::filesystem::path& catalog);

// Replaces the file whole with `content`: JSON indented by 4 spaces, every character
// outside ASCII as a \uXXXX escape. The new file keeps the owner, group and mode of the one
// it replaces (a new catalog is 0644); an owner or group the process cannot give becomes
// its own. The caller holds a CatalogLock. Throws quarn::Error.
void write_catalog(const std::filesystem::path& catalog, const nlohmann::ordered_json& content);

// Whether an entry of the catalog's `projects` list has an `id` equal to `project_id`
// (text equals only text, a number only a number). Entries without `id` never match.
bool catalog_has_project(const nlohmann::ordered_json& catalog,
                         const nlohmann::ordered_json& project_id);

// Removes the first entry whose `id` equals `project_id`; false when there is none.
bool remove_catalog_project(nlohmann::ordered_json& catalog,
                            const nlohmann::ordered_json& project_id);

// Appends `entry` to the `projects` list. Throws quarn::Error when the catalog has no such
// list.
void append_catalog_project(nlohmann::ordered_json& catalog, nlohmann::ordered_json entry);

}  // namespace quarn::dev
