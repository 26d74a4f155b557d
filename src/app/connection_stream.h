// One client connection as the HTTP library reads and writes it, with the time limits that
// keep a slow client from holding a request thread: a request's whole header block must
// arrive within `headers` of its start, and no single wait for the client may pass `read`
// (reading) or `write` (writing). A body is paced apart, by the route that reads it
// (http/body_pace.h).
//
// The header block ends at its blank line; the stream sees it pass in what it hands out
// (the library reads headers a byte at a time), so it knows when the body begins.
// Used by the one request thread serving the connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/clock.h"

namespace quarn::app {

struct ConnectionTimes {
  std::chrono::milliseconds headers{10'000};
  std::chrono::milliseconds read{5'000};
  std::chrono::milliseconds write{5'000};
};

// Ends a connection whose replies are all written. A client may still be sending a body
// the reply refused (a 413 or 507 in the middle of an upload): closing a socket with
// unread bytes resets the connection at once, and the reset drops what of the reply had
// not left yet, so the client would see a cut reply or none. So the writing side is shut
// first, and what the client still sends is read and dropped until it closes too, at most
// for `limit`; then the socket is closed.
void close_lingering(int socket, std::chrono::milliseconds limit);

class ConnectionStream final : public httplib::Stream {
 public:
  // Does not own `socket`.
  ConnectionStream(int socket, ConnectionTimes times, const Clock& clock);

  // The next request begins now: its headers' time starts.
  void start_request();

  // Waits up to `limit` for the client to begin its next request; false when it sends
  // none. What was read ahead of the last request is dropped.
  bool wait_for_request(std::chrono::milliseconds limit);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

 private:
  // How long the next wait for the client may last: nothing when the headers' time is up.
  std::optional<std::chrono::milliseconds> read_wait() const;
  bool fill_buffer();
  void watch_for_header_end(const char* data, size_t size);

  int socket_;
  ConnectionTimes times_;
  const Clock& clock_;
  std::string buffer_;  // bytes received: those from buffer_start_ to buffer_end_ not handed out
  size_t buffer_start_ = 0;
  size_t buffer_end_ = 0;
  bool in_headers_ = false;
  Clock::TimePoint headers_deadline_{};
  size_t line_length_ = 0;  // characters of the current header line, '\r' left out
  size_t lines_seen_ = 0;
};

}  // namespace quarn::app
