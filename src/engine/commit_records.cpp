/*
 * Turns a commit's fields and the ids of its module and branch into a ModuleCommit record and
 * posts it to the engine. Failure of the request is a returned text and success is nullopt, so a
 * caller has to test the result and cannot rely on an exception.
 */
#include "engine/commit_records.h"

#include "core/errors.h"
#include "data_api/envelope.h"
#include "engine/file_records.h"

namespace quarn::engine {

using data_api::Envelope;
using data_api::read_envelope;

namespace {

// Replaces null alone; an id such as 42 stays a number in the request.
nlohmann::ordered_json or_empty(const nlohmann::ordered_json& value) {
  return value.is_null() ? nlohmann::ordered_json("") : value;
}
std::string or_empty(const std::optional<std::string>& value) { return value.value_or(""); }

}  // namespace

nlohmann::ordered_json commit_field_data(const nlohmann::ordered_json& module_id,
                                         const nlohmann::ordered_json& branch_id,
                                         const CommitFields& commit) {
  // The JSON library reads this list as an object because every entry is a pair that starts with a
  // text; one entry of another shape would turn the whole into an array.
  return {
      {"ModuleCommit::FK_Module", or_empty(module_id)},
      {"ModuleCommit::FK_Branch", or_empty(branch_id)},
      {"ModuleCommit::Message", or_empty(commit.commit_message)},
      {"ModuleCommit::Type", or_empty(commit.commit_type)},
      {"ModuleCommit::Branch", or_empty(commit.commit_branch)},
      {"ModuleCommit::Hash", or_empty(commit.commit_hash)},
      {"ModuleCommit::HashShort", or_empty(commit.commit_hash_short)},
      {"ModuleCommit::Author", or_empty(commit.commit_author)},
      {"ModuleCommit::Tag", or_empty(commit.commit_tag)},
      {"ModuleCommit::BackupFilePath", or_empty(commit.commit_filepath)},
      {"ModuleCommit::Merges", or_empty(commit.merges)},
      {"ModuleCommit::MergeTag", or_empty(commit.mergeTag)},
      {"ModuleCommit::MergeMessage", or_empty(commit.mergeMessage)},
      {"ModuleCommit::BackupType", or_empty(commit.backup_type)},
  };
}

std::optional<std::string> create_commit_in_engine(const nlohmann::ordered_json& module_id,
                                                   const nlohmann::ordered_json& branch_id,
                                                   const CommitFields& commit,
                                                   EngineManager& engine) {
  const std::string filename = commit.commit_filename.value_or("None");
  engine.note("DEBUG: Committing message: " + commit.commit_message.value_or("None"));
  try {
    const nlohmann::ordered_json body = {
        {"fieldData", commit_field_data(module_id, branch_id, commit)}};
    // This call does not sign in again on 401, so an expired token ends up as a rejection below.
    const Envelope reply = read_envelope(engine.send_with_current_token(
        http::Method::kPost, records_url(engine, "ModuleCommit"), body));
    if (!reply.ok()) {
      engine.note("Error committing file " + filename + ": " + reply.rejection());
      // No activity line is written here; the returned text lets the caller write one.
      return reply.rejection();
    }
    engine.note("Succesfully committed file " + filename);
    return std::nullopt;
  } catch (const Error& e) {
    const std::string text = "Error committing file " + filename + ": " + e.what();
    engine.note(text);
    // EngineManager::log throws again when its own request fails, so an error can still leave from
    // this line.
    engine.log(kError, text);
    return e.what();
  }
}

}  // namespace quarn::engine
