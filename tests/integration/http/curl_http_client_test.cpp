// The libcurl client against the real HTTP library on loopback ports: methods, headers,
// bodies (none, JSON, a file streamed as a form part), transport failures and refusal of
// an HTTPS peer that the trust store does not vouch for.
#include "http/curl_http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "process/posix_command_runner.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace quarn::http {
namespace {

// Sends requests through the libcurl client to real servers on loopback and checks both ends of
// the exchange. In the fixture one handler takes every GET, POST, PATCH and DELETE, stores what
// arrived in a Seen and answers; the test then compares the reply with a copy of that record. The
// record is shared between the server's threads and the test, so it is reached under a mutex. The
// tests outside the fixture set up their own peer, or none, to provoke oversized replies, failed
// connections and refusals.
struct Seen {
  std::string method, path, authorization, content_type, content_length, body;
  std::string file_name, file_content, field_value;
};

class CurlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto record = [this](const httplib::Request& request, httplib::Response& response) {
      const std::lock_guard lock(mutex_);
      // Replaces the whole record, so nothing from an earlier request remains. The values follow
      // the order of Seen's fields; the last three are filled below only when the form parts are
      // there.
      seen_ = {request.method,
               request.path,
               request.get_header_value("Authorization"),
               request.get_header_value("Content-Type"),
               request.get_header_value("Content-Length"),
               request.body,
               "",
               "",
               ""};
      if (request.has_file("upload")) {
        seen_.file_name = request.get_file_value("upload").filename;
        seen_.file_content = request.get_file_value("upload").content;
      }
      if (request.has_file("note")) seen_.field_value = request.get_file_value("note").content;
      // The one path that answers with an error status; all others give 200.
      response.status = request.path == "/missing" ? 404 : 200;
      response.set_content(R"({"ok":true})", "application/json");
    };
    httplib::Server& server = loopback_.server();
    server.Get(".*", record);
    server.Post(".*", record);
    server.Patch(".*", record);
    server.Delete(".*", record);
    // Started after the routes are in place, and before any call to url(), which needs the port.
    port_ = loopback_.start();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  Seen seen() {
    // Returns a copy made under the lock, so a later request cannot change what the test is
    // comparing.
    const std::lock_guard lock(mutex_);
    return seen_;
  }

  std::mutex mutex_;
  Seen seen_;
  CurlHttpClient client_;
  int port_ = 0;
  testing::LoopbackServer loopback_;  // last: stops serving before what it records goes
};

TEST_F(CurlClientTest, JsonBodiesAndHeadersArrive) {
  const HttpResponse reply =
      client_.send({Method::kPatch,
                    url("/layouts/X/records/1"),
                    {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
                    nlohmann::ordered_json{{"fieldData", {{"a", "é"}}}},
                    std::nullopt});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), (nlohmann::ordered_json{{"ok", true}}));
  const Seen request = seen();
  EXPECT_EQ(request.method, "PATCH");
  EXPECT_EQ(request.authorization, "Bearer t");
  EXPECT_EQ(request.body, R"({"fieldData":{"a":"é"}})");
}

TEST_F(CurlClientTest, NoBodyMeansAnEmptyBody) {
  for (const Method method : {Method::kPost, Method::kDelete, Method::kGet}) {
    const HttpResponse reply = client_.send({method, url("/sessions/"), {}, {}, std::nullopt});
    EXPECT_EQ(reply.status, 200);
    const Seen request = seen();
    EXPECT_EQ(request.method, text_of(method));
    EXPECT_TRUE(request.body.empty());
    // A POST has to say that no body follows, or the peer may wait for one. The header is not
    // checked for GET and DELETE.
    if (method == Method::kPost) {
      EXPECT_EQ(request.content_length, "0");
    }
  }
}

TEST_F(CurlClientTest, AnyStatusIsAReply) {
  // A 404 comes back as a response and not as an exception, so callers have to look at the status
  // themselves.
  EXPECT_EQ(client_.send({Method::kGet, url("/missing"), {}, {}, std::nullopt}).status, 404);
}

TEST_F(CurlClientTest, AFormFilePartIsReadFromDisk) {
  testing::TempFolder folder;
  const auto file = folder.write("clone.fmp12", std::string(300000, 'x'));
  MultipartForm form{{{"note", "hello"}}, {{"upload", file, "", "application/octet-stream"}}};
  const HttpResponse reply = client_.send({Method::kPost, url("/upload"), {}, form, std::nullopt});
  EXPECT_EQ(reply.status, 200);
  const Seen request = seen();
  // The name that arrives is the last part of the path, without the folder.
  EXPECT_EQ(request.file_name, "clone.fmp12");
  EXPECT_EQ(request.file_content.size(), 300000u);
  EXPECT_EQ(request.field_value, "hello");
  // Tests the start only, as the header goes on with a boundary that differs between requests.
  EXPECT_EQ(request.content_type.rfind("multipart/form-data", 0), 0u);
}

// A reply over the request's cap is a failure of its own kind, never a cut reply, whether
// its length is announced or it streams on (a peer sending 1 GiB as fast as it can), and
// whatever its status; the transfer stops at the cap.
TEST(CurlClientReplyCap, AReplyOverItsCapIsAFailureOfItsOwnKind) {
  constexpr uint64_t kCap = uint64_t{64} * 1024;
  // As large as the cap: the first streamed chunk just fits and the second goes over.
  constexpr size_t kChunk = size_t{64} * 1024;
  constexpr uint64_t kEndless = uint64_t{1} << 30;
  // Used by the handler on the server's thread, so it is atomic and declared before loopback,
  // which is destroyed first.
  std::atomic<uint64_t> streamed = 0;
  testing::LoopbackServer loopback;
  loopback.server().Get(
      "/announced", [](const httplib::Request& request, httplib::Response& response) {
        // The status can be set by the query, to show that an oversized error reply fails in the
        // same way as a 200.
        response.status =
            request.has_param("status") ? std::stoi(request.get_param_value("status")) : 200;
        // 65,536 bytes with "exact", otherwise 65,537: the smallest body that is over the cap.
        response.set_content(std::string(request.has_param("exact") ? kCap : kCap + 1, 'x'),
                             "text/plain");
      });
  loopback.server().Get("/streamed", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [&](size_t, httplib::DataSink& sink) {
                                            static const std::string chunk(kChunk, 'y');
                                            // Ends the stream at 1 GiB, so a client without a
                                            // working cap fails the test and does not hang it.
                                            if (streamed >= kEndless) {
                                              sink.done();
                                              return true;
                                            }
                                            streamed += kChunk;
                                            return sink.write(chunk.data(), chunk.size());
                                          });
  });
  const int port = loopback.start();
  const auto request = [port](const std::string& path) {
    return HttpRequest{Method::kGet, "http://127.0.0.1:" + std::to_string(port) + path,
                       {},           {},
                       std::nullopt, kCap};
  };
  CurlHttpClient client;

  // The cap is inclusive: a body of exactly 65,536 bytes is delivered whole.
  EXPECT_EQ(client.send(request("/announced?exact=1")).body.size(), kCap);
  for (const std::string path : {"/announced", "/announced?status=500", "/streamed"}) {
    try {
      client.send(request(path));
      // Not fatal, so the remaining paths are still tried.
      ADD_FAILURE() << path << " must fail";
    } catch (const ReplyTooLarge& e) {
      EXPECT_STREQ(e.what(), "Reply larger than 65536 bytes") << path;
    }
  }
  // What the kernel's socket buffers took beyond the cap, no more.
  EXPECT_LT(streamed.load(), uint64_t{64} * 1024 * 1024);
}

TEST(CurlClientFailures, AnUnreachablePeerIsATransportError) {
  CurlHttpClient client;
  // Port 1 on loopback: nothing listens there.
  EXPECT_THROW(client.send({Method::kGet, "http://127.0.0.1:1/x", {}, {}, std::nullopt}), Error);
}

TEST(CurlClientFailures, PlainHttpToAnotherHostIsRefused) {
  CurlHttpClient client;
  try {
    client.send({Method::kGet, "http://192.0.2.1/x?token=abc", {}, {}, std::nullopt});
    FAIL() << "must be refused";
  } catch (const Error& e) {
    // The text stops before the query, so a token passed there does not end up in messages.
    EXPECT_STREQ(e.what(), "Refused to send a request to http://192.0.2.1/x");
  }
}

TEST(CurlClientFailures, AnUntrustedCertificateIsRefused) {
  testing::TempFolder folder;
  process::PosixCommandRunner runner;
  const auto key = folder.path() / "key.pem";
  const auto cert = folder.path() / "cert.pem";
  // Makes a self-signed certificate for this run, which no trust store knows. With -nodes the key
  // has no passphrase, so the server can load it unattended.
  const auto made = runner.run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                        "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout",
                                        key.string(), "-out", cert.string()});
  // The last check that may leave the test early. Once the thread below runs, returning before
  // join() would destroy a joinable std::thread and end the whole process.
  ASSERT_EQ(made.exit_status, 0) << made.output;
  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.Get("/x", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  // Binding comes before the thread starts, so the port is known when the request is built.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  CurlHttpClient client;
  try {
    client.send(
        {Method::kGet, "https://127.0.0.1:" + std::to_string(port) + "/x", {}, {}, std::nullopt});
    ADD_FAILURE() << "a self-signed peer must be refused";
  } catch (const Error& e) {
    // The word ties the error to the certificate; a plain connection failure would also be an
    // Error.
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  // listen_after_bind() returns only once the server is stopped, so join() before this would wait
  // forever.
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace quarn::http
