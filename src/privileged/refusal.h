// How the privileged file helper says no, and how it reports a failure of the work itself.
// A Refusal is a request the helper will not carry out (outside its folders, a link, a
// shared file): it ends with exit status 2. An OperationFailure is an error of the system
// (I/O, a missing folder): it ends with exit status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace quarn::privileged {

inline constexpr int kExitRefused = 2;
inline constexpr int kExitFailed = 1;

class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OperationFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failure of a system call on `what`, with errno's text.
[[noreturn]] void fail_with_errno(const std::string& action, const std::string& what);

}  // namespace quarn::privileged
