// The route table served by the real HTTP library on a loopback port: what clients that
// send odd or broken requests get back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "app/blocking_task_queue.h"
#include "core/errors.h"
#include "http/json_reply.h"
#include "http/server_bindings.h"
#include "support/loopback_server.h"

namespace quarn::http {
namespace {

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto router = std::make_shared<Router>();
    router->mount(
        "/quarn/api/v1/dev",
        {{"GET",
          "/ping",
          [](auto&, auto&, auto& r) {
            reply_json(r, 200, {{"message", "pong"}});
          },
          {}},
         {"POST",
          "/echo",
          [](const httplib::Request& q, auto&, auto& r) {
            reply_json(r, 200, {{"length", q.body.size()}});
          },
          {}},
         {"GET", "/boom", [](auto&, auto&, auto&) -> void { throw Error("it broke"); }, {}}});
    bind_router(loopback_.server(), router);
    loopback_.server().new_task_queue = [] { return new app::BlockingTaskQueue(2); };
    port_ = loopback_.start();
  }

  // Sends raw bytes on one connection and returns the answer (the server closes after an
  // error).
  std::string exchange(const std::string& bytes) { return converse({bytes}).front(); }

  // Sends each message on one connection once the answer to the one before has come, and
  // returns the answers; an answer that did not come is empty.
  std::vector<std::string> converse(const std::vector<std::string>& messages) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const timeval deadline{10, 0};  // a server that never answers fails the test, not the run
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    std::vector<std::string> answers;
    std::string received;
    for (const std::string& bytes : messages) {
      for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before reading everything
        sent += static_cast<size_t>(n);
      }
      answers.push_back(next_answer(fd, received));
    }
    ::close(fd);
    return answers;
  }

  // The next whole answer on the connection, taken from the front of `received` and what
  // arrives after; whatever came when the server closes or goes quiet.
  static std::string next_answer(int fd, std::string& received) {
    char buffer[4096];
    for (size_t length; (length = answer_length(received)) == std::string::npos;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::exchange(received, "");
      received.append(buffer, static_cast<size_t>(n));
    }
    const size_t length = answer_length(received);
    std::string answer = received.substr(0, length);
    received.erase(0, length);
    return answer;
  }

  // The length of the first whole answer in `received`: its headers and as many body
  // bytes as they announce; npos while incomplete. (Waiting for the server to close would
  // wait out its keep-alive time.)
  static size_t answer_length(const std::string& received) {
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return std::string::npos;
    const size_t length_at = received.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > end) return end + 4;
    const size_t length = end + 4 + std::stoul(received.substr(length_at + 16));
    return received.size() >= length ? length : std::string::npos;
  }

  static int status_of(const std::string& answer) {
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
  }
  static nlohmann::json body_of(const std::string& answer) {
    const size_t start = answer.find("\r\n\r\n");
    return nlohmann::json::parse(answer.substr(start + 4));
  }

  testing::LoopbackServer loopback_;
  int port_ = 0;
};

TEST_F(HttpServiceTest, ServesRoutesAndJsonErrors) {
  httplib::Client client("127.0.0.1", port_);
  auto ping = client.Get("/quarn/api/v1/dev/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(nlohmann::json::parse(ping->body), nlohmann::json({{"message", "pong"}}));
  EXPECT_EQ(ping->get_header_value("Content-Type"), "application/json");

  auto wrong_method = client.Post("/quarn/api/v1/dev/ping", "{}", "application/json");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(nlohmann::json::parse(wrong_method->body)["message"], "Method not allowed");

  auto boom = client.Get("/quarn/api/v1/dev/boom");
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 500);
  EXPECT_EQ(nlohmann::json::parse(boom->body),
            nlohmann::json(
                {{"code", 500}, {"message", "Unknown Quarn API Error"}, {"hint", "it broke"}}));
}

TEST_F(HttpServiceTest, BadRequestsGetAClearJsonAnswer) {
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string message;
  };
  const std::string long_path(100'000, 'a');
  const Case cases[] = {
      {"garbage request line", "NOT HTTP AT ALL\r\n\r\n", 400, "Bad request"},
      {"unknown method", "BREW /quarn/api/v1/dev/ping HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "Bad request"},
      {"non-UTF-8 path", "GET /quarn/api/v1/dev/%FF%FE HTTP/1.1\r\nHost: x\r\n\r\n", 404,
       "Resource not found"},
      {"raw non-UTF-8 path", "GET /quarn/\xFF\xFE HTTP/1.1\r\nHost: x\r\n\r\n", 404,
       "Resource not found"},
      {"path past the limit",
       "GET /quarn/" + std::string(5000, 'b') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
       "URI too long"},
      {"very long path", "GET /" + long_path + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, "URI too long"},
      {"oversized header",
       "GET /quarn/api/v1/dev/ping HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20'000, 'h') +
           "\r\n\r\n",
       400, "Bad request"},
      {"unknown path", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 404, "Resource not found"},
      {"POST without a body on a GET path",
       "POST /quarn/api/v1/dev/ping HTTP/1.1\r\nHost: x\r\n\r\n", 405, "Method not allowed"},
      {"POST with a huge body on an unknown path",
       "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 404,
       "Resource not found"},
  };

  for (const Case& c : cases) {
    const std::string answer = exchange(c.request);
    ASSERT_FALSE(answer.empty()) << c.name;
    EXPECT_EQ(status_of(answer), c.status) << c.name << "\n" << answer.substr(0, 200);
    const auto body = body_of(answer);
    EXPECT_EQ(body["code"], c.status) << c.name;
    EXPECT_EQ(body["message"], c.message) << c.name;
  }
  // Still serving.
  EXPECT_EQ(status_of(exchange(
                "GET /quarn/api/v1/dev/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
            200);
}

TEST_F(HttpServiceTest, BodiesAreReadOrIgnoredWithoutHarm) {
  const std::string body = R"({"a": 1})";
  // The GET's body is a request of its own: a parser that ignores the body would answer
  // it, and read the follow-up from the wrong place.
  const std::string inner = "GET /quarn/api/v1/dev/boom HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string get_with_body =
      "GET /quarn/api/v1/dev/ping HTTP/1.1\r\nHost: x\r\nContent-Length: " +
      std::to_string(inner.size()) + "\r\n\r\n" + inner;
  const std::string follow_up =
      "POST /quarn/api/v1/dev/echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const auto answers = converse({get_with_body, follow_up});
  EXPECT_EQ(status_of(answers[0]), 200) << answers[0];
  EXPECT_EQ(body_of(answers[0]), nlohmann::json({{"message", "pong"}}));
  ASSERT_EQ(status_of(answers[1]), 200)
      << "the follow-up, not the GET's body, is answered: " << answers[1];
  EXPECT_EQ(body_of(answers[1])["length"], body.size());

  const std::string post = "POST /quarn/api/v1/dev/echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const std::string answer = exchange(post);
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_EQ(body_of(answer)["length"], body.size());
}

// A request without Content-Length or Transfer-Encoding has no body (plain `curl -X POST`):
// it is answered at once, not after the library waits for the connection to close.
TEST_F(HttpServiceTest, ARequestThatAnnouncesNoBodyHasAnEmptyOne) {
  const auto answers = converse({"POST /quarn/api/v1/dev/echo HTTP/1.1\r\nHost: x\r\n\r\n",
                                 "GET /quarn/api/v1/dev/ping HTTP/1.1\r\nHost: x\r\n\r\n"});
  ASSERT_EQ(status_of(answers[0]), 200) << answers[0];
  EXPECT_EQ(body_of(answers[0])["length"], 0);
  EXPECT_EQ(status_of(answers[1]), 200) << "the connection goes on: " << answers[1];
}

}  // namespace
}  // namespace quarn::http
