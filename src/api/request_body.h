// The JSON body of a development request as its endpoint reads it: members by their path,
// each of the kind the endpoint needs, and the engine's record ids, which arrive as JSON
// numbers or as digit strings. Every refusal is a quarn::Error whose text the endpoint
// answers with status 400: a missing member gives its name in single quotes ("'server'"),
// as the engine's callers expect; a member of the wrong kind names the member and the kind.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_members.h"

namespace quarn::api {

// A member's place in the body, outermost first: {"server", "url"} is body.server.url.
using quarn::MemberPath;

class RequestBody {
 public:
  // Throws quarn::Error "Invalid JSON body: {parser's text}" when `text` is not JSON, and
  // "The request body must be a JSON object" when it is JSON of another kind.
  static RequestBody parse(std::string_view text);

  const nlohmann::ordered_json& json() const { return json_; }

  // The member at `path`, null included. Throws "'{name}'" for the first name on the path
  // that is missing, or whose parent is not an object.
  const nlohmann::ordered_json& member(const MemberPath& path) const;

  // A text member. Throws as member(), and "{path} must be a text" for another kind.
  std::string text(const MemberPath& path) const;

  // A text member that may be left out: nothing when it is absent or null.
  std::optional<std::string> optional_text(const MemberPath& path) const;

  // A list member. Throws as member(), and "{path} must be a list" for another kind.
  const nlohmann::ordered_json& list(const MemberPath& path) const;

  // An engine record id: a whole number ≥ 0, given as a JSON number or as a text of
  // decimal digits. Throws as member(), and "{path} must be a record id (decimal digits)".
  int64_t record_id(const MemberPath& path) const;

  // An engine id that is no part of a URL path (a module's, a branch's, a file's), as given:
  // a non-empty text without control characters, or a number. Throws as member(), and
  // "{path} must be an engine id (a text or a number)".
  nlohmann::ordered_json engine_id(const MemberPath& path) const;

  // The body for a console line: passwords, keys and tokens as "*********", control
  // characters escaped, on one line.
  std::string masked_for_console() const;

 private:
  explicit RequestBody(nlohmann::ordered_json json) : json_(std::move(json)) {}

  nlohmann::ordered_json json_;
};

// How refusals name a member, and the record ids of a body (core/json_members.h).
using quarn::dotted;
using quarn::engine_id_of;
using quarn::record_id_of;

// The record id a path parameter spells. Throws quarn::Error
// "{name} must be a record id (decimal digits)" unless `value` is digits only.
int64_t record_id_parameter(std::string_view name, std::string_view value);

}  // namespace quarn::api
