// The one error type of the handler. Its text is what users, logs and replies see, so
// it is written exactly as the message that should appear there.
#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace quarn
