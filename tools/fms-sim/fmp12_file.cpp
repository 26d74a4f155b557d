/*
 * Keeps a simulated database file as one JSON document and answers questions about it. new_fmp12
 * builds a document from a seed, write_fmp12 puts it on disk and read_fmp12 brings it back after
 * checking its format mark. The other functions work on a document already in memory and leave it
 * unchanged, so a caller that alters one has to write it again. Passwords and the encryption key
 * are hashed when the document is built, and later checks compare hashes.
 */
#include "fmp12_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "core/atomic_file.h"
#include "core/error_text.h"
#include "core/errors.h"
#include "core/unique_fd.h"

namespace quarn::sim {
namespace {

// This order is the order of the list that enabled_privileges returns. A privilege missing here
// does not appear in that list, though account_has_privilege still finds it.
constexpr std::array<const char*, 7> kPrivilegeOrder = {
    "fmapp", "fmwebdirect", "fmxdbc", "fmrest", "fmodata", "fmxml", "fmphp"};

// Both names are taken by value, so lowering them leaves the caller's text as it was.
bool same_name(std::string a, std::string b) {
  std::transform(a.begin(), a.end(), a.begin(), ::tolower);
  std::transform(b.begin(), b.end(), b.begin(), ::tolower);
  return a == b;
}

// Returns a pointer into `document`, usable only while the document lives unchanged, or null when
// no account has the name. If two names differ only in case, the first entry wins.
const Json* find_account(const Json& document, const std::string& account) {
  if (!document.contains("accounts") || !document["accounts"].is_array()) return nullptr;
  for (const Json& entry : document["accounts"]) {
    if (same_name(entry.value("account", ""), account)) return &entry;
  }
  return nullptr;
}

// Fills in what the seed leaves out: an account with no privileges listed gets three of them, and
// one with no password gets the hash of empty text.
Json seeded_account(const Json& seed) {
  Json privileges = seed.value("privileges", Json{"fmapp", "fmrest", "fmodata"});
  return {{"account", seed.value("account", "")},
          {"password_sha256", sha256_hex(seed.value("password", ""))},
          {"privilege_set", seed.value("privilege_set", "[Full Access]")},
          {"privileges", privileges}};
}

// Appends to `out` in catalogue order. A folder adds its scripts but not itself, and an entry
// named "-" is a separator and is left out.
void collect_scripts(const Json& catalogue, std::vector<Json>& out) {
  for (const Json& entry : catalogue) {
    if (entry.value("isFolder", false)) {
      collect_scripts(entry.value("folderScriptNames", Json::array()), out);
    } else if (entry.value("name", "") != "-") {
      out.push_back(entry);
    }
  }
}

// Rewrites an existing file through its own inode, so that its owner and mode stay.
void write_in_place(const std::filesystem::path& path, std::string_view content) {
  // O_NOFOLLOW makes the open fail on a symbolic link, in keeping with the lstat test in
  // write_fmp12. There is no O_CREAT, so the file has to exist.
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!file.is_open()) throw Error("Cannot write " + path.string() + ": " + error_text(errno));
  // One write may take only part of the text, so the loop goes on from the bytes already written;
  // a call interrupted by a signal is repeated.
  for (size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Cannot write " + path.string() + ": " + error_text(errno));
    written += static_cast<size_t>(n);
  }
  if (::fsync(file.get()) != 0)
    throw Error("Cannot sync " + path.string() + ": " + error_text(errno));
}

}  // namespace

Json read_fmp12(const std::filesystem::path& path) {
  // With an error_code the test does not throw, so a missing path ends in the same Error as a
  // folder does.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    throw Error("Not a FileMaker file: " + path.string());
  }
  // The document is read up to its end only: what follows it (white space that stands for
  // a large file's data) is never read, so a file of any size is read in the same time.
  std::ifstream in(path, std::ios::binary);
  Json document;
  // The first `false` makes the builder report a syntax error through the parse result instead of
  // an exception; the last one below lets the parse stop after the first JSON value.
  nlohmann::detail::json_sax_dom_parser<Json> builder(document, false);
  const bool parsed = in && Json::sax_parse(in, &builder, Json::input_format_t::json, false);
  // The object test has to come before value(), which throws on any other JSON type.
  if (!parsed || !document.is_object() || document.value("format", "") != kFmp12Format) {
    throw Error("Not a FileMaker file: " + path.string());
  }
  return document;
}

void write_fmp12(const std::filesystem::path& path, const Json& document) {
  const std::string text = document.dump(2) + "\n";
  // A server changes its hosted files where they are: a file that another account owns
  // (the hosting account, given to it by the handler's ownership step) keeps its owner.
  struct stat info {};
  // Only a regular file of another user is rewritten in place. A new path, the caller's own file
  // or a symbolic link goes to replace_file_whole.
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid != ::geteuid()) {
    write_in_place(path, text);
    return;
  }
  replace_file_whole(path, text, kWorldFileMode);
}

Json new_fmp12(const Json& seed) {
  Json accounts = Json::array();
  for (const Json& account : seed.value("accounts", Json::array())) {
    accounts.push_back(seeded_account(account));
  }
  // Null means not encrypted: is_encrypted asks for an object here, and an empty ear_key leaves it
  // null.
  Json encryption = nullptr;
  if (seed.contains("ear_key") && seed["ear_key"].is_string() &&
      !seed["ear_key"].get<std::string>().empty()) {
    encryption = {{"key_sha256", sha256_hex(seed["ear_key"].get<std::string>())}};
  }
  Json tables = seed.value("tables", Json{{{"name", "Main"}, {"fields", {"id", "Name"}}}});
  Json records = seed.value("records", Json::object());
  for (const Json& table : tables) {
    const std::string name = table.value("name", "");
    // A table without a count gets 10 records. With tables A and B and a seed count of 3 for A,
    // the result is A 3 and B 10.
    if (!records.contains(name)) records[name] = 10;
  }
  return {{"format", kFmp12Format},
          {"clone", false},
          {"opened", false},
          {"encryption", encryption},
          {"accounts", accounts},
          {"design",
           {{"version", seed.value("design_version", 1)},
            {"tables", tables},
            {"layouts", seed.value("layouts", Json{"Main"})},
            {"value_lists", seed.value("value_lists", Json::array())},
            {"scripts", seed.value("scripts", Json::array())}}},
          {"records", records}};
}

bool is_encrypted(const Json& document) {
  return document.contains("encryption") && document["encryption"].is_object();
}

// False for any key when the document is not encrypted, so callers test is_encrypted first if such
// a file needs no key.
bool key_matches(const Json& document, const std::string& key) {
  return is_encrypted(document) &&
         document["encryption"].value("key_sha256", "") == sha256_hex(key);
}

bool account_matches(const Json& document, const std::string& account,
                     const std::string& password) {
  const Json* entry = find_account(document, account);
  return entry && entry->value("password_sha256", "") == sha256_hex(password);
}

// The account name compares without case, the privilege exactly. An unknown account has no
// privileges.
bool account_has_privilege(const Json& document, const std::string& account,
                           const std::string& privilege) {
  const Json* entry = find_account(document, account);
  if (!entry) return false;
  for (const Json& p : entry->value("privileges", Json::array())) {
    if (p.is_string() && p.get<std::string>() == privilege) return true;
  }
  return false;
}

std::vector<std::string> enabled_privileges(const Json& document) {
  std::vector<std::string> enabled;
  // Going through the privileges outside and the accounts inside gives the fixed order, and the
  // break lists each once. Accounts with {fmrest} and {fmrest, fmapp} give fmapp, fmrest.
  for (const std::string privilege : kPrivilegeOrder) {
    for (const Json& account : document.value("accounts", Json::array())) {
      if (account_has_privilege(document, account.value("account", ""), privilege)) {
        enabled.push_back(privilege);
        break;
      }
    }
  }
  return enabled;
}

// Accounts, encryption and design stay as they are; each table keeps its name in `records` with a
// count of 0.
Json clone_of(const Json& document) {
  Json clone = document;
  clone["clone"] = true;
  clone["opened"] = false;
  for (auto& [table, count] : clone["records"].items()) count = 0;
  return clone;
}

std::vector<Json> all_scripts(const Json& catalogue) {
  std::vector<Json> scripts;
  collect_scripts(catalogue, scripts);
  return scripts;
}

// Unlike all_scripts, this keeps folders nested and separators in place, and drops every other key
// of an entry, such as a script's result.
Json catalogue_for_api(const Json& catalogue) {
  Json out = Json::array();
  for (const Json& entry : catalogue) {
    if (entry.value("isFolder", false)) {
      out.push_back({{"name", entry.value("name", "")},
                     {"isFolder", true},
                     {"folderScriptNames",
                      catalogue_for_api(entry.value("folderScriptNames", Json::array()))}});
    } else {
      out.push_back({{"name", entry.value("name", "")}, {"isFolder", false}});
    }
  }
  return out;
}

}  // namespace quarn::sim
