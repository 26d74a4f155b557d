// One FileMaker file as a development operation sees it: the server that hosts it, its
// engine ids, branch, accounts and keys, and the commit being made. Endpoints build one per
// request, checked at construction against what the requested operation needs, and queue
// one of its operation methods; the queue later calls it with the request body and the
// operation's engine session.
//
// This file holds the model, the requirement checks, the file's Data API session, its
// hosted status and size, and the operations that change whether it is hosted open or
// closed. Used by one thread at a time; never stored beyond its operation.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine_manager.h"
#include "fms/fmsadmin.h"
#include "fms/server_manager.h"
#include "services/services.h"
#include "versioning/commit.h"

namespace quarn::dev {

// An engine id of a module, branch or file: a text or a number, kept as the request gave it.
using EngineId = nlohmann::ordered_json;

// Every field but `operation` is optional and absent unless its creator sets it.
struct ModuleFields {
  std::string operation;
  std::optional<fms::ServerManager> server{};
  std::optional<versioning::Commit> commit{};
  std::optional<EngineId> branch_id{};
  std::optional<std::string> branch_name{};
  std::optional<std::string>
      file_path{};  // FileMaker path of the file's folder (or a local folder)
  std::optional<std::string> file_name{};  // with its .fmp12 extension
  std::optional<EngineId> file_id{};
  std::optional<int64_t> file_record_id{};
  std::optional<EngineId> module_id{};
  std::optional<std::string> module_name{};
  std::optional<std::string> account_name{};
  std::optional<std::string> account_password{};  // a secret
  std::optional<std::string> encryption_key{};    // a secret
  std::optional<std::string> fm_api_token{};      // a secret
};

class ModuleManager {
 public:
  // Throws quarn::Error "Operation '{operation}' requires missing attribute(s): {names}"
  // when a field the operation needs is absent. Works with the settings, command runner,
  // clock, HTTP client and console of `services`, whose referents outlive every manager.
  ModuleManager(ModuleFields fields, const services::Common& services);

  const ModuleFields& fields() const { return fields_; }
  // What the manager's operations reach the outside world through.
  const services::Common& services() const { return services_; }

  // Throws quarn::Error "Missing required attribute(s): {names}" (in the order given) when
  // any of the named fields is absent.
  void require_attributes(std::initializer_list<std::string_view> names) const;

  // The file's Data API session ("fm-data-api" with "basic"); reused while a token is held.
  void authenticate_fm_api(std::string_view client, std::string_view method, ActivityLog& engine);
  void close_fm_api_session(std::string_view client, ActivityLog& engine);

  // The lower-case status word of `file_name` as the local fmsadmin reports it.
  std::string fmp12_status();

  // The file's size in whole megabytes.
  int64_t file_size() const;

  // Brings the hosted file to the open or closed state on its server (the local one, or a
  // remote production host, polled every 6 s at most 20 times).
  void open();
  void close();

  // Operation methods, run by the operation queue.
  void remove(const nlohmann::ordered_json& json_payload, engine::EngineManager& engine);
  void change_file_status(const nlohmann::ordered_json& json_payload,
                          engine::EngineManager& engine);

 private:
  bool has(std::string_view name) const;
  fms::Fmsadmin fmsadmin() const;
  fms::AdminCredentials admin_credentials() const;
  // Asks the remote host for the file's status until it is `wanted`; false after 20 misses.
  bool poll_remote_status(std::string_view wanted);
  // Prints "{doing}: {error}" with the file's and server's secrets masked, for
  // reporting_failure.
  std::function<void(const std::exception&)> printing_failure(std::string doing) const;

  ModuleFields fields_;
  services::Common services_;
};

}  // namespace quarn::dev
