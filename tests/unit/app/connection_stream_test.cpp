#include "app/connection_stream.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/fake_clock.h"

namespace quarn::app {
namespace {

using std::chrono::seconds;

// A connected pair of sockets: the stream reads one end, the test plays the client on the
// other.
class ConnectionStreamTest : public ::testing::Test {
 protected:
  ConnectionStreamTest() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_); }
  ~ConnectionStreamTest() override {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads as the library reads headers: a byte at a time, `count` bytes or until a failure.
  std::string read_bytes(ConnectionStream& stream, size_t count) {
    std::string taken;
    char byte = 0;
    while (taken.size() < count && stream.read(&byte, 1) == 1) taken += byte;
    return taken;
  }

  int ends_[2] = {-1, -1};
  testing::FakeClock clock_;
  ConnectionTimes times_{seconds(10), seconds(5), seconds(5)};
};

TEST_F(ConnectionStreamTest, HeadersPastTheirTimeAreCutOffEvenWhenTheirBytesAreHere) {
  ConnectionStream stream(ends_[0], times_, clock_);
  stream.start_request();
  send("GET /ping HTTP/1.1\r\nHost: a\r\n");
  EXPECT_EQ(read_bytes(stream, 10), "GET /ping ");
  clock_.advance(seconds(11));
  char byte = 0;
  EXPECT_EQ(stream.read(&byte, 1), -1) << "the rest of the headers came too late";
  EXPECT_FALSE(stream.is_readable());
}

TEST_F(ConnectionStreamTest, TheBodyIsNotHeldToTheHeadersTime) {
  ConnectionStream stream(ends_[0], times_, clock_);
  stream.start_request();
  const std::string headers = "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
  send(headers + "bo");
  EXPECT_EQ(read_bytes(stream, headers.size()), headers);
  clock_.advance(seconds(11));
  char body[4] = {};
  EXPECT_EQ(stream.read(body, sizeof body), 2);
  send("dy");
  EXPECT_EQ(stream.read(body, sizeof body), 2);
  EXPECT_EQ(std::string(body, 2), "dy");

  // The next request on the connection has a time of its own again.
  stream.start_request();
  send("GET /ping HTTP/1.1\r\n");
  EXPECT_EQ(read_bytes(stream, 4), "GET ");
  clock_.advance(seconds(11));
  char byte = 0;
  EXPECT_EQ(stream.read(&byte, 1), -1);
}

TEST_F(ConnectionStreamTest, AClosedClientEndsTheRead) {
  ConnectionStream stream(ends_[0], times_, clock_);
  stream.start_request();
  ::shutdown(ends_[1], SHUT_WR);
  char byte = 0;
  EXPECT_LE(stream.read(&byte, 1), 0);
}

// The library asks for a body 4 KiB at a time; the stream takes far more from the socket
// at once, so that a large upload does not cost a system call per 4 KiB.
TEST_F(ConnectionStreamTest, ABodyIsTakenFromTheSocketInLargePieces) {
  ConnectionStream stream(ends_[0], times_, clock_);
  std::string body(size_t{128} * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  send(body);
  std::string taken(4096, '\0');
  ASSERT_EQ(stream.read(taken.data(), taken.size()), 4096);
  int left_in_socket = 0;
  ASSERT_EQ(::ioctl(ends_[0], FIONREAD, &left_in_socket), 0);
  EXPECT_EQ(left_in_socket, 64 * 1024) << "one recv takes 64 KiB";
  std::string piece(4096, '\0');
  while (taken.size() < body.size()) {
    const ssize_t read = stream.read(piece.data(), piece.size());
    ASSERT_GT(read, 0);
    taken.append(piece.data(), static_cast<size_t>(read));
  }
  EXPECT_EQ(taken, body);
}

}  // namespace
}  // namespace quarn::app
