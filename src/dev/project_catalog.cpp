/*
 * Reads, changes and rewrites the project catalog, and orders those changes between threads and
 * processes. A change takes a CatalogLock, loads the content with load_catalog_holding_lock, edits
 * that copy in memory and hands it to write_catalog. The edit functions touch only the JSON they
 * are given, so nothing reaches the file until the write.
 */
#include "dev/project_catalog.h"

#include <string_view>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/info_file.h"

namespace quarn::dev {
namespace {

using Json = nlohmann::ordered_json;

constexpr mode_t kCatalogMode = 0644;
// The empty list matters: append_catalog_project refuses a catalog without one.
constexpr std::string_view kNewCatalog = R"({"projects": []})";
constexpr int kIndent = 4;

// One lock for every catalog change of this process.
std::mutex& in_process_catalog_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool is_entry_of(const Json& entry, const Json& project_id) {
  if (!entry.is_object()) return false;
  const auto id = entry.find("id");
  return id != entry.end() && *id == project_id;  // "1" never equals 1
}

// The catalog's list of projects, or nothing when it has none.
const Json* projects_list(const Json& catalog) {
  if (!catalog.is_object()) return nullptr;
  const auto list = catalog.find("projects");
  // The pointer refers into `catalog` and is valid only while that object lives and its list stays
  // in place.
  return list != catalog.end() && list->is_array() ? &*list : nullptr;
}

}  // namespace

std::filesystem::path project_catalog_path(const OsSettings& os) {
  return os.join(os.filemaker_home, {"Data", "Documents", "Quarn", "projects.json"});
}

std::filesystem::path catalog_lock_file(const std::filesystem::path& catalog) {
  std::filesystem::path lock = catalog;
  lock += ".lock";
  return lock;
}

// The mutex is taken before the file lock on both the quick and the waiting path, so threads of
// one process queue at the mutex and only its owner competes for the file. When another process
// holds the file, on_wait runs with the mutex already owned. A thread must not construct a second
// lock while holding one, because std::mutex cannot be locked twice by its owner.
CatalogLock::CatalogLock(const std::filesystem::path& catalog, const std::function<void()>& on_wait)
    : in_process_(in_process_catalog_mutex(), std::try_to_lock) {
  const std::filesystem::path lock_file = catalog_lock_file(catalog);
  if (in_process_.owns_lock()) across_processes_ = FileLock::try_lock(lock_file, kCatalogMode);
  if (across_processes_) return;
  on_wait();
  if (!in_process_.owns_lock()) in_process_.lock();
  across_processes_.emplace(lock_file, kCatalogMode);
}

Json load_catalog(const std::filesystem::path& catalog) {
  std::error_code ignored;
  if (std::filesystem::exists(catalog, ignored)) return read_info_file(catalog);
  // Another process may create the catalog while this one waits here, so the function called next
  // looks for the file again before writing a new one.
  const FileLock creating(catalog_lock_file(catalog), kCatalogMode);
  return load_catalog_holding_lock(catalog);
}

Json load_catalog_holding_lock(const std::filesystem::path& catalog) {
  std::error_code ignored;
  if (!std::filesystem::exists(catalog, ignored)) {
    replace_file_whole(catalog, kNewCatalog, kCatalogMode);
  }
  return read_info_file(catalog);
}

void write_catalog(const std::filesystem::path& catalog, const Json& content) {
  std::string text;
  try {
    // The text is complete before the file is touched, so content that cannot be dumped, such as
    // invalid UTF-8, leaves the old catalog in place.
    text = content.dump(kIndent, ' ', true);
  } catch (const nlohmann::json::exception& e) {
    throw Error("Cannot write the project catalog: " + std::string(e.what()));
  }
  replace_file_whole(catalog, text, kCatalogMode);
}

bool catalog_has_project(const Json& catalog, const Json& project_id) {
  const Json* list = projects_list(catalog);
  if (!list) return false;
  for (const Json& entry : *list) {
    if (is_entry_of(entry, project_id)) return true;
  }
  return false;
}

bool remove_catalog_project(Json& catalog, const Json& project_id) {
  // Checked first because operator[] would insert a null "projects" member into an object that has
  // none.
  if (!projects_list(catalog)) return false;
  Json& list = catalog["projects"];
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    if (is_entry_of(*entry, project_id)) {
      // Erasing invalidates the loop's iterator, so the function has to return at once; a later
      // entry with the same id stays.
      list.erase(entry);
      return true;
    }
  }
  return false;
}

void append_catalog_project(Json& catalog, Json entry) {
  if (!projects_list(catalog)) throw Error("The project catalog has no list of projects");
  catalog["projects"].push_back(std::move(entry));
}

}  // namespace quarn::dev
