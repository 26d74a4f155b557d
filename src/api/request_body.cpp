/*
 * Parses a request's text into one stored JSON object and answers each typed read by following a
 * member path through it. Text and list reads leave the refusal to JsonReader. The two id reads
 * fetch the member first, so a missing name is reported before a wrong kind, and word the second
 * refusal themselves.
 */
#include "api/request_body.h"

#include "core/control_characters.h"
#include "core/errors.h"
#include "core/json_reader.h"
#include "core/request_json.h"
#include "core/secret_mask.h"

namespace quarn::api {
namespace {

using Json = nlohmann::ordered_json;

// Shared by body members and path parameters, so that both refuse in the same words: a bad
// {"server", "id"} gives "server.id must be a record id (decimal digits)".
[[noreturn]] void refuse_record_id(std::string_view name) {
  throw Error(std::string(name) + " must be a record id (decimal digits)");
}

}  // namespace

RequestBody RequestBody::parse(std::string_view text) {
  Json json;
  try {
    json = parse_request_json(text);
  } catch (const Error& e) {
    throw Error(std::string("Invalid JSON body: ") + e.what());
  }
  // JSON such as [1] or 7 parses but has no named members, so it stops here and json_ is an object
  // from then on.
  if (!json.is_object()) throw Error("The request body must be a JSON object");
  return RequestBody(std::move(json));
}

const Json& RequestBody::member(const MemberPath& path) const {
  return JsonReader(json_).member(path);
}

std::string RequestBody::text(const MemberPath& path) const { return JsonReader(json_).text(path); }

std::optional<std::string> RequestBody::optional_text(const MemberPath& path) const {
  return JsonReader(json_).optional_text(path);
}

const Json& RequestBody::list(const MemberPath& path) const { return JsonReader(json_).list(path); }

int64_t RequestBody::record_id(const MemberPath& path) const {
  const auto id = record_id_of(member(path));
  if (!id) refuse_record_id(dotted(path));
  return *id;
}

Json RequestBody::engine_id(const MemberPath& path) const {
  std::optional<Json> id = engine_id_of(member(path));
  if (!id) throw Error(dotted(path) + " must be an engine id (a text or a number)");
  return std::move(*id);
}

std::string RequestBody::masked_for_console() const { return masked_console_text(json_); }

int64_t record_id_parameter(std::string_view name, std::string_view value) {
  const auto id = record_id_of_digits(value);
  if (!id) refuse_record_id(name);
  return *id;
}

}  // namespace quarn::api
