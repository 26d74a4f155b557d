#include "privileged/refusal.h"

#include <cerrno>
#include <cstring>

namespace quarn::privileged {

void fail_with_errno(const std::string& action, const std::string& what) {
  throw OperationFailure("cannot " + action + " " + what + ": " + std::strerror(errno));
}

}  // namespace quarn::privileged
