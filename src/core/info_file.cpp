#include "core/info_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/error_text.h"
#include "core/errors.h"

namespace quarn {

nlohmann::ordered_json read_info_file(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    // errno still holds the failed open's reason here; a call added before this line could
    // overwrite it.
    throw Error(std::string(error_text(errno)) + ": '" + file.string() + "'");
  }
  try {
    return nlohmann::ordered_json::parse(stream);
  } catch (const nlohmann::json::exception& e) {
    throw Error(std::string("Invalid JSON in '") + file.string() + "': " + e.what());
  }
}

const nlohmann::ordered_json& required_member(const nlohmann::ordered_json& object,
                                              std::string_view name) {
  if (!object.is_object()) throw Error("'" + std::string(name) + "'", ErrorKind::kMissingMember);
  const auto found = object.find(name);
  if (found == object.end()) throw Error("'" + std::string(name) + "'", ErrorKind::kMissingMember);
  return *found;
}

std::optional<std::string> optional_text(const nlohmann::ordered_json& object,
                                         std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  // A null or a number counts as missing, while an empty string is returned as present.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string text_of(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "None";
  // Strings must leave before dump(), which would put quotes around them.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quarn
