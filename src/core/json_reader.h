// Reading the members of a JSON document, each of the kind the reader needs: request
// bodies, the migration payload, journal entries and replies are all read through it.
// Members are found by their path (core/json_members.h); a refusal is a quarn::Error
// whose text names the member:
// - a member that is not there: by default its name in single quotes ("'server'", kind
//   kMissingMember), or the words the reader was made with;
// - a member of another kind: "{path} must be a text" (a list, an object, true or false,
//   a whole number).
// The lenient forms (`*_if_any`) give nothing instead, for members that may be left out
// or be of any kind. A reader borrows its document; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json_members.h"

namespace quarn {

class JsonReader {
 public:
  using Json = nlohmann::ordered_json;
  // The text of the error for a member missing at `path`; `missing_at` is the index of
  // the first name that is absent or whose parent is not an object.
  using MissingText = std::string (*)(const MemberPath& path, size_t missing_at);

  explicit JsonReader(const Json& document, MissingText missing = quoted_missing_name)
      : document_(document), missing_(missing) {}

  // "'{name}'" for the first missing name, control characters escaped.
  static std::string quoted_missing_name(const MemberPath& path, size_t missing_at);

  // The member at `path`, null included.
  const Json& member(const MemberPath& path) const;
  std::string text(const MemberPath& path) const;
  bool boolean(const MemberPath& path) const;
  const Json& object(const MemberPath& path) const;
  const Json& list(const MemberPath& path) const;
  // A whole number ≥ 0, given as a JSON number or a text of decimal digits (record_id_of).
  int64_t whole_number(const MemberPath& path) const;

  // A text that may be left out: nothing when it is absent or null; another kind is
  // refused as text() refuses it.
  std::optional<std::string> optional_text(const MemberPath& path) const;

  // The member's value when it is there and of the kind; otherwise nothing.
  std::optional<std::string> text_if_any(const MemberPath& path) const;
  std::optional<bool> boolean_if_any(const MemberPath& path) const;
  std::optional<int64_t> whole_number_if_any(const MemberPath& path) const;

 private:
  const Json& document_;
  MissingText missing_;
};

}  // namespace quarn
