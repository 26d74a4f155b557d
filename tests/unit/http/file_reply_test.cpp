/*
 * Checks that a file is answered through a content provider that reads it in chunks, not through a
 * body held in the reply. Each test writes into a temporary folder, lets reply_file fill a bare
 * httplib::Response, and plays the server's part with provided_body to draw the bytes. Whole
 * replies, files that cannot be opened, and ranges with their status and headers are covered.
 */
#include "http/file_reply.h"

#include <gtest/gtest.h>

#include <optional>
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
  // What has been collected so far is also the next offset, so a call must write at least one byte
  // or return false for the loop to end. Offsets start at 0 for a range too: the provider has to
  // add the range's own start.
  while (body.size() < response.content_length_) {
    ++calls;
    if (!response.content_provider_(body.size(), response.content_length_ - body.size(), sink))
      break;
  }
  return body;
}

TEST(FileReply, TheFileIsSentInFixedChunks) {
  testing::TempFolder folder;
  // Two full chunks and 10 bytes over take three calls; the last one is short.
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
    // Caught by hand rather than with EXPECT_THROW because the whole message is compared, path and
    // reason included.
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

// A range is exactly the bytes a whole reply has at that place, drawn from the file where
// the range starts; a range past the end sends nothing of it.
TEST(FileReply, ARangeSendsExactlyThoseBytesOfTheFile) {
  testing::TempFolder folder;
  std::string content;
  // Numbered lines differ from place to place, so bytes drawn from a wrong offset show up; one
  // repeated letter would hide that.
  for (int i = 0; content.size() < 3 * kFileReplyChunk; ++i) content += std::to_string(i) + "\n";
  const auto file = folder.write("migration.log", content);
  const size_t size = content.size();
  // Seven bytes into the second chunk, so the range does not start on a chunk's edge.
  const size_t from = kFileReplyChunk + 7;
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string body;
    std::string content_range;
  };
  // Both ends of a range count: 10-19 is ten bytes. A start equal to the size is already past the
  // last byte, hence 416, and two ranges at once get the whole file with 200.
  const Case cases[] = {
      {std::nullopt, 200, content, ""},
      {"bytes=" + std::to_string(from) + "-", 206, content.substr(from),
       "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
           std::to_string(size)},
      {"bytes=10-19", 206, content.substr(10, 10), "bytes 10-19/" + std::to_string(size)},
      {"bytes=" + std::to_string(size) + "-", 416,
       R"({"code":416,"message":"Range not satisfiable","hint":"The requested range cannot be served."})",
       "bytes */" + std::to_string(size)},
      {"bytes=0-9,20-29", 200, content, ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.range.value_or("(none)");
    httplib::Response response;
    reply_file(response, file, "text/plain",
               c.range ? std::optional<std::string_view>(*c.range) : std::nullopt);
    EXPECT_EQ(response.status, c.status) << label;
    EXPECT_EQ(response.get_header_value("Accept-Ranges"), "bytes") << label;
    EXPECT_EQ(response.get_header_value("Content-Range"), c.content_range) << label;
    size_t calls = 0;
    // Takes whichever of the two the reply used, so file bytes and an error's JSON text are
    // compared alike.
    const std::string body =
        response.content_provider_ ? provided_body(response, calls) : response.body;
    EXPECT_EQ(body, c.body) << label;
  }
}

}  // namespace
}  // namespace quarn::http
