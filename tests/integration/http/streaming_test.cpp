// Large bodies both ways through the real server binding and the real libcurl client on a
// loopback port: uploads to streamed routes read part by part, file replies sent in
// chunks, downloads written straight to a file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "http/curl_http_client.h"
#include "http/file_reply.h"
#include "http/json_reply.h"
#include "http/server_bindings.h"
#include "http/streamed_body.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace quarn::http {
namespace {

// Sends large bodies between HTTP clients and a server on a loopback port and compares what
// arrives by status, size and digest. The fixture mounts its routes under /t, binds the router and
// only then starts the server, whose port the request helpers need. Streamed routes hand each part
// to a sink that hashes it, and its summary travels back to the test as the JSON reply. Server
// threads and the test thread share the count of uploads taken, guarded by a mutex. The budget
// test builds its own server and holds one request open while it sends others.
constexpr uint64_t kMiB = uint64_t{1024} * 1024;

// SHA-256 of what is fed to it, in hex.
class Digest {
 public:
  Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void add(std::string_view data) { EVP_DigestUpdate(context_.get(), data.data(), data.size()); }
  // Ends the computation, so it may be called once and no add() may follow. The 32 bytes of a
  // SHA-256 become 64 hex characters.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

std::string digest_of(std::string_view data) {
  Digest digest;
  digest.add(data);
  return digest.hex();
}

// What a streamed route keeps of each part: its headers, size and digest, never the content.
class DigestingSink final : public PartSink {
 public:
  // Nothing announces the end of a part, so the start of the next one closes the digest of the one
  // before.
  void begin_part(const PartHeader& header) override {
    finish_part();
    parts_.push_back({{"name", header.name}, {"filename", header.filename}, {"size", 0}});
    digest_ = std::make_unique<Digest>();
  }
  // Needs a part already begun: without one there is neither an entry in parts_ nor a digest to
  // add to.
  void write(std::string_view chunk) override {
    largest_chunk_ = std::max<uint64_t>(largest_chunk_, chunk.size());
    parts_.back()["size"] = parts_.back()["size"].get<uint64_t>() + chunk.size();
    digest_->add(chunk);
  }
  // Closes the last part, which no further begin_part() follows.
  nlohmann::json summary() {
    finish_part();
    return {{"parts", parts_}, {"largest_chunk", largest_chunk_}};
  }

 private:
  void finish_part() {
    // The exchange leaves digest_ null, so a second call, or the call before the very first part,
    // does nothing.
    if (digest_) parts_.back()["sha256"] = std::exchange(digest_, nullptr)->hex();
  }
  nlohmann::json parts_ = nlohmann::json::array();
  std::unique_ptr<Digest> digest_;
  uint64_t largest_chunk_ = 0;
};

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3158073 bytes: an odd size, so chunks of an even size end in a short one. It also lies
    // between the 1 MiB and 4 MiB caps of the download tests.
    log_ = folder_.write("handler.log", patterned(3 * kMiB + 12345));
    const StreamedHandler digest_parts = [this](const httplib::Request&, const PathParams&,
                                                StreamedBody& body, httplib::Response& response) {
      DigestingSink sink;
      body.read(sink);
      // Reached only when read() has returned, so a read that ends in an exception leaves the
      // count as it was.
      const std::lock_guard lock(mutex_);
      ++uploads_taken_;
      reply_json(response, 200, sink.summary());
    };
    auto router = std::make_shared<Router>();
    // Both streamed routes share one handler and differ in their limit. /echo sets no limit of its
    // own and so falls under the in-memory cap.
    router->mount(
        "/t",
        {
            {"POST", "/upload", StreamedEndpoint{kMaxInMemoryBody + 8 * kMiB, digest_parts}, {}},
            {"POST", "/small/<name>", StreamedEndpoint{kMiB, digest_parts}, {}},
            {"POST",
             "/echo",
             [](const httplib::Request& q, auto&, auto& r) {
               reply_json(r, 200, {{"length", q.body.size()}});
             },
             {}},
            {"GET",
             "/log",
             [this](auto&, auto&, auto& r) { reply_file(r, log_, "text/plain"); },
             {}},
            {"GET",
             "/gone",
             [this](auto&, auto&, auto& r) {
               // No test writes gone.log, so opening it fails.
               reply_file(r, folder_.path() / "gone.log", "text/plain");
             },
             {}},
        });
    bind_router(loopback_.server(), router);
    port_ = loopback_.start();
  }

  // Bytes that differ from one position to the next, so a lost or repeated chunk shows.
  static std::string patterned(size_t size) {
    std::string data(size, '\0');
    // 251 is prime, so i * 7 alone would repeat every 251 bytes; i / 4096 moves each 4096-byte
    // block one step further. Index 1 gives 7, index 36 gives 252 % 251 = 1, index 4096 gives
    // 28673 % 251 = 59.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    return data;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/t" + path;
  }
  HttpRequest upload(const std::string& path, const std::filesystem::path& file,
                     Headers headers = {}) const {
    // The text field goes before the file, which is why the tests find "note" at index 0 and
    // "file" at index 1. The announced file name differs from the one on disk, so a mix-up of the
    // two shows.
    MultipartForm form{{{"note", "clone of Invoices"}},
                       {{"file", file, "Invoices.fmp12", "application/octet-stream"}}};
    return {Method::kPost, url(path), std::move(headers), form, std::nullopt};
  }
  int uploads_taken() {
    const std::lock_guard lock(mutex_);
    return uploads_taken_;
  }

  testing::TempFolder folder_;
  std::filesystem::path log_;
  CurlHttpClient client_;
  std::mutex mutex_;
  int uploads_taken_ = 0;
  int port_ = 0;
  testing::LoopbackServer loopback_;  // last: stops serving before what it uses goes
};

TEST_F(StreamingTest, AnUploadLargerThanTheInMemoryCapArrivesIntactPartByPart) {
  // 3 MiB past the in-memory cap, with 5 MiB left below the limit of /upload for the form's own
  // boundaries and headers.
  const std::string content = patterned(kMaxInMemoryBody + 3 * kMiB);
  const auto file = folder_.write("clone.fmp12", content);
  const HttpResponse reply = client_.send(upload("/upload", file));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto summary = nlohmann::json::parse(reply.body);
  const auto& parts = summary["parts"];
  ASSERT_EQ(parts.size(), 2u) << reply.body;
  EXPECT_EQ(parts[0]["name"], "note");
  // A digest that ran on into the second part would fail here, so this also covers the change from
  // one part to the next.
  EXPECT_EQ(parts[0]["sha256"], digest_of("clone of Invoices"));
  EXPECT_EQ(parts[1]["name"], "file");
  EXPECT_EQ(parts[1]["filename"], "Invoices.fmp12");
  EXPECT_EQ(parts[1]["size"], content.size());
  EXPECT_EQ(parts[1]["sha256"], digest_of(content));
  EXPECT_LT(summary["largest_chunk"].get<uint64_t>(), kMiB) << "the body must come in chunks";
  // The library's small reads are gathered into large writes.
  EXPECT_GE(summary["largest_chunk"].get<uint64_t>(), 64 * 1024)
      << "the content must come in large writes";
}

TEST_F(StreamingTest, AnUploadOverTheRoutesLimitIsRefusedWith413AndNotTaken) {
  // Twice the 1 MiB limit of /small.
  const auto file = folder_.write("clone.fmp12", patterned(2 * kMiB));
  struct Case {
    std::string name;
    Headers headers;
  };
  const Case cases[] = {
      {"length announced: refused before reading", {}},
      {"chunked: refused while reading", {{"Transfer-Encoding", "chunked"}}},
  };
  for (const Case& c : cases) {
    const HttpResponse reply = client_.send(upload("/small/a", file, c.headers));
    EXPECT_EQ(reply.status, 413) << c.name;
    EXPECT_EQ(reply.json(), (nlohmann::ordered_json{{"code", 413},
                                                    {"message", "Payload too large"},
                                                    {"hint", standard_description(413)}}))
        << c.name;
  }
  EXPECT_EQ(uploads_taken(), 0);
  // Under the limit the same route takes it.
  const auto small = folder_.write("small.fmp12", patterned(kMiB / 2));
  EXPECT_EQ(client_.send(upload("/small/a", small)).status, 200);
  EXPECT_EQ(uploads_taken(), 1);
}

TEST_F(StreamingTest, AnOrdinaryRouteKeepsTheInMemoryCap) {
  const std::string fits = R"({"a": 1})";
  const HttpResponse taken = client_.send(
      {Method::kPost, url("/echo"), {}, nlohmann::ordered_json::parse(fits), std::nullopt});
  EXPECT_EQ(taken.status, 200);
  // The file alone is one byte over the cap, and the form around it adds more.
  const auto file = folder_.write("big.bin", patterned(kMaxInMemoryBody + 1));
  // A small form to this route gets 415, so the 413 shows that the size is judged before the kind
  // of body.
  const HttpResponse refused = client_.send(upload("/echo", file));
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.json()["message"], "Payload too large");
}

// A chunked body announces no length: it is counted while it arrives and refused once past
// the cap, never taken in whole.
TEST_F(StreamingTest, AChunkedBodyOfAnOrdinaryRouteIsCountedAgainstTheCap) {
  httplib::Client client("127.0.0.1", port_);
  const auto send_chunked = [&](uint64_t size) {
    const std::string piece(kMiB, 'x');
    // A content provider without a length makes httplib send the body in chunks. It is called
    // again and again, so sent lives in the mutable lambda; for 2 MiB it goes 0, 1 MiB, 2 MiB.
    return client.Post(
        "/t/echo",
        [&, sent = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
          // sent never passes size, so the subtraction cannot wrap; the last piece may be shorter
          // than 1 MiB.
          const uint64_t length = std::min<uint64_t>(piece.size(), size - sent);
          if (length > 0 && !sink.write(piece.data(), length)) return false;
          sent += length;
          // Ends the chunked body; without it httplib would go on asking for data.
          if (sent == size) sink.done();
          return true;
        },
        "application/json");
  };
  const auto refused = send_chunked(kMaxInMemoryBody + kMiB);
  // The result is empty when no reply was read, so it is checked before it is dereferenced.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(nlohmann::json::parse(refused->body)["message"], "Payload too large");
  const auto taken = send_chunked(2 * kMiB);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200);
  EXPECT_EQ(nlohmann::json::parse(taken->body)["length"], 2 * kMiB);
}

// The worker's budget of bodies held at once: a body it cannot hold while another is held
// is refused with 503 before it is read, announced or in chunks; once that one is done the
// same body is taken, and every share is given back.
TEST(BodyBudgetOfAWorker, ABodyPastTheBudgetIsRefusedWith503UntilTheHeldOneIsDone) {
  // Room for one body of 3 MiB but not for two, which would need 6 MiB.
  BodyBudget budget(4 * kMiB);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  auto router = std::make_shared<Router>();
  router->mount("/t", {{"POST",
                        "/hold",
                        [&](const httplib::Request& q, auto&, auto& r) {
                          std::unique_lock lock(mutex);
                          holding = true;
                          changed.notify_all();
                          // Waiting gives up the mutex, so the test can set release, while the
                          // request and its body stay alive because the handler has not returned.
                          changed.wait(lock, [&] { return release; });
                          reply_json(r, 200, {{"length", q.body.size()}});
                        },
                        {}},
                       {"POST",
                        "/echo",
                        [](const httplib::Request& q, auto&, auto& r) {
                          reply_json(r, 200, {{"length", q.body.size()}});
                        },
                        {}}});
  // Static storage lets the clock outlive the server that is given it.
  static const SystemClock clock;
  testing::LoopbackServer loopback;
  bind_router(loopback.server(), router,
              BodyRules{clock, kOrdinaryBodyPace, kUploadBodyPace, &budget});
  loopback.server().set_keep_alive_max_count(1);  // no connection left for the stop to wait out
  const int port = loopback.start();
  const std::string three_mib(3 * kMiB, ' ');
  std::thread held([&] {
    httplib::Client client("127.0.0.1", port);
    // Blanks after "{}" are still valid JSON, so the body is large without large content.
    const auto reply = client.Post("/t/hold", "{}" + three_mib, "application/json");
    EXPECT_TRUE(reply && reply->status == 200);
  });
  {
    std::unique_lock lock(mutex);
    // Sending before the handler has its body would let the second request win the budget. The
    // predicate also covers a notification that came before this wait.
    changed.wait(lock, [&] { return holding; });
  }
  // curl takes a reply that comes while it still sends the body.
  CurlHttpClient curl;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/t/echo";
  const nlohmann::ordered_json body = {{"a", three_mib}};
  for (const Headers& framing : {Headers{}, Headers{{"Transfer-Encoding", "chunked"}}}) {
    const HttpResponse refused = curl.send({Method::kPost, url, framing, body, std::nullopt});
    EXPECT_EQ(refused.status, 503) << framing.size();
    EXPECT_EQ(refused.json()["message"], "Service unavailable") << framing.size();
  }
  {
    const std::lock_guard lock(mutex);
    // Set under the mutex, so the handler cannot miss the change between its check and its wait.
    release = true;
    changed.notify_all();
  }
  // Waits for the held reply to arrive before the same body is tried again.
  held.join();
  EXPECT_EQ(curl.send({Method::kPost, url, {}, body, std::nullopt}).status, 200);
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST_F(StreamingTest, AFormSentToAnOrdinaryRouteIsRefusedUnread) {
  // 1 KiB is far below the cap, so only the kind of body can be the reason for the refusal.
  const auto file = folder_.write("small.bin", patterned(1024));
  const HttpResponse refused = client_.send(upload("/echo", file));
  EXPECT_EQ(refused.status, 415);
}

TEST_F(StreamingTest, AFileReplyArrivesByteIdentical) {
  const HttpResponse reply = client_.send({Method::kGet, url("/log"), {}, {}, std::nullopt});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), std::filesystem::file_size(log_));
  // Comparing digests keeps a mismatch down to 64 characters instead of printing 3 MiB twice.
  EXPECT_EQ(digest_of(reply.body), digest_of(testing::TempFolder::read(log_)));
}

TEST_F(StreamingTest, AFileThatCannotBeOpenedTakesTheRoutesErrorPath) {
  const HttpResponse reply = client_.send({Method::kGet, url("/gone"), {}, {}, std::nullopt});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json()["message"], "Unknown Quarn API Error");
  // The hint carries the cause, while the message stays the general one.
  EXPECT_NE(reply.json()["hint"].get<std::string>().find("Cannot open"), std::string::npos)
      << reply.body;
}

TEST_F(StreamingTest, ADownloadWithinItsCapIsWrittenToTheFile) {
  const auto target = folder_.path() / "download" / "installer.bin";
  // The target's folder has to exist beforehand; a download into a missing one fails, as the last
  // test here shows.
  std::filesystem::create_directories(target.parent_path());
  const HttpResponse reply =
      client_.download_to_file({Method::kGet, url("/log"), {}, {}, std::nullopt}, target, 4 * kMiB);
  EXPECT_EQ(reply.status, 200);
  // The content went to the file, so none of it is kept in the reply.
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(digest_of(testing::TempFolder::read(target)),
            digest_of(testing::TempFolder::read(log_)));
}

TEST_F(StreamingTest, ADownloadOverItsCapFailsAndLeavesNoFile) {
  const auto target = folder_.path() / "installer.bin";
  try {
    client_.download_to_file({Method::kGet, url("/log"), {}, {}, std::nullopt}, target, kMiB);
    // Reached only when nothing was thrown; it records the failure and lets the check below run as
    // well.
    ADD_FAILURE() << "a download over its cap must fail";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), download_too_large(kMiB));
  }
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(StreamingTest, ADownloadOfAMissingResourceReturnsTheStatusAndLeavesNoFile) {
  const auto target = folder_.path() / "installer.bin";
  const HttpResponse reply = client_.download_to_file(
      {Method::kGet, url("/nothing-here"), {}, {}, std::nullopt}, target, kMiB);
  EXPECT_EQ(reply.status, 404);
  // The body of an error reply stays in memory and can be read, where a successful download leaves
  // it empty.
  EXPECT_EQ(reply.json()["message"], "Resource not found");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(StreamingTest, ADownloadToAPlaceThatCannotBeWrittenFails) {
  const auto target = folder_.path() / "no-such-folder" / "installer.bin";
  try {
    client_.download_to_file({Method::kGet, url("/log"), {}, {}, std::nullopt}, target, kMiB);
    ADD_FAILURE() << "must fail";
  } catch (const Error& e) {
    // The log is also over this 1 MiB cap, so the text matters: rfind at position 0 tests for the
    // prefix, which tells a failed write from a download that is too large. What follows the
    // prefix is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot write " + target.string(), 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace quarn::http
