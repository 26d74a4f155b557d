/*
 * Turns the current errno into an OperationFailure, so call it straight after the failed system
 * call.
 */
#include "privileged/refusal.h"

#include <cerrno>
#include <cstring>

#include "core/error_text.h"

namespace quarn::privileged {

void fail_with_errno(const std::string& action, const std::string& what) {
  throw OperationFailure("cannot " + action + " " + what + ": " + error_text(errno));
}

}  // namespace quarn::privileged
