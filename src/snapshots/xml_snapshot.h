// XML snapshots of a module's design: a clone of the hosted file is exported as XML by
// FileMaker's developer tool, and the exploder turns the export into many small text files
// in the module's git folder (<QUARN_HOME>/commits/<file name without ".fmp12">), where
// git records and compares them (git_folder.h, change_summary.h).
//
// The clone and its export live in a private temporary folder that is removed when the
// snapshot ends, whether it succeeded or not. Holds references to what it is given, which
// must outlive it. Two snapshots of the same module must not run at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/activity_log.h"
#include "core/settings.h"
#include "fms/backup.h"
#include "fms/fmsadmin.h"
#include "process/command_runner.h"

namespace quarn::snapshots {

// How long the developer tool's export and the exploder may each run.
inline constexpr std::chrono::seconds kToolTimeLimit{600};

struct SnapshotSettings {
  std::filesystem::path commits_folder;      // holds the git folders
  std::string developer_tool_path;           // FMDEVELOPERTOOL_PATH
  std::optional<std::string> exploder_path;  // RUST_EXPLODER_PATH; none on Windows
};

// The snapshot settings of the service's settings.
SnapshotSettings snapshot_settings_for(const Settings& settings);

// <QUARN_HOME>/handler/html_templates/diff.html: the diff page's template.
std::filesystem::path diff_template_for(const Settings& settings);

// Leaves a clone of the hosted file `file_name` under the same name in `folder`.
using CloneInto =
    std::function<void(const fms::AdminCredentials& credentials, const std::string& file_name,
                       const std::filesystem::path& folder, ActivityLog& engine,
                       const std::optional<std::string>& ear_key)>;

// Clones with `backups` (backup_fmp12 with clone), which must outlive the result.
CloneInto clone_with(fms::Backups& backups);

class XmlSnapshots {
 public:
  using TempFolderMaker = std::function<std::filesystem::path()>;

  XmlSnapshots(process::CommandRunner& runner, SnapshotSettings settings, CloneInto clone,
               TempFolderMaker make_temp_folder = fms::make_temp_dir);

  // `populate_git_folder_for_file`: the module's design as of now into its git folder. A
  // folder without a repository or without its first commit (a first snapshot, or one
  // that failed half-way) is initialised and given the first commit, "Initial commit";
  // later snapshots change the folder's files and record nothing. `credentials` serve for
  // the clone (FileMaker Server's administrator) and for the export (an account of the
  // file). Throws quarn::Error: "Invalid file name: {file_name}" for a name that is not
  // plain, "Error cloning {file_name}", and every failure of the steps unchanged.
  void populate_git_folder_for_file(const fms::AdminCredentials& credentials,
                                    const std::string& file_name, ActivityLog& engine,
                                    const std::optional<std::string>& ear_key = std::nullopt);

  // `extract_xml_from_fmp12`: the developer tool's XML export of the local file
  // `fmp12_path` into `output_path`. Throws quarn::Error with the tool's output when it
  // fails, and "Error extracting XML from {fmp12_path}" (also written to `engine`) when it
  // wrote no file.
  void extract_xml_from_fmp12(const fms::AdminCredentials& credentials,
                              const std::filesystem::path& fmp12_path,
                              const std::filesystem::path& output_path, ActivityLog& engine,
                              const std::optional<std::string>& ear_key = std::nullopt);

  // `rust_exploder_xml`: the exploder's run from `xml_file_path` (an export, or a folder of
  // them) into `output_dir`. Throws quarn::Error with its output when it fails, and "Error
  // exploding XML from {xml_file_path}" (also written to `engine`) when it left no folder.
  void rust_exploder_xml(const std::filesystem::path& xml_file_path,
                         const std::filesystem::path& output_dir, ActivityLog& engine);

  // The git folder of a hosted file: Invoices.fmp12 has <commits>/Invoices. Throws
  // quarn::Error "Invalid file name: {file_name}" unless the name and the folder's name
  // are plain names.
  std::filesystem::path git_folder_for(const std::string& file_name) const;

 private:
  // Runs a tool within kToolTimeLimit; anything but exit status 0 fails with its output.
  void run_tool(const process::Command& command);

  process::CommandRunner& runner_;
  SnapshotSettings settings_;
  CloneInto clone_;
  TempFolderMaker make_temp_folder_;
};

}  // namespace quarn::snapshots
