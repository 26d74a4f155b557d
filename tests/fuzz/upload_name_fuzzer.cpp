// Fuzz target: any file name an upload's form part may give, through the rules that decide
// whether it is saved in a migration's folder. A name they let through stays a file of
// that folder, is shown as it is (UTF-8 without control characters) and takes none of the
// migration's own files' names in any letter case.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/control_characters.h"
#include "core/text_case.h"
#include "core/utf8.h"
#include "prod/migration_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> kAllowed = {"log", "json", "fmp12"};
  static const std::vector<std::string> kReserved = {
      "m1.json", "migration.log", "invoices_source.fmp12", "invoices_target.fmp12"};
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (quarn::prod::upload_name_refusal(name, kAllowed, kReserved)) return 0;

  const std::filesystem::path folder = "/opt/Quarn/migrations/m1";
  const std::filesystem::path saved = (folder / std::string(name)).lexically_normal();
  if (saved.parent_path() != folder || saved.filename() != name) __builtin_trap();
  if (quarn::has_control_character(name) || quarn::to_valid_utf8(name) != name) __builtin_trap();
  const std::string lower = quarn::lower_case(name);
  for (const std::string& reserved : kReserved) {
    if (lower == reserved) __builtin_trap();
  }
  return 0;
}
