// The production handler's API as the development side calls it: one typed call per step
// of a migration, the rehearsal, and the hosted-file requests. The real client speaks
// HTTPS (`fms/http_production_client.h`); tests give a recording fake
// (tests/support/recording_production_client.h).
//
// A call the production handler refuses throws a quarn::Error of kind kPeerRefused with
// the reply's HTTP status; a call that got no reply throws "Lost connection to the server
// {url}" (the migration steps) or the transport's error (the upload, the file requests); a
// reply past the reply cap throws http::ReplyTooLarge naming the server.
// The texts are the ones users see; callers decide by kind and status. Each failure is
// printed on the console first, secrets masked. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quarn::fms {

// What a status read tells of a migration: its code and the seconds since the epoch at
// which the production file went out of service and came back (each absent until the
// production handler reports it).
struct StatusReply {
  std::optional<int64_t> status;
  std::optional<int64_t> out_of_service_at;
  std::optional<int64_t> back_in_service_at;
};

// What a read of part of a migration's log brought.
struct LogPart {
  enum class Kind {
    kFrom,        // the bytes from the asked offset on (206)
    kWhole,       // the whole log: the peer does not do ranges (200)
    kNothingNew,  // the log ends at or before the asked offset (416)
  };
  Kind kind = Kind::kWhole;
  std::string bytes;
};

class ProductionClient {
 public:
  using Json = nlohmann::ordered_json;

  virtual ~ProductionClient() = default;

  // The migration steps, each posted with the deployment's payload; the JSON reply.
  // Refused: "{status} : {body}".
  virtual Json create(const std::string& migration_id, const Json& payload) = 0;
  virtual Json close_source(const std::string& migration_id, const Json& payload) = 0;
  virtual Json move_source(const std::string& migration_id, const Json& payload) = 0;
  // Starts the run: its being accepted is all there is to know.
  virtual void run(const std::string& migration_id, const Json& payload) = 0;
  // Asks the production handler to stop the migration and return the production file.
  virtual Json kill(const std::string& migration_id) = 0;

  // Streams `folder/file_name` as the form part "file"; the JSON reply. Refused: the HTTP
  // status as text; a reply that is not JSON fails as such, whatever its status.
  virtual Json upload(const std::string& migration_id, const std::string& file_name,
                      const std::filesystem::path& folder) = 0;

  // The migration's status. Refused: "Could not fetch migration log".
  virtual StatusReply status(const std::string& migration_id) = 0;
  // At most `max_bytes` of the migration's log from byte `from` on. Refused: "Could not
  // fetch migration log".
  virtual LogPart log(const std::string& migration_id, uint64_t from, uint64_t max_bytes) = 0;

  // Starts a rehearsal of the migration with the payload.
  virtual Json rehearse(const std::string& migration_id, const Json& payload) = 0;
  // The rehearsal endpoint's reply (its member `rehearsal` is the record). Refused:
  // "Could not fetch migration log".
  virtual Json rehearsal(const std::string& migration_id) = 0;

  // The hosted-file requests, with the server's administrator account. Refused: "Error
  // opening|closing|checking status of {file} on {url}: {status}, {body}".
  virtual void open_file(const std::string& file_name,
                         const std::optional<std::string>& encryption_key) = 0;
  virtual void close_file(const std::string& file_name) = 0;
  // The member `status` of the reply ("normal", "closed"); absent when it has none.
  virtual std::optional<std::string> file_status(const std::string& file_name) = 0;
};

}  // namespace quarn::fms
