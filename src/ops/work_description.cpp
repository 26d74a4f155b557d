/*
 * Joins class and function name, then adds any fields as compact JSON, masked before they become
 * text.
 */
#include "ops/work_description.h"

#include "core/secret_mask.h"

namespace quarn::ops {

std::string describe(const WorkDescription& work) {
  std::string text =
      work.class_name.empty() ? work.function : work.class_name + "." + work.function;
  if (!work.fields.is_null() && !(work.fields.is_object() && work.fields.empty())) {
    // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    text += " " + mask_secret_members(work.fields)
                      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return text;
}

}  // namespace quarn::ops
