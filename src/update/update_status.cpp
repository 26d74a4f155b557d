/*
 * Answers a status query purely from what lies in the update's folder. The id is checked first,
 * then the folder, then a log is chosen, and update.json is parsed and given the log text as a
 * member. Helpers report trouble by throwing, and get_update_status turns quarn::Error and
 * filesystem errors into 500 replies.
 */
#include "update/update_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>

#include "core/errors.h"
#include "core/utf8.h"
#include "update/bounded_file.h"
#include "update/colour_codes.h"
#include "update/update_folder.h"

namespace quarn::update {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

UpdateReply error_reply(int status, const std::string& text) { return {status, {{"error", text}}}; }

// 32 hexadecimal digits, alone or with the hyphens of the 8-4-4-4-12 grouping.
bool is_uuid_text(std::string_view id) {
  const bool grouped = id.size() == 36;
  if (!grouped && id.size() != 32) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_place = grouped && (i == 8 || i == 13 || i == 18 || i == 23);
    // The cast matters because std::isxdigit is undefined for negative char values.
    if (hyphen_place ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) {
      return false;
    }
  }
  return true;
}

// The first entry whose name ends in ".log", by name.
std::optional<fs::path> first_log_file(const fs::path& folder) {
  std::optional<fs::path> first;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".log")) continue;
    // Directory iteration has no set order, so comparing names keeps the choice repeatable. The
    // comparison is by character: "10.log" wins over "9.log".
    if (!first || name < first->filename().string()) first = entry.path();
  }
  return first;
}

// The log's last kMaxLogBytes without colour codes; empty when the entry is not a
// regular file (a folder, a link, a FIFO).
std::string log_text(const fs::path& log) {
  if (!fs::is_regular_file(fs::symlink_status(log))) return {};
  const UniqueFd fd = open_without_following(log);
  struct stat status {};
  // The path may name something else by the time it is opened, so the type is checked again on the
  // descriptor, which also supplies the size.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  // A log of 1.5 MiB is read from offset 0.5 MiB. That cut can split a multi-byte character, and
  // the JSON library by default throws when dumping invalid UTF-8.
  if (status.st_size > static_cast<off_t>(kMaxLogBytes)) {
    ::lseek(fd.get(), status.st_size - static_cast<off_t>(kMaxLogBytes), SEEK_SET);
  }
  return to_valid_utf8(without_colour_codes(read_up_to(fd.get(), kMaxLogBytes, log)));
}

Json status_object(const fs::path& file) {
  const UniqueFd fd = open_without_following(file);
  // The extra byte tells a file of exactly the limit, which passes, from a longer one.
  const std::string text = read_up_to(fd.get(), kMaxStatusFileBytes + 1, file);
  if (text.size() > kMaxStatusFileBytes) throw Error("update.json is too large");
  // With exceptions off, malformed text yields a discarded value, which also fails is_object().
  Json object = Json::parse(text, nullptr, false);
  if (!object.is_object()) throw Error("update.json is not a JSON object");
  return object;
}

UpdateReply read_status(const fs::path& folder) {
  const std::optional<fs::path> log = first_log_file(folder);
  if (!log) return error_reply(404, "No log files found for the given update ID");
  const fs::path status_file = folder / "update.json";
  if (!fs::is_regular_file(fs::symlink_status(status_file))) {
    return error_reply(500, "update.json file not found");
  }
  Json object = status_object(status_file);
  // Replaces any "log" member the file already had.
  object["log"] = log_text(*log);
  return {200, std::move(object)};
}

}  // namespace

UpdateReply get_update_status(const Settings& settings, const std::string& update_id) {
  // Must precede update_folder, since the id becomes a path component: no separator or dot gets
  // through.
  if (!is_uuid_text(update_id)) return error_reply(400, "Invalid update_id format");
  try {
    const fs::path folder = update_folder(settings, update_id);
    // symlink_status does not follow links, so a link to a folder also gets 404.
    if (!fs::is_directory(fs::symlink_status(folder))) {
      return error_reply(404, "Update ID not found");
    }
    return read_status(folder);
  } catch (const Error& e) {
    return error_reply(500, e.what());
  } catch (const fs::filesystem_error& e) {  // the folder or its files could not be read
    return error_reply(500, e.what());
  }
}

}  // namespace quarn::update
