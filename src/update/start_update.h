// `update_quarn`: starting a self-update. The administrator's credentials are checked
// with fmsadmin, the installer for this system is fetched and its signature checked, and
// the verified installer is started detached with the credentials, left to run on its own
// and to write its progress into the update's folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "process/process_starter.h"
#include "services/services.h"
#include "update/running_version.h"
#include "update/update_reply.h"

namespace quarn::update {

// What an update reaches: the common services and the starter of the detached installer.
struct UpdateServices {
  services::Common common;
  process::ProcessStarter& starter;
  // Who must own the signing key's file: root, so the service account cannot replace it.
  uid_t key_owner = 0;
  // The version that runs: an installer whose manifest names an older one is refused.
  std::string_view running_version = kRunningVersion;
};

// "Failed to download the update script": the download was not answered with 200, or the
// installer failed its check, or there was nothing to check it against.
inline constexpr std::string_view kFailedDownload = "Failed to download the update script";

// The replies of POST /update for credentials already trimmed: 400 for refused
// credentials, an unknown OS_TYPE, a refused installer or any failure (its text, the
// password masked), 202 {"message": "Upgrade initiated", "id": ...} once the installer
// runs. Never throws.
UpdateReply update_quarn(const UpdateServices& services, const std::string& username,
                         const std::string& password);

}  // namespace quarn::update
