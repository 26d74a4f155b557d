#include "app/connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quarn::app {
namespace {

// The most one recv takes. The library asks for a body in pieces of 4 KiB; served from
// here, a large upload costs a poll and a recv per 64 KiB instead of per 4 KiB.
constexpr size_t kReadChunk = size_t{64} * 1024;

bool wait_for(int socket, short events, std::chrono::milliseconds limit) {
  pollfd watched{socket, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

void close_lingering(int socket, std::chrono::milliseconds limit) {
  ::shutdown(socket, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char dropped[kReadChunk];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_for(socket, POLLIN, left)) break;
    const ssize_t got = ::recv(socket, dropped, sizeof dropped, 0);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::close(socket);
}

namespace {

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(int socket, ConnectionTimes times, const Clock& clock)
    : socket_(socket), times_(times), clock_(clock) {}

void ConnectionStream::start_request() {
  in_headers_ = true;
  headers_deadline_ = clock_.now() + times_.headers;
  line_length_ = 0;
  lines_seen_ = 0;
}

bool ConnectionStream::wait_for_request(std::chrono::milliseconds limit) {
  // As the library's own stream, which lives for one request: bytes read ahead past the
  // last request are dropped. The library never reads the body of a GET, and those bytes
  // must not be taken for a request of their own.
  buffer_start_ = 0;
  buffer_end_ = 0;
  return wait_for(socket_, POLLIN, limit);
}

std::optional<std::chrono::milliseconds> ConnectionStream::read_wait() const {
  if (!in_headers_) return times_.read;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(headers_deadline_ - clock_.now());
  if (left.count() <= 0) return std::nullopt;
  return std::min(left, times_.read);
}

bool ConnectionStream::is_readable() const {
  const auto wait = read_wait();
  if (!wait) return false;
  return buffer_start_ < buffer_end_ || wait_for(socket_, POLLIN, *wait);
}

bool ConnectionStream::is_writable() const { return wait_for(socket_, POLLOUT, times_.write); }

bool ConnectionStream::fill_buffer() {
  if (!is_readable()) return false;
  buffer_.resize(kReadChunk);  // once: a string's growth would fill it with zeros each time
  buffer_start_ = 0;
  ssize_t received = 0;
  do {
    received = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
  } while (received < 0 && errno == EINTR);
  buffer_end_ = received > 0 ? static_cast<size_t>(received) : 0;
  return received > 0;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  // Bytes already here count only within the headers' time: a client may not stretch
  // its headers by sending them ahead in a piece that never ends.
  if (in_headers_ && !read_wait()) return -1;
  if (buffer_start_ == buffer_end_ && !fill_buffer()) return -1;
  const size_t taken = std::min(size, buffer_end_ - buffer_start_);
  std::memcpy(ptr, buffer_.data() + buffer_start_, taken);
  buffer_start_ += taken;
  if (in_headers_) watch_for_header_end(ptr, taken);
  return static_cast<ssize_t>(taken);
}

void ConnectionStream::watch_for_header_end(const char* data, size_t size) {
  for (size_t i = 0; i < size && in_headers_; ++i) {
    if (data[i] == '\n') {
      // The blank line after the request line and its headers ends the header block.
      if (line_length_ == 0 && lines_seen_ > 0) in_headers_ = false;
      ++lines_seen_;
      line_length_ = 0;
    } else if (data[i] != '\r') {
      ++line_length_;
    }
  }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t sent = 0;
  do {
    sent = ::send(socket_, ptr, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    address_of(address, ip, port);
  }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    address_of(address, ip, port);
  }
}

}  // namespace quarn::app
