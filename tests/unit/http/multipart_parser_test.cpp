/*
 * Feeds form bodies to MultipartParser and compares the parts that reach its sink. One table pairs
 * each body with its parts, or with nothing when it must be refused, and parse() brings the
 * parser's calls into that same shape. The table is run with whole bodies and again with the
 * bodies cut into pieces, since the parser must not depend on how the bytes arrive. The remaining
 * tests probe the bounds on header bytes, part count and boundary length.
 */
#include "http/multipart_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn::http {
namespace {

struct Part {
  std::string name, filename, content_type, content;
  bool operator==(const Part&) const = default;
};

// PrintToString escapes control bytes, so CR, LF and binary content stay readable when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Part& part) {
  return out << "{" << part.name << "|" << part.filename << "|" << part.content_type << "|"
             << testing::PrintToString(part.content) << "}";
}

// Keeps every part with its content joined, however it was cut into writes.
struct RecordingSink final : PartSink {
  void begin_part(const PartHeader& header) override {
    parts.push_back({header.name, header.filename, header.content_type, ""});
  }
  // Appends to the newest part, so begin_part has to come first: back() on an empty vector is
  // undefined.
  void write(std::string_view chunk) override { parts.back().content += chunk; }
  std::vector<Part> parts;
};

// The parts of `body` fed in the pieces that start at `cuts`, or nothing when it is refused.
std::optional<std::vector<Part>> parse(const std::string& body,
                                       const std::vector<size_t>& cuts = {}) {
  MultipartParser parser("XyZ");
  RecordingSink sink;
  // Refusal may come from feed() or from finish(), so both sit in the try. Exceptions of other
  // types pass through and fail the test.
  try {
    size_t from = 0;
    // Cuts must not descend or lie past the end of the body. Equal cuts are fine and feed an empty
    // piece: {3, 3} gives bytes 0 to 2, nothing, then the rest.
    for (const size_t cut : cuts) {
      parser.feed(std::string_view(body).substr(from, cut - from), sink);
      from = cut;
    }
    parser.feed(std::string_view(body).substr(from), sink);
    // Pieces alone cannot show that no more will follow; this call is what turns a body that
    // stopped early into a refusal.
    parser.finish();
  } catch (const BodyRefused& refused) {
    EXPECT_EQ(refused.status(), 400);
    return std::nullopt;
  }
  return sink.parts;
}

constexpr std::string_view kFileHeaders =
    "Content-Disposition: form-data; name=\"file\"; filename=\"Invoices clone.fmp12\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";

// The file part's delimiter line and headers, its content to follow.
std::string file_start() { return "--XyZ\r\n" + std::string(kFileHeaders); }

// The line end before the closing delimiter belongs to the delimiter, not to the content, so empty
// content yields a part with an empty text.
std::string file_form(const std::string& content) {
  return file_start() + content + "\r\n--XyZ--\r\n";
}

Part file_part(const std::string& content) {
  return {"file", "Invoices clone.fmp12", "application/octet-stream", content};
}

struct Case {
  std::string name;
  std::string body;
  std::optional<std::vector<Part>> parts;  // nothing: refused with 400
};

const std::vector<Case>& cases() {
  // A delimiter needs a full CRLF before it, unless it opens the body: after a lone CR or a lone
  // LF, --XyZ is content, and in the middle of a preamble line it is skipped. The closing
  // delimiter may end the body without a line end, and what follows it is ignored, even another
  // --XyZ. Of filename and filename*, the plain one is taken.
  static const std::vector<Case> table = {
      {"a form as curl sends it",
       "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nclone\r\n" + file_start() +
           "\x01\x02\r\n--XyZ--\r\n",
       std::vector<Part>{{"note", "", "", "clone"}, file_part("\x01\x02")}},
      {"look-alikes of a delimiter in the content",
       file_form("\r\n--XyQ\r\n--Xy\r--XyZ\r\n-\r\r\n--\n--XyZ\r\n\r"),
       std::vector<Part>{file_part("\r\n--XyQ\r\n--Xy\r--XyZ\r\n-\r\r\n--\n--XyZ\r\n\r")}},
      {"content ending in what starts a delimiter", file_form("ab\r\n--Xy"),
       std::vector<Part>{file_part("ab\r\n--Xy")}},
      {"empty content", file_form(""), std::vector<Part>{file_part("")}},
      {"a preamble and an epilogue",
       "preamble --XyZ- \r\n" + file_start() + "data\r\n--XyZ--\r\nepilogue\r\n--XyZ\r\n",
       std::vector<Part>{file_part("data")}},
      {"a part without headers", "--XyZ\r\n\r\nbare\r\n--XyZ--",
       std::vector<Part>{{"", "", "", "bare"}}},
      {"header names in any case, blanks, other headers",
       "--XyZ\r\nX-Other: 1\r\ncontent-disposition: FORM-DATA;  name=\"a b\"; "
       "filename=\"x.fmp12\"; filename*=UTF-8''y.fmp12  \r\nCONTENT-TYPE: \t text/plain \r\n\r\n"
       "t\r\n--XyZ--",
       std::vector<Part>{{"a b", "x.fmp12", "text/plain", "t"}}},
      {"a disposition that is not form-data names nothing",
       "--XyZ\r\nContent-Disposition: attachment; name=\"file\"\r\n\r\nt\r\n--XyZ--",
       std::vector<Part>{{"", "", "", "t"}}},
      {"no boundary at all", "just bytes\r\n", std::nullopt},
      {"a body that ends in a part's content", file_start() + "half of it", std::nullopt},
      {"a body that ends in a part's headers", "--XyZ\r\nContent-Disposition: form-da",
       std::nullopt},
      {"a body that ends after a delimiter", file_start() + "all\r\n--XyZ", std::nullopt},
      {"a delimiter followed by neither a line end nor --",
       file_start() + "a\r\n--XyZ-x\r\n--XyZ--", std::nullopt},
  };
  return table;
}

TEST(MultipartParser, TakesFormsApartAndRefusesOthers) {
  // A refusal is an empty optional on both sides, so one comparison serves accepted and refused
  // bodies.
  for (const Case& c : cases()) EXPECT_EQ(parse(c.body), c.parts) << c.name;
}

// However the body is cut into pieces, the parts are the same: every cut into two pieces,
// every cut into three, and one byte at a time.
TEST(MultipartParser, GivesTheSamePartsWhereverTheBodyIsCut) {
  for (const Case& c : cases()) {
    const size_t size = c.body.size();
    // Starting at 0 and ending at size also tries an empty first or last piece, and second ==
    // first an empty middle one.
    for (size_t first = 0; first <= size; ++first) {
      // ASSERT stops at the first bad cut; the number of cut pairs grows with the square of the
      // body's size, and so would the failures.
      ASSERT_EQ(parse(c.body, {first}), c.parts) << c.name << ", cut at " << first;
      for (size_t second = first; second <= size; ++second) {
        ASSERT_EQ(parse(c.body, {first, second}), c.parts)
            << c.name << ", cut at " << first << " and " << second;
      }
    }
    std::vector<size_t> every_byte;
    // Cuts from 1 to size - 1 leave single bytes: a body of 3 bytes is cut at 1 and 2.
    for (size_t at = 1; at < size; ++at) every_byte.push_back(at);
    EXPECT_EQ(parse(c.body, every_byte), c.parts) << c.name << ", a byte at a time";
  }
}

TEST(MultipartParser, RefusesPartHeadersWithoutAnEndWithinTheirBound) {
  const std::string disposition = "Content-Disposition: form-data; name=\"file\"\r\n";
  const auto form_with_headers = [&](size_t header_bytes) {
    // The 7 bytes are "X: " and the two line ends after the filler. header_bytes thus counts
    // everything from the first header up to and including the blank line, and the bound is meant
    // in that sense.
    const std::string filler = "X: " + std::string(header_bytes - disposition.size() - 7, 'a');
    return "--XyZ\r\n" + disposition + filler + "\r\n\r\n" + "c\r\n--XyZ--";
  };
  EXPECT_EQ(parse(form_with_headers(kMaxPartHeaderBytes)),
            (std::vector<Part>{{"file", "", "", "c"}}));
  EXPECT_EQ(parse(form_with_headers(kMaxPartHeaderBytes + 1)), std::nullopt);
  // A field name as long as the bound allows, and one without its closing quote.
  const std::string long_name(kMaxPartHeaderBytes - 60, 'n');
  const std::string named = "--XyZ\r\nContent-Disposition: form-data; name=\"" + long_name;
  EXPECT_EQ(parse(named + "\"\r\n\r\nc\r\n--XyZ--"), (std::vector<Part>{{long_name, "", "", "c"}}));
  // Without its closing quote the name is read as empty, but the part itself is still accepted.
  EXPECT_EQ(parse(named + "\r\n\r\nc\r\n--XyZ--"), (std::vector<Part>{{"", "", "", "c"}}));
  // Refused as soon as the bound is passed, not when the body ends.
  MultipartParser parser("XyZ");
  RecordingSink sink;
  // The delimiter goes in separately so that the next piece consists of header bytes alone. That
  // piece fills the bound without a blank line, so no later byte could end the headers in time.
  parser.feed("--XyZ\r\n", sink);
  EXPECT_THROW(parser.feed(std::string(kMaxPartHeaderBytes, 'h'), sink), BodyRefused);
  // A part is announced once its headers are complete, so the sink has heard of none.
  EXPECT_TRUE(sink.parts.empty());
}

// Each part's names cost a search of its headers: a form of many parts is refused.
TEST(MultipartParser, RefusesAFormOfMorePartsThanItsBound) {
  // The line end after each "c" is also the start of the next delimiter, so the pieces join into a
  // well-formed form.
  const auto form_of = [](size_t parts) {
    std::string body;
    for (size_t part = 0; part < parts; ++part)
      body += "--XyZ\r\n" + std::string(kFileHeaders) + "c\r\n";
    return body + "--XyZ--";
  };
  const std::optional<std::vector<Part>> most = parse(form_of(kMaxFormParts));
  // Must hold before the optional is dereferenced on the next line.
  ASSERT_TRUE(most.has_value());
  EXPECT_EQ(most->size(), kMaxFormParts);
  EXPECT_EQ(parse(form_of(kMaxFormParts + 1)), std::nullopt);
}

TEST(MultipartParser, ReadsTheBoundaryOfAFormsContentType) {
  // An unquoted value ends at the semicolon, while a quoted one may hold blanks and colons.
  // Leading dashes are part of the value. An empty boundary counts as none, quoted or not, and the
  // length bound is inclusive.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=------------------------d74496d66958873e",
       "------------------------d74496d66958873e"},
      {"multipart/form-data; boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(kMaxBoundaryBytes, 'b'),
       std::string(kMaxBoundaryBytes, 'b')},
      {"multipart/form-data; boundary=" + std::string(kMaxBoundaryBytes + 1, 'b'), std::nullopt},
  };
  for (const auto& [content_type, boundary] : cases) {
    EXPECT_EQ(multipart_boundary(content_type), boundary) << content_type;
  }
}

}  // namespace
}  // namespace quarn::http
