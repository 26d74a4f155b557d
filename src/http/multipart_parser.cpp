#include "http/multipart_parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quarn::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

std::string_view trim_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Takes `prefix` (in any letter case) off the front of `text`; false when it is not there.
bool take_prefix(std::string_view& text, std::string_view prefix) {
  const bool there = text.size() >= prefix.size() &&
                     std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                     });
  if (there) text.remove_prefix(prefix.size());
  return there;
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

bool only_blanks(std::string_view text) { return skip_blanks(text).empty(); }

// The ends a quoted value may take, shortest first: each '"' before a line end.
template <typename Try>
bool try_quoted(std::string_view value_and_rest, Try&& try_end) {
  for (size_t at = 0; at < value_and_rest.size(); ++at) {
    const char c = value_and_rest[at];
    if (c == '\r' || c == '\n') return false;
    if (c == '"' && try_end(value_and_rest.substr(0, at), value_and_rest.substr(at + 1))) {
      return true;
    }
  }
  return false;
}

// What may end the header after its names: `; filename*=<no blanks>`, then blanks only.
bool disposition_end(std::string_view rest) {
  if (!rest.empty() && rest.front() == ';') {
    std::string_view encoded = skip_blanks(rest.substr(1));
    if (take_prefix(encoded, "filename*=") && !encoded.empty() && !is_blank(encoded.front())) {
      while (!encoded.empty() && !is_blank(encoded.front())) encoded.remove_prefix(1);
      if (only_blanks(encoded)) return true;
    }
  }
  return only_blanks(rest);
}

// After a field name's closing quote: `; filename="..."` and the end, else the end alone.
bool read_after_name(std::string_view rest, std::string& filename) {
  if (!rest.empty() && rest.front() == ';') {
    std::string_view quoted = skip_blanks(rest.substr(1));
    if (take_prefix(quoted, "filename=\"") &&
        try_quoted(quoted, [&](std::string_view value, std::string_view after) {
          if (!disposition_end(after)) return false;
          filename = std::string(value);
          return true;
        })) {
      return true;
    }
  }
  filename.clear();
  return disposition_end(rest);
}

// `Content-Disposition: form-data; name="..."[; filename="..."][; filename*=...]`, in any
// letter case, each quoted value the shortest that lets the rest of the line fit, as the
// HTTP library read it. Any other line names nothing.
void read_disposition(std::string_view line, PartHeader& header) {
  if (!take_prefix(line, "Content-Disposition:")) return;
  line = skip_blanks(line);
  if (!take_prefix(line, "form-data;")) return;
  line = skip_blanks(line);
  if (!take_prefix(line, "name=\"")) return;
  std::string filename;
  try_quoted(line, [&](std::string_view name, std::string_view rest) {
    if (!read_after_name(rest, filename)) return false;
    header.name = std::string(name);
    header.filename = filename;
    return true;
  });
}

// One line of a part's headers into `header`: the field and file names, the content type.
void read_header_line(std::string_view line, PartHeader& header) {
  if (take_prefix(line, "content-type:")) {
    header.content_type = std::string(trim_blanks(line));
    return;
  }
  read_disposition(line, header);
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  constexpr std::string_view kParameter = "boundary=";
  const size_t at = content_type.find(kParameter);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view boundary = content_type.substr(at + kParameter.size());
  boundary = trim_blanks(boundary.substr(0, boundary.find(';')));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  // The delimiter search counts on a boundary without line ends (a header value has none).
  if (boundary.empty() || boundary.size() > kMaxBoundaryBytes ||
      boundary.find_first_of("\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(boundary);
}

MultipartParser::MultipartParser(std::string_view boundary)
    : first_line_("--" + std::string(boundary) + std::string(kCrlf)),
      delimiter_(std::string(kCrlf) + "--" + std::string(boundary)) {}

void MultipartParser::feed(std::string_view piece, PartSink& sink) {
  while (!piece.empty()) {
    switch (state_) {
      case State::kPreamble:
        piece = take_preamble(piece);
        break;
      case State::kHeaders:
        piece = take_headers(piece, sink);
        break;
      case State::kContent:
        piece = take_content(piece, sink);
        break;
      case State::kAfterDelimiter:
        piece = take_after_delimiter(piece);
        break;
      case State::kEpilogue:
        return;
    }
  }
}

void MultipartParser::finish() const {
  if (state_ != State::kEpilogue) throw BodyRefused(400);
}

// Skips bytes up to the first "--{boundary}\r\n", keeping too few of them to hold it.
std::string_view MultipartParser::take_preamble(std::string_view piece) {
  const size_t held_before = held_.size();
  held_.append(piece);
  const size_t at = held_.find(first_line_);
  if (at == std::string::npos) {
    held_.erase(0, held_.size() - std::min(held_.size(), first_line_.size() - 1));
    return {};
  }
  // Nothing held before held the whole line, so it ends in this piece.
  const size_t end = at + first_line_.size();
  held_.clear();
  state_ = State::kHeaders;
  return piece.substr(end - held_before);
}

// Collects a part's headers up to the empty line that ends them.
std::string_view MultipartParser::take_headers(std::string_view piece, PartSink& sink) {
  const size_t held_before = held_.size();
  held_.append(piece.substr(0, kMaxPartHeaderBytes - held_before));
  size_t end = std::string::npos;  // just past the empty line
  if (held_.starts_with(kCrlf)) {
    end = kCrlf.size();  // a part without headers
  } else if (const size_t at = held_.find("\r\n\r\n", held_before < 3 ? 0 : held_before - 3);
             at != std::string::npos) {
    end = at + 2 * kCrlf.size();
  }
  if (end == std::string::npos) {
    if (held_.size() >= kMaxPartHeaderBytes) throw BodyRefused(400);
    return {};
  }
  held_.resize(end);
  begin_part(sink);
  held_.clear();
  state_ = State::kContent;
  return piece.substr(end - held_before);
}

// Hands on content up to the next delimiter. A delimiter begins with the only "\r" it
// holds, so a "\r" is where to look, and at most one start of a delimiter can be cut by
// a piece's end.
std::string_view MultipartParser::take_content(std::string_view piece, PartSink& sink) {
  if (!held_.empty()) {  // the start of a delimiter, cut by the last piece's end
    const size_t wanted = delimiter_.size() - held_.size();
    const size_t length = std::min(wanted, piece.size());
    if (delimiter_.compare(held_.size(), length, piece.data(), length) == 0) {
      held_.append(piece.substr(0, length));
      if (held_.size() < delimiter_.size()) return {};
      held_.clear();
      state_ = State::kAfterDelimiter;
      return piece.substr(length);
    }
    sink.write(held_);  // content that only looked like one
    held_.clear();
  }
  size_t from = 0;
  while (const void* found = std::memchr(piece.data() + from, '\r', piece.size() - from)) {
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - piece.data());
    const std::string_view rest = piece.substr(at);
    if (rest.size() >= delimiter_.size() && rest.starts_with(delimiter_)) {
      if (at > 0) sink.write(piece.substr(0, at));
      state_ = State::kAfterDelimiter;
      return rest.substr(delimiter_.size());
    }
    if (rest.size() < delimiter_.size() && std::string_view(delimiter_).starts_with(rest)) {
      if (at > 0) sink.write(piece.substr(0, at));
      held_.assign(rest);
      return {};
    }
    from = at + 1;
  }
  sink.write(piece);
  return {};
}

// The two bytes after a delimiter: "\r\n" before another part, "--" at the form's end.
std::string_view MultipartParser::take_after_delimiter(std::string_view piece) {
  const size_t length = std::min(2 - held_.size(), piece.size());
  held_.append(piece.substr(0, length));
  piece.remove_prefix(length);
  if (held_.size() < 2) return {};
  if (held_ == kCrlf) {
    state_ = State::kHeaders;
  } else if (held_ == "--") {
    state_ = State::kEpilogue;
  } else {
    throw BodyRefused(400);
  }
  held_.clear();
  return piece;
}

// held_ is the part's header lines, each ending in "\r\n", then the empty line.
void MultipartParser::begin_part(PartSink& sink) {
  if (++parts_ > kMaxFormParts) throw BodyRefused(400);
  PartHeader header;
  const std::string_view lines = std::string_view(held_).substr(0, held_.size() - kCrlf.size());
  for (size_t start = 0; start < lines.size();) {
    const size_t end = lines.find(kCrlf, start);
    read_header_line(lines.substr(start, end - start), header);
    start = end + kCrlf.size();
  }
  sink.begin_part(header);
}

}  // namespace quarn::http
