#include "migration_protocol/migration_status.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quarn::migration_protocol {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 27> kTexts{{
    {20, "Preparring files..."},
    {30, "Cloning module..."},
    {40, "Initializing..."},
    {41, "Deploying clone..."},
    {42, "Closing prod file..."},
    {43, "Starting migration..."},
    {50, "Migrating..."},
    {51, "Migrating..."},
    {52, "Running Script..."},
    {70, "Update Error"},
    {71, "Migration Timeout"},
    {72, "Unknown Quarn API Error"},
    {73, "Migration Canceled"},
    {74, "Encryption Mismatch"},
    {75, "Missing EAR Key"},
    {76, "Missing API Key"},
    {77, "Could not open source"},
    {78, "Not enough disk space available to start migration"},
    {79, "Migration succeded, but post migration script failed, reverted to before migration."},
    {80, "Could not close source"},
    {81, "Not enough memory available to start migration"},
    {82, "Migration timed out and reverted to before migration"},
    {90, "Migration Succeeded"},
    {91, "Finishing update..."},
    {92, "Update Succeeded"},
    {94, "Migration succeded, but post migration script failed"},
    {95, "Migration succeded and post migration script succeeded"},
}};

}  // namespace

std::string_view status_message(int status_code) {
  const auto found =
      std::ranges::find(kTexts, status_code, &std::pair<int, std::string_view>::first);
  return found == kTexts.end() ? "Unknown Erorr" : found->second;
}

}  // namespace quarn::migration_protocol
