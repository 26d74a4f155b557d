// The system's text for an error number (errno), safe from any thread: strerror may share
// one buffer between threads. Header only, so the privileged helper can use it too.
#pragma once

#include <string.h>

#include <string>

namespace quarn {

namespace error_text_detail {
// strerror_r comes in two forms: the GNU one returns the text, the POSIX one fills the buffer.
inline const char* text_from(const char* returned, const char*) { return returned; }
inline const char* text_from(int, const char* buffer) { return buffer; }
}  // namespace error_text_detail

inline std::string error_text(int error_number) {
  char buffer[256] = "";
  return error_text_detail::text_from(::strerror_r(error_number, buffer, sizeof buffer), buffer);
}

}  // namespace quarn
