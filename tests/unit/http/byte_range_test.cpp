#include "http/byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::http {
namespace {

using Kind = RangeAnswer::Kind;

TEST(ByteRange, AnswersEachFormAgainstTheFileSize) {
  struct Case {
    std::optional<std::string> header;
    uint64_t size;
    Kind kind;
    uint64_t first;
    uint64_t length;
  };
  const Case cases[] = {
      {std::nullopt, 100, Kind::kWhole, 0, 0},
      {"bytes=0-", 100, Kind::kPart, 0, 100},
      {"bytes=40-", 100, Kind::kPart, 40, 60},
      {"bytes=99-", 100, Kind::kPart, 99, 1},
      {"bytes=10-19", 100, Kind::kPart, 10, 10},
      {"bytes=10-10", 100, Kind::kPart, 10, 1},
      {"bytes=90-500", 100, Kind::kPart, 90, 10},  // the end is clamped to the file's
      {"bytes=-30", 100, Kind::kPart, 70, 30},
      {"bytes=-500", 100, Kind::kPart, 0, 100},
      // At or past the end: nothing of the file is asked for.
      {"bytes=100-", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=18446744073709551615-", 100, Kind::kUnsatisfiable, 0, 0},
      // Not a range this side does: the whole file.
      {"bytes=20-10", 100, Kind::kWhole, 0, 0},
      {"bytes=0-9,20-29", 100, Kind::kWhole, 0, 0},
      {"items=0-9", 100, Kind::kWhole, 0, 0},
      {"bytes=", 100, Kind::kWhole, 0, 0},
      {"bytes=-", 100, Kind::kWhole, 0, 0},
      {"bytes=a-", 100, Kind::kWhole, 0, 0},
      {"bytes= 5-", 100, Kind::kWhole, 0, 0},
      {"bytes=+5-", 100, Kind::kWhole, 0, 0},
      {"bytes=5-x", 100, Kind::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, Kind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string label = c.header.value_or("(none)");
    const RangeAnswer answer =
        answer_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(answer.kind, c.kind) << label;
    if (c.kind == Kind::kPart) {
      EXPECT_EQ(answer.part.first, c.first) << label;
      EXPECT_EQ(answer.part.length, c.length) << label;
    }
  }
}

TEST(ByteRange, ContentRangeNamesThePartOrTheSize) {
  EXPECT_EQ(content_range(answer_range("bytes=10-19", 100), 100), "bytes 10-19/100");
  EXPECT_EQ(content_range(answer_range("bytes=100-", 100), 100), "bytes */100");
}

TEST(ByteRange, TheAskingSideWritesWhatTheAnsweringSideReads) {
  const std::string header = range_from(4096, 1024);
  EXPECT_EQ(header, "bytes=4096-5119");
  const RangeAnswer answer = answer_range(header, 10000);
  ASSERT_EQ(answer.kind, Kind::kPart);
  EXPECT_EQ(answer.part.first, 4096u);
  EXPECT_EQ(answer.part.length, 1024u);
}

}  // namespace
}  // namespace quarn::http
