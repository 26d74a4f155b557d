/*
 * Takes a snapshot of a hosted file's design: clones the file into a temporary folder, exports the
 * clone as XML and explodes that into the module's git folder. populate_git_folder_for_file drives
 * these steps in order, each one needing the files the step before it left. The external tools run
 * through run_tool, which throws on a bad exit status; the steps then check that the expected
 * result exists, since a zero status alone does not prove it. Cloning and making temporary folders
 * are functions handed in from outside.
 */
#include "snapshots/xml_snapshot.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "fms/privileged_files.h"
#include "snapshots/git_folder.h"

namespace quarn::snapshots {
namespace {

// A module's git folder is named by its file name with every ".fmp12" taken out.
std::string without_every_fmp12(std::string name) {
  // The search goes on from the cut: "a.fmp12b.fmp12" becomes "ab.fmp12", then "ab".
  for (size_t at = name.find(kFmp12Extension); at != std::string::npos;
       at = name.find(kFmp12Extension, at)) {
    name.erase(at, kFmp12Extension.size());
  }
  return name;
}

// Fails with `failure`, which the user also sees in the activity log.
[[noreturn]] void fail_reported(ActivityLog& engine, const std::string& failure) {
  engine.log("ERROR", failure);
  throw Error(failure);
}

}  // namespace

SnapshotSettings snapshot_settings_for(const Settings& settings) {
  return {settings.commits_folder(), settings.fmdevelopertool_path, settings.rust_exploder_path};
}

std::filesystem::path diff_template_for(const Settings& settings) {
  return settings.os.join(settings.os.quarn_home, {"handler", "html_templates", "diff.html"});
}

// The returned function holds a reference to `backups`, which must outlive it. The file name also
// serves as the clone's name, and populate_git_folder_for_file looks for the clone under exactly
// that name.
CloneInto clone_with(fms::Backups& backups) {
  return [&backups](const fms::AdminCredentials& credentials, const std::string& file_name,
                    const std::filesystem::path& folder, ActivityLog& engine,
                    const std::optional<std::string>& ear_key) {
    // A clone of a hosted file never reads the source folder: it is only for closed copies.
    backups.backup_fmp12(credentials, "", file_name, folder, file_name, engine, true, ear_key);
  };
}

XmlSnapshots::XmlSnapshots(process::CommandRunner& runner, SnapshotSettings settings,
                           CloneInto clone, TempFolderMaker make_temp_folder)
    : runner_(runner),
      settings_(std::move(settings)),
      clone_(std::move(clone)),
      make_temp_folder_(std::move(make_temp_folder)) {}

std::filesystem::path XmlSnapshots::git_folder_for(const std::string& file_name) const {
  const std::string folder_name = without_every_fmp12(file_name);
  // Both names are checked because taking the extension out can make a different kind of name:
  // "..fmp12." turns into "..", which would lead out of the commits folder.
  if (!is_plain_name(file_name) || !is_plain_name(folder_name))
    throw Error("Invalid file name: " + file_name);
  return settings_.commits_folder / folder_name;
}

void XmlSnapshots::populate_git_folder_for_file(const fms::AdminCredentials& credentials,
                                                const std::string& file_name, ActivityLog& engine,
                                                const std::optional<std::string>& ear_key) {
  // The name is checked here, before any folder is made or any tool is run with it.
  const std::filesystem::path git_folder = git_folder_for(file_name);
  std::filesystem::create_directories(git_folder);
  // A snapshot that failed before its first commit left a folder that is not yet a
  // history; it is made one now, or every later snapshot would fail the same way.
  const bool first_snapshot = !has_first_commit(runner_, git_folder);
  if (first_snapshot) init_git_folder(runner_, git_folder);

  const fms::TemporaryFolderRemoval temporary(make_temp_folder_());
  clone_(credentials, file_name, temporary.path(), engine, ear_key);
  const std::filesystem::path clone = temporary.path() / file_name;
  std::error_code error;
  // With the error code, a failed lookup gives false instead of throwing, so it ends in the same
  // message as a missing clone.
  if (!std::filesystem::is_regular_file(clone, error)) throw Error("Error cloning " + file_name);
  extract_xml_from_fmp12(credentials, clone, temporary.path() / (file_name + ".xml"), engine,
                         ear_key);
  // The exploder is given the temporary folder, where the export lies beside the clone, not the
  // path of the XML file itself.
  rust_exploder_xml(temporary.path(), git_folder, engine);
  // Only the first snapshot is committed here. Later ones stay as uncommitted changes in the
  // folder, which is what the change summary and the diff page compare with the last commit;
  // committing them here would leave both empty.
  if (first_snapshot) commit_in_git_folder(runner_, git_folder, "Initial commit");
}

void XmlSnapshots::extract_xml_from_fmp12(const fms::AdminCredentials& credentials,
                                          const std::filesystem::path& fmp12_path,
                                          const std::filesystem::path& output_path,
                                          ActivityLog& engine,
                                          const std::optional<std::string>& ear_key) {
  process::Command command{
      settings_.developer_tool_path, "--saveAsXML", fmp12_path.string(),  credentials.username,
      credentials.password,          "-t",          output_path.string(), "-f"};
  // The key's option is added only when a key was given; the words before it are the same either
  // way.
  if (ear_key) command.insert(command.end(), {"-e", *ear_key});
  run_tool(command);
  std::error_code error;
  if (!std::filesystem::is_regular_file(output_path, error))
    fail_reported(engine, "Error extracting XML from " + fmp12_path.string());
}

void XmlSnapshots::rust_exploder_xml(const std::filesystem::path& xml_file_path,
                                     const std::filesystem::path& output_dir, ActivityLog& engine) {
  // The exploder's path is optional in the settings, so it must be tested before it is
  // dereferenced for the command.
  if (!settings_.exploder_path) throw Error("No exploder is installed on this host");
  run_tool({*settings_.exploder_path, xml_file_path.string(), output_dir.string()});
  std::error_code error;
  if (!std::filesystem::is_directory(output_dir, error))
    fail_reported(engine, "Error exploding XML from " + xml_file_path.string());
}

// Unlike run_git, which sets no time limit, these tools run under kToolTimeLimit. The tool's own
// output becomes the error text.
void XmlSnapshots::run_tool(const process::Command& command) {
  const process::CommandResult result = runner_.run_command(
      command, process::RunOptions{.timeout = kToolTimeLimit, .cwd = std::nullopt});
  if (result.exit_status != 0) throw Error(result.output);
}

}  // namespace quarn::snapshots
