// The text of the quarn::Error a call throws, for tests that compare failure texts.
#pragma once

#include <functional>
#include <string>

#include "core/errors.h"

namespace quarn::testing {

// The error's text, or "no error" when the call returned normally.
inline std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace quarn::testing
