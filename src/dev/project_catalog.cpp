#include "dev/project_catalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/atomic_file.h"
#include "core/error_text.h"
#include "core/errors.h"
#include "core/incoming_file.h"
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

// The catalog's folder is made by setup-host, never by the handler: a folder missing or
// closed to the service account is said with its fix before the lock file fails on it.
void require_catalog_folder(const std::filesystem::path& catalog) {
  const std::filesystem::path folder = catalog.parent_path();
  constexpr std::string_view kFix =
      "run setup-host as root (sudo <the handler's home>/packaging/setup-host), which makes it "
      "the service account's (docs/install.md)";
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) {
    throw Error("The project catalog's folder " + folder.string() +
                " is missing: " + std::string(kFix));
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw Error("The project catalog's folder " + folder.string() +
                " is not writable by the service account (" + error_text(errno) +
                "): " + std::string(kFix));
  }
}

// The catalog standing now, when there is one: its rewrite keeps its owner, group and mode.
std::optional<struct stat> catalog_status(const std::filesystem::path& catalog) {
  struct stat info {};
  if (::lstat(catalog.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info;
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

CatalogLock::CatalogLock(const std::filesystem::path& catalog, const std::function<void()>& on_wait)
    : in_process_(in_process_catalog_mutex(), std::try_to_lock) {
  require_catalog_folder(catalog);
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
  require_catalog_folder(catalog);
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
    text = content.dump(kIndent, ' ', true);
  } catch (const nlohmann::json::exception& e) {
    throw Error("Cannot write the project catalog: " + std::string(e.what()));
  }
  const std::optional<struct stat> now = catalog_status(catalog);
  if (!now) {
    replace_file_whole(catalog, text, kCatalogMode);
    return;
  }
  IncomingFile incoming(catalog, kCatalogMode);
  incoming.write_all(text);
  incoming.set_mode(now->st_mode & 07777);
  // The temporary file is this process's own, just made exclusively beside the catalog.
  // An owner the service account cannot give (a catalog an administrator wrote as root)
  // gives way to the account itself, the group kept where it can be: the change of the
  // projects is not refused for it.
  const char* temporary = incoming.temporary_path().c_str();
  if (::lchown(temporary, now->st_uid, now->st_gid) != 0) {
    ::lchown(temporary, static_cast<uid_t>(-1), now->st_gid);
  }
  incoming.commit();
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
