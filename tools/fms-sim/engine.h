// The engine database `quarn-engine` as the simulated Data API serves it: its tables
// (SubLog, Log, File, Server, Project, Module, Branch, ModuleCommit, Migration,
// MigrationLog, Test, TestRun), the layouts that show them (one per table plus @Files,
// FileTestList with its portal Test), and its scripts with their effects:
//   _ActivityViewer.display() / _ActivityViewer.final()  record the line on its Log;
//       final marks the Log closed;
//   M.Server.Refresh(id,URL,token)  brings the File records of a server up to date from
//       that server's hosted files (FMS_ID = the record's id);
//   CommitRecord  commits the record.
// Busy records answer "301"/"101" for as many edits as a fault asks, then succeed.
// Works on a State inside a World transaction; no locking of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api_reply.h"
#include "read_range.h"
#include "world.h"

namespace quarn::sim {

inline constexpr const char* kEngineName = "quarn-engine";

// Hosted files of a remote server for M.Server.Refresh: [{"filename", "status"}], or a
// FileMaker error code as text when the server cannot be asked.
struct RemoteFiles {
  std::optional<Json> files;
  std::string error;
};
struct EngineLayout;

using RemoteFilesSource =
    std::function<RemoteFiles(const std::string& url, const std::string& token)>;

class Engine {
 public:
  Engine(State& state, std::vector<Json> local_files, RemoteFilesSource remote);

  ApiReply create(const std::string& layout, const Json& body);
  ApiReply edit(const std::string& layout, const std::string& record_id, const Json& body);
  ApiReply remove(const std::string& layout, const std::string& record_id);
  // Reads return the records and portal rows of `range` (record lists and finds: 100
  // records, portals: 50 rows unless the request asks for others).
  ApiReply get(const std::string& layout, const std::string& record_id, const ReadRange& range);
  ApiReply list(const std::string& layout, const ReadRange& range);
  ApiReply find(const std::string& layout, const Json& body);
  ApiReply run_script(const std::string& layout, const std::string& script,
                      const std::optional<std::string>& parameter);
  ApiReply scripts() const;

  // Records of the layout's table for the control interface, in creation order:
  // {"recordId", "fieldData", "script", "scriptParam"} (+ "portalData", "edits").
  // Throws quarn::Error "Unknown layout" for a layout the engine does not have.
  Json control_read(const std::string& layout) const;
  // Creates a record as seeded by the control interface, under `record_id` when given (a
  // record some request names already); returns {"recordId"} and, on a table keyed by
  // UUID, its key as "id" (a seeded ID field is kept).
  Json seed(const std::string& layout, const Json& field_data,
            const std::optional<std::string>& record_id = std::nullopt);

  static std::vector<std::string> layout_names();

 private:
  struct ScriptOutcome {
    std::string error = "0";
    std::optional<std::string> result;
  };
  ScriptOutcome perform(const std::string& script, const std::string& parameter, Json* record);
  ScriptOutcome activity_line(const std::string& parameter, bool final);
  ScriptOutcome refresh_server(const std::string& parameter);
  void refresh_files_of(const std::string& server_id, const Json& files);
  std::optional<ApiReply> busy_fault(const std::string& table, const std::string& record_id);
  Json& table(const std::string& name);
  Json* find_record(const std::string& table_name, const std::string& record_id);
  // The record a key field of another table names (its ID, or its record id on a table
  // without one); nullptr when there is none.
  Json* find_by_key(const std::string& table_name, const std::string& key);
  Json& new_record(const std::string& table_name,
                   const std::optional<std::string>& record_id = std::nullopt);
  Json record_for_api(const std::string& layout, const Json& record, const ReadRange& range) const;
  ApiReply records_reply(const std::string& layout, const Json& found, const ReadRange& range);
  void with_script(Json& response, const Json& body, Json* record);
  void apply_portal_rows(const EngineLayout& layout, const std::string& record_id,
                         const Json& rows);
  void apply_fields(const EngineLayout& layout, const std::string& table_name,
                    const std::string& record_id, const Json& field_data);

  State& state_;
  Json& engine_;
  std::vector<Json> local_files_;
  RemoteFilesSource remote_;
};

}  // namespace quarn::sim
