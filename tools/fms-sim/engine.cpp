/*
 * Acts as the database engine behind the simulated Data API: it reads, changes and searches
 * records held as JSON arrays in the shared State. A request names a layout, which leads to a
 * table, and resolve turns the field names on that layout into table fields before anything is
 * written. Scripts sent along with a request, or run alone, go through perform and may change the
 * Log and File tables. API calls answer mistakes with error envelopes, while seed and control_read
 * throw. Pointers and references to records point into those arrays, so adding or removing records
 * can invalidate them, and the code then looks the record up again.
 */
#include "engine.h"

#include <algorithm>
#include <map>

#include "core/errors.h"
#include "core/uuid.h"
#include "find_request.h"

namespace quarn::sim {

// A field as a layout shows it: the name on the layout, the table and field it stands for.
struct EngineField {
  std::string name;
  std::string table;
  std::string field;
};

// The fields come first in resolve, so a layout can rename a field of its table or show one of
// another table.
struct EngineLayout {
  std::string table;
  std::vector<EngineField> fields;
  std::string portal;  // table shown in the portal of the same name (FileTestList: Test)
};

namespace {

using Layout = EngineLayout;

// The one list of tables and their fields; layouts and new records are built from it. Listing "ID"
// has a further effect: keyed_by_uuid then treats the table as keyed by UUID, which leaves out
// SubLog, Log and MigrationLog.
const std::map<std::string, std::vector<std::string>>& tables() {
  static const std::map<std::string, std::vector<std::string>> kTables = {
      {"SubLog", {"FK_Log", "Details", "Type"}},
      {"Log", {"FK_User", "FK_Project", "Closed", "LastLine"}},
      {"File",
       {"ID", "FK_Server", "Name", "FK_Branch", "FK_Module", "Status", "Selected", "Version",
        "FMS_ID"}},
      {"Server", {"ID", "Name", "URL"}},
      {"Project", {"ID", "Name"}},
      {"Module", {"ID", "Name", "FK_Project"}},
      {"Branch", {"ID", "Name", "FK_Module"}},
      {"ModuleCommit",
       {"ID", "FK_Module", "FK_Branch", "Message", "Type", "Branch", "Hash", "HashShort", "Author",
        "Tag", "BackupFilePath", "Merges", "MergeTag", "MergeMessage", "BackupType"}},
      {"Migration", {"ID", "FK_File", "StatusCode", "Status"}},
      {"MigrationLog", {"FK_Migration", "Details"}},
      {"Test", {"ID", "FK_File", "ScriptName", "Running"}},
      {"TestRun", {"ID", "FK_Test", "InvokeMethod", "Status", "Duration", "Running"}},
  };
  return kTables;
}

Layout plain_layout(const std::string& table) {
  Layout layout{table, {}, ""};
  for (const std::string& field : tables().at(table))
    layout.fields.push_back({table + "::" + field, table, field});
  return layout;
}

// Each table gets a layout of its own name with qualified field names such as "File::Name"; the
// special layouts are added afterwards. The map is built once and not changed again, so pointers
// from layout_of stay valid.
const std::map<std::string, Layout>& layouts() {
  static const std::map<std::string, Layout> kLayouts = [] {
    std::map<std::string, Layout> all;
    for (const auto& [table, fields] : tables()) all[table] = plain_layout(table);
    Layout files = plain_layout("File");
    for (EngineField& field : files.fields) {
      // On @Files these two are shown bare, as "Selected" and "FMS_ID", while the others stay
      // qualified, such as "File::Name".
      if (field.field == "Selected" || field.field == "FMS_ID") field.name = field.field;
    }
    all["@Files"] = files;
    Layout test_list = plain_layout("File");
    test_list.portal = "Test";
    all["FileTestList"] = test_list;
    // A field of another table: writing it through TestRun changes the Test record that the run's
    // FK_Test names.
    all["TestRun"].fields.push_back({"Test::Running", "Test", "Running"});
    return all;
  }();
  return kLayouts;
}

// Gives null for an unknown layout, which the API calls answer with code 105.
const Layout* layout_of(const std::string& name) {
  auto it = layouts().find(name);
  return it == layouts().end() ? nullptr : &it->second;
}

// The field a name on `layout` stands for; own fields may also be named bare or qualified.
std::optional<EngineField> resolve(const Layout& layout, const std::string& name) {
  // Names shown on the layout win over the table's own. On TestRun, "Test::Running" is found here
  // as a field of Test, while a bare "Running" is found below as TestRun's own.
  for (const EngineField& field : layout.fields) {
    if (field.name == name) return field;
  }
  for (const std::string& field : tables().at(layout.table)) {
    if (name == field || name == layout.table + "::" + field)
      return EngineField{name, layout.table, field};
  }
  return std::nullopt;
}

// A field's value as find requests and keys compare it: an empty field reads as "".
std::string field_text(const Json& value) {
  // Text comes back without JSON quotes; other values as their JSON text, so 3 equals "3" and true
  // equals "true" in comparisons.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

bool matches(const Json& value, const std::string& criterion) {
  return find_request_matches(field_text(value), criterion);
}

// Tables keyed as real engines key them: the field ID gets a new UUID when a record is
// made, and key fields of other tables (FK_File, FK_Test, ...) name that UUID, never the
// record id.
bool keyed_by_uuid(const std::string& table) {
  const std::vector<std::string>& fields = tables().at(table);
  return std::find(fields.begin(), fields.end(), "ID") != fields.end();
}

std::string key_of(const Json& record) {
  // Tables without an ID field fall back to the record id.
  return field_text(record["fields"].value("ID", record["recordId"]));
}

ApiReply layout_missing() { return data_error(500, "105", "Layout is missing"); }
ApiReply record_missing() { return data_error(500, "101", "Record is missing"); }
ApiReply field_missing() { return data_error(500, "102", "Field is missing"); }

// Whether `record` meets every criterion of one find request ("omit" is not a criterion);
// nullopt when the request names a field the layout does not have.
std::optional<bool> meets_request(const Layout& layout, const Json& record, const Json& request) {
  // The loop goes on after a criterion fails, so that an unknown field later in the request is
  // still reported. A request without criteria is met by every record.
  bool all = true;
  for (auto& [name, criterion] : request.items()) {
    if (name == "omit") continue;
    const std::optional<EngineField> field = resolve(layout, name);
    if (!field) return std::nullopt;
    all = all && matches(record["fields"].value(field->field, Json("")), field_text(criterion));
  }
  return all;
}

}  // namespace

// `state` is held by reference, and engine_ is its "engine" part, so changes show in the state at
// once and the state must outlive the engine.
Engine::Engine(State& state, std::vector<Json> local_files, RemoteFilesSource remote)
    : state_(state),
      engine_(state["engine"]),
      local_files_(std::move(local_files)),
      remote_(std::move(remote)) {}

std::vector<std::string> Engine::layout_names() {
  std::vector<std::string> names;
  for (const auto& [name, layout] : layouts()) names.push_back(name);
  return names;
}

// The array is made on first use, so a table without records needs no preparation.
Json& Engine::table(const std::string& name) {
  Json& all = engine_["tables"];
  if (!all.contains(name)) all[name] = Json::array();
  return all[name];
}

// Record ids are kept as text and compared as such. The pointer holds only until a record is added
// to or removed from the table.
Json* Engine::find_record(const std::string& table_name, const std::string& record_id) {
  for (Json& record : table(table_name)) {
    if (record["recordId"] == record_id) return &record;
  }
  return nullptr;
}

// Finds the record that a key field such as FK_Test names: by its UUID in tables with an ID field,
// by record id in the others.
Json* Engine::find_by_key(const std::string& table_name, const std::string& key) {
  if (!keyed_by_uuid(table_name)) return find_record(table_name, key);
  for (Json& record : table(table_name)) {
    if (key_of(record) == key) return &record;
  }
  return nullptr;
}

Json& Engine::new_record(const std::string& table_name,
                         const std::optional<std::string>& record_id) {
  long long next = engine_["next_id"].value(table_name, 1LL);
  std::string id = record_id.value_or(std::to_string(next));
  try {
    // The counter moves past an id that was given, so later records do not collide with it: with
    // next at 3, id "7" makes it 8, and with next at 5, id "2" leaves it at 5. An id that is not a
    // number makes stoll throw and leaves the counter alone.
    next = std::max(next, std::stoll(id) + 1);
  } catch (const std::exception&) {
  }
  engine_["next_id"][table_name] = next;
  Json fields = Json::object();
  // Every field of the table exists from the start as "", so reads and comparisons find a value.
  for (const std::string& field : tables().at(table_name)) fields[field] = "";
  if (keyed_by_uuid(table_name)) fields["ID"] = random_uuid_v4();
  // Growing the array may move its records, so the new one is returned from the array itself, and
  // pointers taken earlier are no longer good.
  table(table_name)
      .push_back({{"recordId", id},
                  {"modId", 0},
                  {"fields", fields},
                  {"script", nullptr},
                  {"scriptParam", nullptr}});
  return table(table_name).back();
}

// The layout must exist, as the pointer from layout_of is used unchecked; callers test it first.
Json Engine::record_for_api(const std::string& layout_name, const Json& record,
                            const ReadRange& range) const {
  const Layout& layout = *layout_of(layout_name);
  Json field_data = Json::object();
  for (const EngineField& field : layout.fields) {
    // Fields of other tables are left out of fieldData.
    if (field.table == layout.table)
      field_data[field.name] = record["fields"].value(field.field, Json(""));
  }
  Json portal_data = Json::object();
  if (!layout.portal.empty()) {
    Json rows = Json::array();
    for (const Json& row : state_["engine"]["tables"].value(layout.portal, Json::array())) {
      // Portal rows belong to the record when their FK_File holds its key, which is File's UUID
      // and not its record id.
      if (field_text(row["fields"].value("FK_File", Json(""))) != key_of(record)) continue;
      Json out = {{"recordId", row["recordId"]}};
      for (const std::string& field : tables().at(layout.portal))
        out[layout.portal + "::" + field] = row["fields"][field];
      out["modId"] = std::to_string(row.value("modId", 0));
      rows.push_back(out);
    }
    // The range is cut after the rows were filtered, so its offset and limit count this record's
    // rows only.
    portal_data[layout.portal] = range.portal(layout.portal).cut(rows);
  }
  return {{"fieldData", field_data},
          {"portalData", portal_data},
          {"recordId", record["recordId"]},
          {"modId", std::to_string(record.value("modId", 0))}};
}

ApiReply Engine::create(const std::string& layout_name, const Json& body) {
  const Layout* layout = layout_of(layout_name);
  if (!layout) return layout_missing();
  const Json field_data = body.value("fieldData", Json::object());
  // All names are checked before the record is made, so a refused request leaves no empty record
  // behind.
  for (auto& [name, value] : field_data.items()) {
    if (!resolve(*layout, name)) return field_missing();
  }
  Json& record = new_record(layout->table);
  const std::string id = record["recordId"];
  // Set before the request's fields are applied, so a value sent for FMS_ID wins.
  if (layout->table == "File") record["fields"]["FMS_ID"] = id;
  apply_fields(*layout, layout->table, id, field_data);
  Json response = {{"recordId", id}, {"modId", "0"}};
  with_script(response, body, find_record(layout->table, id));
  return data_ok(response);
}

// Own fields go to the record; related fields (TestRun's Test::Running) to the record its
// key field (FK_Test) names.
void Engine::apply_fields(const EngineLayout& layout, const std::string& table_name,
                          const std::string& record_id, const Json& field_data) {
  for (auto& [name, value] : field_data.items()) {
    // Dereferenced without a test: callers must have resolved every name before, and the record
    // must exist.
    const EngineField field = *resolve(layout, name);
    Json* record = find_record(table_name, record_id);
    // For another table the key is read from "FK_" plus its name, so "Test::Running" follows
    // FK_Test. When no record has that key, the value is dropped without an error.
    if (field.table == table_name) {
      (*record)["fields"][field.field] = value;
    } else if (Json* related = find_by_key(field.table, field_text((*record)["fields"].value(
                                                            "FK_" + field.table, Json(""))))) {
      (*related)["fields"][field.field] = value;
    }
  }
}

void Engine::with_script(Json& response, const Json& body, Json* record) {
  if (!body.contains("script") || !body["script"].is_string()) return;
  const std::string script = body["script"];
  const std::string parameter =
      body.contains("script.param") ? field_text(body["script.param"]) : "";
  // Keeps the script that came with the creation. An edit has already raised modId to at least 1
  // when it gets here, so its script does not replace this one and is kept in the record's "edits"
  // instead.
  if (record && record->value("modId", 0) == 0 && (*record)["script"].is_null()) {
    (*record)["script"] = script;
    (*record)["scriptParam"] = body.contains("script.param") ? Json(parameter) : Json(nullptr);
  }
  // A script that fails does not fail the request: its code goes into scriptError while the reply
  // stays a success, and scriptResult appears only when there is a result.
  const ScriptOutcome outcome = perform(script, parameter, record);
  response["scriptError"] = outcome.error;
  if (outcome.result) response["scriptResult"] = *outcome.result;
}

std::optional<ApiReply> Engine::busy_fault(const std::string& table_name,
                                           const std::string& record_id) {
  Json& busy = state_["faults"]["busy"];
  for (auto it = busy.begin(); it != busy.end(); ++it) {
    const Layout* layout = layout_of((*it).value("layout", ""));
    // Compared by table and not by layout name, so a fault set for layout "File" also stops an
    // edit through "@Files". The record id may be a number or text.
    if (!layout || layout->table != table_name || field_text((*it)["recordId"]) != record_id)
      continue;
    // Copied before the fault is used up, because its entry may be gone afterwards.
    const std::string code = (*it).value("code", "301");
    use_up_fault(busy, it);
    return data_error(500, code,
                      code == "101" ? "Record is missing" : "Record is in use by another user");
  }
  return std::nullopt;
}

ApiReply Engine::edit(const std::string& layout_name, const std::string& record_id,
                      const Json& body) {
  const Layout* layout = layout_of(layout_name);
  if (!layout) return layout_missing();
  // Asked before the record is looked up, so a fault with code "101" can make an existing record
  // seem missing.
  if (auto busy = busy_fault(layout->table, record_id)) return *busy;
  Json* record = find_record(layout->table, record_id);
  if (!record) return record_missing();
  const Json field_data = body.value("fieldData", Json::object());
  // Names are checked before the first write, so a refused edit changes nothing.
  for (auto& [name, value] : field_data.items()) {
    if (!resolve(*layout, name)) return field_missing();
  }
  apply_fields(*layout, layout->table, record_id, field_data);
  if (!layout->portal.empty() && body.contains("portalData")) {
    apply_portal_rows(*layout, record_id, body["portalData"].value(layout->portal, Json::array()));
    record = find_record(layout->table, record_id);  // growing the portal table may move it
  }
  (*record)["modId"] = record->value("modId", 0) + 1;
  // Each edit is kept as it was sent; control_read shows the list, so a test can see what was
  // written and in what order.
  Json edit_entry = {{"fieldData", field_data}, {"script", body.value("script", Json(nullptr))}};
  if (body.contains("portalData")) edit_entry["portalData"] = body["portalData"];
  (*record)["edits"].push_back(edit_entry);
  Json response = {{"modId", std::to_string((*record)["modId"].get<int>())}};
  with_script(response, body, record);
  return data_ok(response);
}

// Edits the portal rows that name a known recordId; any other row becomes a new related
// record of `record_id`.
void Engine::apply_portal_rows(const Layout& layout, const std::string& record_id,
                               const Json& rows) {
  const std::string prefix = layout.portal + "::";
  for (const Json& row : rows) {
    Json* target = row.contains("recordId")
                       ? find_record(layout.portal, field_text(row["recordId"]))
                       : nullptr;
    if (!target) {
      // Rows are linked by the parent's key, which is its UUID, because record_for_api picks
      // portal rows by comparing FK_File with that key.
      const std::string parent_key = key_of(*find_record(layout.table, record_id));
      target = &new_record(layout.portal);
      target->at("fields")["FK_File"] = parent_key;
    }
    for (auto& [name, value] : row.items()) {
      // Only names of the portal's table are written, without their prefix: "Test::Running" sets
      // "Running". Members such as "recordId" and "modId" are passed over.
      if (name.rfind(prefix, 0) == 0) (*target)["fields"][name.substr(prefix.size())] = value;
    }
  }
}

ApiReply Engine::remove(const std::string& layout_name, const std::string& record_id) {
  const Layout* layout = layout_of(layout_name);
  if (!layout) return layout_missing();
  Json& records = table(layout->table);
  for (auto it = records.begin(); it != records.end(); ++it) {
    if ((*it)["recordId"] == record_id) {
      // Erasing invalidates the iterator, so the loop is left at once. Records whose key fields
      // name the removed one are not touched.
      records.erase(it);
      return data_ok();
    }
  }
  return record_missing();
}

ApiReply Engine::get(const std::string& layout_name, const std::string& record_id,
                     const ReadRange& range) {
  const Layout* layout = layout_of(layout_name);
  if (!layout) return layout_missing();
  Json* record = find_record(layout->table, record_id);
  if (!record) return record_missing();
  // One record is answered as a list of one, so get, list and find share the same reply form.
  return records_reply(layout_name, Json::array({*record}), range);
}

ApiReply Engine::list(const std::string& layout_name, const ReadRange& range) {
  const Layout* layout = layout_of(layout_name);
  if (!layout) return layout_missing();
  return records_reply(layout_name, table(layout->table), range);
}

ApiReply Engine::find(const std::string& layout_name, const Json& body) {
  const Layout* layout = layout_of(layout_name);
  if (!layout) return layout_missing();
  const Json query = body.value("query", Json::array());
  if (!query.is_array() || query.empty())
    return data_error(500, "1708", "Parameter value is invalid");
  Json found = Json::array();
  for (const Json& record : table(layout->table)) {
    // Requests are joined by "or", and an omitting request that matches outweighs the others in
    // whatever order they come. With requests Status OPEN and Name A with omit, an open record
    // named A is left out and an open one named B stays.
    bool in = false, omitted = false;
    for (const Json& request : query) {
      const std::optional<bool> met = meets_request(*layout, record, request);
      if (!met) return field_missing();
      // Passing through field_text accepts both the boolean true and the text "true".
      const bool omit = request.contains("omit") && field_text(request["omit"]) == "true";
      if (*met && omit) omitted = true;
      if (*met && !omit) in = true;
    }
    if (in && !omitted) found.push_back(record);
  }
  // An empty result is an error for find, whereas list answers an empty table with success and no
  // data.
  if (found.empty()) return data_error(500, "401", "No records match the request");
  return records_reply(layout_name, found, ReadRange::from_find(body));
}

// The records of `range` among `found`, with the counts the Data API gives.
ApiReply Engine::records_reply(const std::string& layout_name, const Json& found,
                               const ReadRange& range) {
  // The three counts below differ on purpose. With 10 records in the table, 4 found and a limit of
  // 2, totalRecordCount is 10, foundCount 4 and returnedCount 2.
  const Layout& layout = *layout_of(layout_name);
  Json data = Json::array();
  for (const Json& record : range.records.cut(found))
    data.push_back(record_for_api(layout_name, record, range));
  return data_ok({{"dataInfo",
                   {{"database", kEngineName},
                    {"layout", layout_name},
                    {"table", layout.table},
                    {"totalRecordCount", table(layout.table).size()},
                    {"foundCount", found.size()},
                    {"returnedCount", data.size()}}},
                  {"data", data}});
}

ApiReply Engine::run_script(const std::string& layout_name, const std::string& script,
                            const std::optional<std::string>& parameter) {
  // The layout only has to exist; the script runs without a record.
  if (!layout_of(layout_name)) return layout_missing();
  const ScriptOutcome outcome = perform(script, parameter.value_or(""), nullptr);
  Json response = {{"scriptError", outcome.error}};
  if (outcome.result) response["scriptResult"] = *outcome.result;
  return data_ok(response);
}

ApiReply Engine::scripts() const {
  Json catalogue = Json::array();
  // These are the names that perform knows, so a script added in one place has to be added in the
  // other.
  for (const char* name : {"_ActivityViewer.display()", "_ActivityViewer.final()",
                           "M.Server.Refresh(id,URL,token)", "CommitRecord"}) {
    catalogue.push_back({{"name", name}, {"isFolder", false}});
  }
  return data_ok({{"scripts", catalogue}});
}

// Names are compared in full, including their parameter lists. An unknown script gives code 104 as
// its script error, not as a failed request.
Engine::ScriptOutcome Engine::perform(const std::string& script, const std::string& parameter,
                                      Json*) {
  if (script == "_ActivityViewer.display()") return activity_line(parameter, false);
  if (script == "_ActivityViewer.final()") return activity_line(parameter, true);
  if (script == "M.Server.Refresh(id,URL,token)") return refresh_server(parameter);
  if (script == "CommitRecord") return {};
  return {"104", std::nullopt};
}

// "{log_id}#{user_id}#{project_id}#{details}": the line shows on its log; final closes it.
Engine::ScriptOutcome Engine::activity_line(const std::string& parameter, bool final) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Only the first three "#" separate, so the details may contain more: "12#3#4#a#b" gives "12",
  // "3", "4" and "a#b". With fewer than three the call ends with 1708 before anything is changed.
  for (int i = 0; i < 3; ++i) {
    const size_t at = parameter.find('#', start);
    if (at == std::string::npos) return {"1708", std::nullopt};
    parts.push_back(parameter.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(parameter.substr(start));
  Json* log = find_record("Log", parts[0]);
  // The first line for an unknown log makes the record under the id the caller gave. User and
  // project are set only then; later lines change just LastLine and, at the end, Closed.
  if (!log) {
    log = &new_record("Log", parts[0]);
    (*log)["fields"]["FK_User"] = parts[1];
    (*log)["fields"]["FK_Project"] = parts[2];
  }
  (*log)["fields"]["LastLine"] = parts[3];
  if (final) (*log)["fields"]["Closed"] = 1;
  return {};
}

// Base64 of "#{server_id}#{server_url}#{admin_token}".
Engine::ScriptOutcome Engine::refresh_server(const std::string& parameter) {
  // The query was decoded as a server decodes it ("+" became a blank), so a parameter
  // sent without percent-encoding fails here as it would on a real server.
  const auto decoded = base64_decode(parameter);
  if (!decoded || decoded->empty() || (*decoded)[0] != '#') return {"1708", std::nullopt};
  const size_t second = decoded->find('#', 1);
  // The first test keeps a missing second separator from being used as a start position, so both
  // cases end in the 1708 below.
  const size_t third = second == std::string::npos ? second : decoded->find('#', second + 1);
  if (third == std::string::npos) return {"1708", std::nullopt};
  // For "#7#host#tok" the separators are at 0, 2 and 7, which gives "7", "host" and "tok".
  // Whatever follows the third one belongs to the token.
  const std::string server_id = decoded->substr(1, second - 1);
  const std::string url = decoded->substr(second + 1, third - second - 1);
  const std::string token = decoded->substr(third + 1);
  const Json& local_names = state_["server"]["local_names"];
  if (std::find(local_names.begin(), local_names.end(), Json(url)) != local_names.end()) {
    const Json& session = state_["sessions"]["admin"].value(token, Json(nullptr));
    // For this server itself the token must be a known admin session used within the last 900
    // seconds. An entry without last_used counts as 0 and so as expired, and expiring the admin
    // tokens through the control interface leads here too.
    if (session.is_null() || epoch_seconds() - session.value("last_used", 0LL) > 900)
      return {"952", std::nullopt};
    refresh_files_of(server_id, Json(local_files_));
    return {};
  }
  if (!remote_) return {"1631", std::nullopt};
  const RemoteFiles remote = remote_(url, token);
  // The remote side's own error code is passed on; 1631 stands in when it gave none. Returning
  // here leaves the File records as they were.
  if (!remote.files) return {remote.error.empty() ? "1631" : remote.error, std::nullopt};
  refresh_files_of(server_id, *remote.files);
  return {};
}

void Engine::refresh_files_of(const std::string& server_id, const Json& files) {
  Json& records = table("File");
  for (auto it = records.begin(); it != records.end();) {
    // Records of other servers count as present from the start, so only this server's files that
    // the list no longer names are erased.
    bool present = field_text((*it)["fields"]["FK_Server"]) != server_id;
    for (const Json& file : files)
      present = present || file.value("filename", "") == field_text((*it)["fields"]["Name"]);
    it = present ? std::next(it) : records.erase(it);
  }
  for (const Json& file : files) {
    Json* record = nullptr;
    // Matching by server and name keeps the existing record with its record id and UUID, so tests
    // and migrations that refer to the file stay linked over a refresh.
    for (Json& candidate : table("File")) {
      if (field_text(candidate["fields"]["FK_Server"]) == server_id &&
          field_text(candidate["fields"]["Name"]) == file.value("filename", "")) {
        record = &candidate;
      }
    }
    if (!record) {
      record = &new_record("File");
      (*record)["fields"]["FK_Server"] = server_id;
      (*record)["fields"]["Name"] = file.value("filename", "");
    }
    std::string status = file.value("status", "");
    // The status is kept in capitals: "Normal" becomes "NORMAL".
    std::transform(status.begin(), status.end(), status.begin(), ::toupper);
    (*record)["fields"]["Status"] = status;
    (*record)["fields"]["FMS_ID"] = (*record)["recordId"];
  }
}

Json Engine::control_read(const std::string& layout_name) const {
  const Layout* layout = layout_of(layout_name);
  // Thrown rather than answered as an envelope, because this serves the control interface, which
  // turns it into a 400.
  if (!layout) throw Error("Unknown layout: " + layout_name);
  Json out = Json::array();
  for (const Json& record : state_["engine"]["tables"].value(layout->table, Json::array())) {
    const Json api = record_for_api(layout_name, record, ReadRange::everything());
    Json entry = {{"recordId", record["recordId"]},
                  {"fieldData", api["fieldData"]},
                  {"script", record.value("script", Json(nullptr))},
                  {"scriptParam", record.value("scriptParam", Json(nullptr))}};
    if (!layout->portal.empty()) entry["portalData"] = api["portalData"];
    // Present only once the record has been edited, so its absence tells a test that no edit took
    // place.
    if (record.contains("edits")) entry["edits"] = record["edits"];
    out.push_back(entry);
  }
  return out;
}

Json Engine::seed(const std::string& layout_name, const Json& field_data,
                  const std::optional<std::string>& record_id) {
  const Layout* layout = layout_of(layout_name);
  if (!layout) throw Error("Unknown layout: " + layout_name);
  for (auto& [name, value] : field_data.items()) {
    auto field = resolve(*layout, name);
    // Unlike create, seeding refuses related fields such as "Test::Running", as only the new
    // record is written here.
    if (!field || field->table != layout->table)
      throw Error("Unknown field on " + layout_name + ": " + name);
  }
  // Tested before the record is made, because new_record itself does not look for duplicates.
  if (record_id && find_record(layout->table, *record_id))
    throw Error("A record " + *record_id + " exists already on " + layout_name);
  Json& record = new_record(layout->table, record_id);
  for (auto& [name, value] : field_data.items())
    record["fields"][resolve(*layout, name)->field] = value;
  // Set after the seeded fields, so here the record id replaces any FMS_ID that was given.
  if (layout->table == "File") record["fields"]["FMS_ID"] = record["recordId"];
  Json made = {{"recordId", record["recordId"]}};
  // The UUID is returned so that the caller can put it into key fields such as FK_File of the
  // records it seeds next.
  if (keyed_by_uuid(layout->table)) made["id"] = record["fields"]["ID"];
  return made;
}

}  // namespace quarn::sim
