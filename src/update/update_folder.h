// Where an update lives: its folder under QUARN_HOME/updates, named by its update id. The
// handler keeps no other record of an update; the installer writes its progress there.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/settings.h"

namespace quarn::update {

inline std::filesystem::path update_folder(const Settings& settings, std::string_view update_id) {
  return settings.os.join(settings.os.quarn_home, {"updates", update_id});
}

}  // namespace quarn::update
