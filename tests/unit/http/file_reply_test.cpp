#include "http/file_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "support/temp_folder.h"

namespace quarn::http {
namespace {

// Draws the whole body from the reply's provider as the server would, one call at a time.
std::string provided_body(httplib::Response& response, size_t& calls) {
  std::string body;
  httplib::DataSink sink;
  sink.write = [&](const char* data, size_t length) {
    body.append(data, length);
    return true;
  };
  while (body.size() < response.content_length_) {
    ++calls;
    if (!response.content_provider_(body.size(), response.content_length_ - body.size(), sink))
      break;
  }
  return body;
}

TEST(FileReply, TheFileIsSentInFixedChunks) {
  testing::TempFolder folder;
  const std::string content(2 * kFileReplyChunk + 10, 'L');
  const auto file = folder.write("handler.log", content);
  httplib::Response response;
  reply_file(response, file, "text/plain");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  size_t calls = 0;
  EXPECT_EQ(provided_body(response, calls), content);
  EXPECT_EQ(calls, 3u);
}

TEST(FileReply, AFileThatCannotBeOpenedThrowsBeforeAnyReply) {
  testing::TempFolder folder;
  struct Case {
    std::string name;
    std::filesystem::path file;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", folder.path() / "gone.log", "No such file or directory"},
      {"a folder", folder.path(), "not a regular file"},
  };
  for (const Case& c : cases) {
    httplib::Response response;
    try {
      reply_file(response, c.file, "text/plain");
      ADD_FAILURE() << c.name << ": must throw";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open " + c.file.string() + ": " + c.reason)
          << c.name;
    }
    EXPECT_FALSE(response.content_provider_) << c.name;
  }
}

}  // namespace
}  // namespace quarn::http
