#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/connection_stream.h"

namespace quarn::app {
namespace {

// A loopback TCP connection: the server's end and the client's.
struct Connection {
  Connection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~Connection() { ::close(client); }
  int server = -1;
  int client = -1;
};

void write_all(int socket, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t wrote = ::send(socket, bytes.data() + sent, bytes.size() - sent, 0);
    ASSERT_GT(wrote, 0) << std::strerror(errno);
    sent += static_cast<size_t>(wrote);
  }
}

// A client still sending a body the server will not read (a refused upload) must get the
// server's whole reply and its end, not a reset that drops the rest of the reply.
TEST(CloseLingering, AClientStillSendingGetsTheWholeReply) {
  Connection connection;
  write_all(connection.client, std::string(64 * 1024, 'b'));  // never read by the server
  const std::string reply(4 * 1024 * 1024, 'r');
  size_t received = 0;
  int ended_with = -1;  // 0: the server's end of the stream; else the error
  std::thread client([&] {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::recv(connection.client, buffer, sizeof buffer, 0);
      if (got > 0) {
        received += static_cast<size_t>(got);
        continue;
      }
      ended_with = got == 0 ? 0 : errno;
      break;
    }
    ::shutdown(connection.client, SHUT_WR);  // as a client closes after the reply
  });
  write_all(connection.server, reply);
  close_lingering(connection.server, std::chrono::seconds(10));
  client.join();
  EXPECT_EQ(received, reply.size());
  EXPECT_EQ(ended_with, 0) << std::strerror(ended_with);
}

}  // namespace
}  // namespace quarn::app
