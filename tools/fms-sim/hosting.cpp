/*
 * Keeps the list of hosted files in step with the database folder and turns it into the status
 * table. sync_hosting has to run first, since find_hosted and status_row rely on the entries it
 * makes. A row joins the hosting entry with what the file's own document says, and its status
 * passes through read_status, where an injected fault can replace the stored one. The helpers at
 * the end format sizes and backup folder names.
 */
#include "hosting.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "core/errors.h"
#include "fmp12_file.h"
#include "sessions.h"

namespace quarn::sim {
namespace fs = std::filesystem;

namespace {

// The result always ends in a space, so columns never touch: pad("ID", 4) gives "ID" and three
// spaces, one more than the width.
std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size() + 1, ' ');
}

}  // namespace

// Files already listed keep their id, status and client count; new ones start closed with no
// clients. A file that has left the folder loses its entry, and gets a new id if it comes back.
void sync_hosting(State& state, const fs::path& databases) {
  Json& files = state["hosting"]["files"];
  std::set<std::string> present;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(databases, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || lower(entry.path().extension().string()) != ".fmp12") continue;
    present.insert(name);
    if (!files.contains(name)) {
      // The counter only goes up, so an id is not given out twice: with next_file_id at 4 the file
      // gets "4" and the counter becomes 5.
      const int id = state["server"].value("next_file_id", 1);
      state["server"]["next_file_id"] = id + 1;
      files[name] = {{"id", std::to_string(id)}, {"status", "Closed"}, {"clients", 0}};
    }
  }
  for (auto it = files.begin(); it != files.end();) {
    // erase returns the iterator after the removed entry, so the loop doesn't step on from an
    // invalid one.
    it = present.count(it.key()) ? std::next(it) : files.erase(it);
  }
}

std::optional<std::string> find_hosted(const State& state, const std::string& given) {
  const Json& files = state["hosting"]["files"];
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string& name = it.key();
    // Listed names end in ".fmp12" in some case, which is six characters. "Sales.fmp12" is found
    // as "sales", as "SALES.FMP12" or by its id.
    const std::string base = name.substr(0, name.size() - 6);
    if (lower(name) == lower(given) || lower(base) == lower(given) ||
        it.value().value("id", "") == given) {
      return name;
    }
  }
  return std::nullopt;
}

// Reading may change the state: an injected status with a count is used up by one on each call.
// With a count of 2 it is shown twice and then removed; without a count it stays. The text is
// copied first because erase destroys the entry it came from.
std::string read_status(State& state, const std::string& name) {
  Json& faults = state["faults"]["file_state"];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (lower((*it).value("file", "")) != lower(name)) continue;
    std::string injected = (*it).value("status", "");
    if ((*it).contains("count") && (*it)["count"].is_number()) {
      const int left = (*it)["count"].get<int>() - 1;
      if (left <= 0) {
        faults.erase(it);
      } else {
        (*it)["count"] = left;
      }
    }
    return injected;
  }
  return state["hosting"]["files"][name].value("status", "Closed");
}

// Throws when the file cannot be read as a document. `state` is not const because read_status may
// use up a fault.
StatusRow status_row(State& state, const fs::path& databases, const std::string& name) {
  const Json document = read_fmp12(databases / name);
  const Json& entry = state["hosting"]["files"][name];
  std::error_code error;
  const auto bytes = fs::file_size(databases / name, error);
  return {entry.value("id", ""),     name,
          entry.value("clients", 0), format_size(error ? 0 : bytes),
          read_status(state, name),  enabled_privileges(document),
          is_encrypted(document)};
}

std::string format_status_table(const std::vector<StatusRow>& rows) {
  // The starting widths are the lengths of the headings. The first loop widens them to the longest
  // value and keeps the joined privileges, which the second loop takes by the same index.
  size_t id_w = 2, file_w = 4, size_w = 4, status_w = 6, priv_w = 27;
  std::vector<std::string> privileges;
  for (const StatusRow& row : rows) {
    std::string joined;
    for (const std::string& p : row.privileges) joined += (joined.empty() ? "" : " ") + p;
    privileges.push_back(joined);
    id_w = std::max(id_w, row.id.size());
    file_w = std::max(file_w, row.file.size());
    size_w = std::max(size_w, row.size.size());
    status_w = std::max(status_w, row.status.size());
    priv_w = std::max(priv_w, joined.size());
  }
  std::string table = pad("ID", id_w) + pad("File", file_w) + "Clients " + pad("Size", size_w) +
                      pad("Status", status_w) + pad("Enabled Extended Privileges", priv_w) +
                      "Encrypted\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const StatusRow& row = rows[i];
    table += pad(row.id, id_w) + pad(row.file, file_w) + pad(std::to_string(row.clients), 7) +
             pad(row.size, size_w) + pad(row.status, status_w) + pad(privileges[i], priv_w) +
             (row.encrypted ? "Yes" : "No") + "\n";
  }
  return table;
}

std::string format_size(std::uintmax_t bytes) {
  char text[32];
  // Kilobytes are rounded up, so 1 byte shows as 1K and 1025 bytes as 2K. Larger sizes are rounded
  // to one decimal: 1572864 bytes show as 1.5M.
  if (bytes < std::uintmax_t{1024} * 1024) {
    std::snprintf(text, sizeof text, "%lluK",
                  static_cast<unsigned long long>((bytes + 1023) / 1024));
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(bytes) / (1024.0 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.1fG", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  }
  return text;
}

std::string backup_folder_name(long long epoch) {
  const std::time_t time = static_cast<std::time_t>(epoch);
  std::tm local{};
  ::localtime_r(&time, &local);
  char text[64];
  // Zero-padded fields from year to second make the names sort by local time, which keep_newest
  // relies on. Callers also cut off the seven characters of "Backup_", so the prefix has to keep
  // that length.
  std::strftime(text, sizeof text, "Backup_%Y-%m-%d_%H%M%S", &local);
  return text;
}

}  // namespace quarn::sim
