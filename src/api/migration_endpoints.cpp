/*
 * Serves the steps of a migration on the production server, from creating it and uploading its
 * files to running, rehearsing, killing and watching it. migration_routes pairs each step with an
 * endpoint and its guards, which for every step but create confirm the migration's folder before
 * the handler runs. The handlers keep no migration between requests: they start again from the id
 * in the path and the shared services.migrations. A step's outcome is a StepReply, which send
 * writes as JSON; the log is answered as plain text instead.
 */
#include "api/migration_endpoints.h"

#include <charconv>

#include "core/errors.h"
#include "core/logging.h"
#include "core/request_json.h"
#include "fms/resource_checks.h"
#include "http/content_type_guard.h"
#include "http/file_reply.h"
#include "http/json_reply.h"
#include "http/streamed_body.h"
#include "prod/migration_folder.h"
#include "prod/migration_kill.h"
#include "prod/migration_run.h"
#include "prod/migration_upload.h"
#include "prod/recovery.h"
#include "prod/rehearsal.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

void send(httplib::Response& response, const prod::StepReply& reply) {
  http::reply_json(response, reply.status, reply.body);
}

// The reference points into `params` and is good only as long as that is. A route without the
// <migration_id> placeholder would make at() throw.
const std::string& migration_id(const http::PathParams& params) {
  return params.at("migration_id");
}

prod::MigrationWorker worker_for(const ProductionServices& services,
                                 const http::PathParams& params) {
  return prod::MigrationWorker(services.migrations,
                               prod::MigrationFolder(services.common.settings, migration_id(params),
                                                     services.migrations.files));
}

// The payload; nothing when the body is not a JSON object, which is answered here.
std::optional<Json> read_payload(const httplib::Request& request, httplib::Response& response) {
  try {
    Json payload = parse_request_json(request.body);
    // A body that is valid JSON but no object, such as `[]`, falls through to the same 400 that a
    // parse error reaches by way of the catch.
    if (payload.is_object()) return payload;
  } catch (const Error&) {  // not JSON, or nested too deeply
  }
  http::reply_json(response, 400, http::error_body(400, "The request body is not a JSON object."));
  return std::nullopt;
}

http::Endpoint create(const ProductionServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    const auto payload = read_payload(request, response);
    // When there is no payload, read_payload has already written the 400, so the response must be
    // left alone.
    if (payload)
      send(response, prod::create_migration(services.common, services.migrations.files,
                                            migration_id(params), *payload));
  };
}

// Hands the form's parts to the upload as they arrive.
class UploadSink final : public http::PartSink {
 public:
  explicit UploadSink(prod::MigrationUpload& upload) : upload_(upload) {}
  void begin_part(const http::PartHeader& header) override {
    upload_.begin_part(header.name, header.filename);
  }
  void write(std::string_view chunk) override { upload_.write(chunk); }

 private:
  // Borrowed: the upload has to outlive the sink, as it does in receive_upload.
  prod::MigrationUpload& upload_;
};

// The body length the request announces; nothing for one sent in chunks.
std::optional<uint64_t> announced_length(const httplib::Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  const std::string length = request.get_header_value("Content-Length");
  uint64_t announced = 0;
  const auto parsed = std::from_chars(length.data(), length.data() + length.size(), announced);
  // A value that does not begin with a digit, or does not fit 64 bits, counts as a length not
  // announced rather than as an error.
  if (parsed.ec != std::errc{}) return std::nullopt;
  return announced;
}

prod::StepReply receive_upload(const ProductionServices& services, const httplib::Request& request,
                               const http::PathParams& params, http::StreamedBody& body) {
  const Settings& settings = services.common.settings;
  const prod::MigrationFolder folder(settings, migration_id(params), services.migrations.files);
  // begin yields either a started upload or the reply that refuses it, so a refusal is returned
  // before any of the body is read here. The space check gets the announced length for the same
  // reason: it is known before the first byte.
  auto begun = prod::MigrationUpload::begin(
      folder, settings,
      prod::UploadSpace(services.migrations.resources, folder.path(),
                        settings.migration_min_free_bytes, announced_length(request)));
  if (auto* refusal = std::get_if<prod::StepReply>(&begun)) return *refusal;
  // A reference into `begun`, which must stay in place until finish has run.
  auto& upload = std::get<prod::MigrationUpload>(begun);
  UploadSink sink(upload);
  body.read(sink);
  // Reached only when the whole read went through. If read or the sink throws, `begun` is
  // destroyed on the way out and the upload with it, without a finish.
  return upload.finish();
}

http::StreamedEndpoint upload(const ProductionServices& services) {
  return {prod::kMaxUploadBytes,
          [&services](const httplib::Request& request, const http::PathParams& params,
                      http::StreamedBody& body, httplib::Response& response) {
            logging::migration_log()->debug("DEBUG: Receieving file...");
            // The two specific handlers below stand before the one for std::exception, so that
            // neither of their types can be swallowed by it and lose its own answer.
            try {
              send(response, receive_upload(services, request, params, body));
            } catch (const http::BodyRefused&) {
              throw;  // the binding answers it; the partial file is gone with the upload
            } catch (const prod::UploadRefused& refused) {
              send(response, refused.reply());
            } catch (const std::exception& e) {
              logging::migration_log()->debug("DEBUG: Error: {}", e.what());
              send(response, prod::error_reply(400, e.what()));
            }
          }};
}

http::Endpoint status(const ProductionServices& services) {
  return [&services](const httplib::Request&, const http::PathParams& params,
                     httplib::Response& response) {
    // Handed to get_status as a callback rather than run here, so the recovery happens only if the
    // worker calls for it.
    const prod::StallRecovery take_up = [&services](const prod::MigrationFolder& folder) {
      // A rehearsal that cannot be ended now is tried again at the next read; it never
      // holds back the recovery of the migration's own file.
      try {
        prod::end_abandoned_rehearsal(services.migrations, folder);
      } catch (const Error& e) {
        logging::migration_log()->error("Migration {}: an abandoned rehearsal was not ended: {}",
                                        folder.id(), e.what());
      }
      return prod::recover_stalled_migration(services.migrations, folder);
    };
    send(response, worker_for(services, params).get_status(take_up));
  };
}

// The body, if any, is not read: a kill needs nothing but the migration's folder.
http::Endpoint kill(const ProductionServices& services) {
  // The route is built without the payload flag, so a kill with neither body nor content type
  // passes its guards.
  return [&services](const httplib::Request&, const http::PathParams& params,
                     httplib::Response& response) {
    send(response,
         prod::kill_migration(services.migrations,
                              prod::MigrationFolder(services.common.settings, migration_id(params),
                                                    services.migrations.files)));
  };
}

// Only reports on a rehearsal; the one that starts it is the POST step `rehearse`.
http::Endpoint rehearsal(const ProductionServices& services) {
  return [&services](const httplib::Request&, const http::PathParams& params,
                     httplib::Response& response) {
    send(response,
         prod::rehearsal_reply(services.migrations,
                               prod::MigrationFolder(services.common.settings, migration_id(params),
                                                     services.migrations.files)));
  };
}

http::Endpoint log_text(const ProductionServices& services) {
  return [&services](const httplib::Request& request, const http::PathParams& params,
                     httplib::Response& response) {
    try {
      // A development handler asks only for the bytes after those it has read.
      const std::string range = request.get_header_value("Range");
      // `range` is a named string because the view passed here points into it until reply_file
      // returns. The has_header test is needed as get_header_value gives an empty string for a
      // missing header too: without it, a plain request for the log would look like one with an
      // empty range.
      http::reply_file(
          response, worker_for(services, params).log_file(), "text/plain; charset=utf-8",
          request.has_header("Range") ? std::optional<std::string_view>(range) : std::nullopt);
    } catch (const std::exception& e) {
      // The catch covers building the worker as well as reading the file, and answers in the log's
      // own plain text rather than JSON.
      response.status = 400;
      response.set_content(e.what(), "text/plain; charset=utf-8");
    }
  };
}

}  // namespace

http::Guard needs_migration_id(const Settings& settings, prod::MigrationFiles& files) {
  // Keeps the addresses of both arguments, so they must outlive the guard and the routes that hold
  // it.
  return [settings = &settings, files = &files](
             const httplib::Request&, const http::PathParams& params, httplib::Response& response) {
    const std::string& id = migration_id(params);
    // The order matters: the id is used as a folder only after it has passed as a uuid, so a value
    // such as `..` never gets as far as the file system. A malformed id and an unknown one get the
    // same answer.
    if (fms::is_valid_uuid(id) && prod::MigrationFolder(*settings, id, *files).exists())
      return true;
    http::reply_json(response, 400, {{"error", "Migration has not been created"}});
    return false;
  };
}

http::Endpoint payload_step(const ProductionServices& services, PayloadStep step) {
  return [&services, step = std::move(step)](const httplib::Request& request,
                                             const http::PathParams& params,
                                             httplib::Response& response) {
    const auto payload = read_payload(request, response);
    if (!payload) return;
    // One `step` serves all requests of its route, so whatever belongs to a single migration must
    // live in this worker, which is made anew for each request.
    prod::MigrationWorker worker = worker_for(services, params);
    send(response, step(worker, *payload));
  };
}

http::Route migration_route(const ProductionServices& services, const http::Guard& authenticated,
                            std::string method, std::string_view step,
                            std::variant<http::Endpoint, http::StreamedEndpoint> endpoint,
                            bool takes_payload) {
  // Guards run in list order. `run` gets authentication, id and content type; `status` gets
  // authentication and id; `create` gets authentication and content type. With authentication
  // first, a caller without the key cannot find out which migrations exist.
  std::vector<http::Guard> guards{authenticated};
  // At create the folder is still to be made, so this guard would turn away each new migration.
  if (step != "create")
    guards.push_back(needs_migration_id(services.common.settings, services.migrations.files));
  // Set for the steps that go through read_payload. The upload passes false because its body is a
  // form, not JSON.
  if (takes_payload) guards.push_back(http::json_content());
  return {std::move(method), "/migration/<migration_id>/" + std::string(step), std::move(endpoint),
          std::move(guards)};
}

std::vector<http::Route> migration_routes(const ProductionServices& services,
                                          const http::Guard& authenticated) {
  // `endpoint` is generic because the upload brings a StreamedEndpoint and the other steps an
  // Endpoint; migration_route takes either in its variant.
  const auto route = [&](std::string method, std::string_view step, auto endpoint,
                         bool takes_payload) {
    return migration_route(services, authenticated, std::move(method), step, std::move(endpoint),
                           takes_payload);
  };
  // The close and move steps ignore the payload, yet their body must still be a JSON object, since
  // payload_step reads it first. `run` and `rehearse` pass it on.
  return {
      route("POST", "create", create(services), true),
      route("POST", "upload", upload(services), false),
      route("POST", "close_source",
            payload_step(services, [](prod::MigrationWorker& worker,
                                      const Json&) { return worker.close_source(); }),
            true),
      route("POST", "move_source",
            payload_step(services, [](prod::MigrationWorker& worker,
                                      const Json&) { return worker.move_source(); }),
            true),
      route("POST", "move_target",
            payload_step(services, [](prod::MigrationWorker& worker,
                                      const Json&) { return worker.move_target(); }),
            true),
      route("POST", "run",
            payload_step(services,
                         [&services](prod::MigrationWorker& worker, const Json& payload) {
                           // Takes only the folder from the worker; the state shared between
                           // migrations comes from services.migrations, which the lambda borrows.
                           return prod::run_migration(services.migrations, worker.folder(),
                                                      payload);
                         }),
            true),
      route("POST", "kill", kill(services), false),
      route("POST", "rehearse",
            payload_step(services,
                         [&services](prod::MigrationWorker& worker, const Json& payload) {
                           return prod::start_rehearsal(services.migrations, worker.folder(),
                                                        payload);
                         }),
            true),
      route("GET", "rehearsal", rehearsal(services), false),
      route("GET", "status", status(services), false),
      route("GET", "log", log_text(services), false),
  };
}

}  // namespace quarn::api
