/*
 * Runs one IncomingFile through its whole life; its destructor cleans up when a step throws.
 */
#include "core/atomic_file.h"

#include "core/incoming_file.h"

namespace quarn {

void replace_file_whole(const std::filesystem::path& file, std::string_view content, mode_t mode) {
  IncomingFile incoming(file, mode);
  incoming.write_all(content);
  incoming.commit();
}

}  // namespace quarn
