// quarn-file-helper VERB ARGS...: what the four privileged scripts in sudo_utils run as
// root. Verbs: rm PATH, mv SOURCE TARGET, cp SOURCE TARGET, own PATH. The allowed folders
// are fixed when the helper is built; no file the service account could change is read.
// Exit status 0 when done, 2 when refused, 1 when the work failed.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "privileged/file_helper.h"
#include "privileged/refusal.h"

namespace {

using quarn::privileged::Account;
using quarn::privileged::FileHelper;
using quarn::privileged::HostingOwner;
using quarn::privileged::OperationFailure;
using quarn::privileged::Refusal;
using quarn::privileged::Root;
using quarn::privileged::RootKind;

struct Verb {
  std::string_view name;
  std::string_view script;  // the name the service account calls it by, for messages
  size_t arguments;
};

constexpr std::array<Verb, 4> kVerbs = {{{"rm", "rm_with_sudo.sh", 1},
                                         {"mv", "mv_with_sudo.sh", 2},
                                         {"cp", "cp_with_sudo.sh", 2},
                                         {"own", "set_fmsadmin_ownership.sh", 1}}};

std::vector<Root> installed_roots() {
  const std::string home = QUARN_HELPER_HOME;
  const std::string data = QUARN_HELPER_FMS_DATA;
  std::vector<Root> roots;
  for (const std::string& folder : {data + "/Databases", data + "/Backups", home + "/commits",
                                    home + "/clones", home + "/migrations", home + "/updates"}) {
    roots.push_back({folder, folder, RootKind::kFixed});
  }
#if defined(__APPLE__)
  // /tmp is a link to /private/tmp there; the handler names its folders /tmp/...
  roots.push_back({"/tmp", "/private/tmp", RootKind::kCallerTemp});
  roots.push_back({"/private/tmp", "/private/tmp", RootKind::kCallerTemp});
#else
  roots.push_back({"/tmp", "/tmp", RootKind::kCallerTemp});
#endif
  return roots;
}

// sudo names the account that called it; run directly, the caller is the real user.
uid_t caller_uid() {
  const char* text = std::getenv("SUDO_UID");  // NOLINT(concurrency-mt-unsafe): one thread
  if (text == nullptr || *text == '\0') return ::getuid();
  char* end = nullptr;
  const unsigned long uid = std::strtoul(text, &end, 10);
  if (*end != '\0') throw Refusal("unreadable SUDO_UID");
  return static_cast<uid_t>(uid);
}

#if defined(__APPLE__)
using GroupListEntry = int;  // getgrouplist's type there
#else
using GroupListEntry = gid_t;
#endif

// The caller with every group its account is in (as its processes get them at sign-in)
// and the group sudo names; when root calls, the service account stands in for it, as
// the one whose roots these are.
std::vector<Account> guarded_accounts(uid_t caller) {
  // The helper runs one thread, so the libc lookups' shared buffers are safe here.
  const passwd* account = caller == 0
                              ? ::getpwnam(QUARN_HELPER_ACCOUNT)  // NOLINT(concurrency-mt-unsafe)
                              : ::getpwuid(caller);               // NOLINT(concurrency-mt-unsafe)
  if (account == nullptr) {
    if (caller == 0) return {};
    throw Refusal("the calling account (uid " + std::to_string(caller) + ") is unknown");
  }
  Account guarded{account->pw_uid, {account->pw_gid}};
  int count = 64;
  std::vector<GroupListEntry> groups(static_cast<size_t>(count));
  while (::getgrouplist(account->pw_name, static_cast<GroupListEntry>(account->pw_gid),
                        groups.data(), &count) < 0) {
    groups.resize(std::max(static_cast<size_t>(count), groups.size() + 1));
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(count));
  for (const GroupListEntry group : groups) guarded.groups.push_back(static_cast<gid_t>(group));
  const char* sudo_gid = std::getenv("SUDO_GID");  // NOLINT(concurrency-mt-unsafe): one thread
  if (caller != 0 && sudo_gid != nullptr && *sudo_gid != '\0') {
    char* end = nullptr;
    const unsigned long gid = std::strtoul(sudo_gid, &end, 10);
    if (*end != '\0') throw Refusal("unreadable SUDO_GID");
    guarded.groups.push_back(static_cast<gid_t>(gid));
  }
  return {guarded};
}

HostingOwner hosting_owner() {
  // The helper runs one thread, so the libc lookups' shared buffers are safe here.
  const passwd* account = ::getpwnam("fmserver");  // NOLINT(concurrency-mt-unsafe)
  const group* admins = ::getgrnam("fmsadmin");    // NOLINT(concurrency-mt-unsafe)
  if (account == nullptr || admins == nullptr)
    throw OperationFailure("no account fmserver or group fmsadmin");
  return {account->pw_uid, admins->gr_gid};
}

void run(const Verb& verb, const std::vector<std::string>& args) {
  const uid_t caller = caller_uid();
  FileHelper helper(installed_roots(), caller, guarded_accounts(caller));
  if (verb.name == "rm") helper.remove(args[0]);
  if (verb.name == "mv") helper.move(args[0], args[1]);
  if (verb.name == "cp") helper.copy(args[0], args[1]);
  if (verb.name == "own") helper.set_hosting_ownership(args[0], hosting_owner());
}

int fail(std::string_view who, const std::string& message, int status) {
  std::cerr << who << ": " << message << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const Verb* verb = nullptr;
  for (const Verb& known : kVerbs) {
    if (!words.empty() && words[0] == known.name) verb = &known;
  }
  const std::string_view who = verb != nullptr ? verb->script : "quarn-file-helper";
  if (verb == nullptr) {
    return fail(who, "refused: usage: quarn-file-helper rm|mv|cp|own PATH...",
                quarn::privileged::kExitRefused);
  }
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (args.size() != verb->arguments) {
    return fail(
        who,
        "refused: usage: " + std::string(who) + (verb->arguments == 2 ? " SOURCE TARGET" : " PATH"),
        quarn::privileged::kExitRefused);
  }
  try {
    run(*verb, args);
    return 0;
  } catch (const Refusal& e) {
    return fail(who, std::string("refused: ") + e.what(), quarn::privileged::kExitRefused);
  } catch (const std::exception& e) {
    return fail(who, std::string("failed: ") + e.what(), quarn::privileged::kExitFailed);
  }
}
