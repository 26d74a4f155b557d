// The body of a streamed route, read by its endpoint in chunks as it arrives: a multipart
// form part by part (each part's headers, then its content; multipart_parser.h), any other
// body as one part. The body is read as it came (the server binding keeps the HTTP library
// from taking a form apart itself) and its content reaches the sink gathered into writes
// of a quarter of a MiB; nothing more is held, so an upload of many GiB can go straight
// to disk. The body may not pass the route's limit nor arrive slower than its pace
// (body_pace.h); reading stops there and the request is answered 413 or 408.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "http/body_pace.h"

namespace quarn::http {

// The headers of one part. A body that is not a multipart form is one part without a
// name, of the request's Content-Type.
struct PartHeader {
  std::string name;      // the form field's name
  std::string filename;  // the name the sender gave its file; empty for a text field
  std::string content_type;
};

// Where an endpoint puts the body it reads: a file part written to disk, a digest, a field
// kept in memory. An exception thrown here stops reading and leaves the endpoint with it.
class PartSink {
 public:
  virtual ~PartSink() = default;
  // A part begins; its content follows in write() calls until the next part or the end.
  virtual void begin_part(const PartHeader& header) = 0;
  virtual void write(std::string_view chunk) = 0;
};

// The body could not be taken: larger than the route's limit (413), too slow (408), or not
// well formed or cut off (400). The binding answers it with the JSON error body of that status;
// whatever the endpoint wrote of the body must go with the unwinding (remove a partial file there).
class BodyRefused : public std::exception {
 public:
  explicit BodyRefused(int status) : status_(status) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return "request body refused"; }

 private:
  int status_;
};

class StreamedBody {
 public:
  // `reader` gives the body as it came (its one-argument form), valid while the endpoint
  // runs; the body's time starts now.
  StreamedBody(const httplib::Request& request, const httplib::ContentReader& reader,
               BodyCounter counter);

  // Reads the whole body into `sink`; call it once. Throws BodyRefused (400 also for a
  // form that is not well formed or ends early), or what the sink threw.
  void read(PartSink& sink);

  // Body bytes received so far, as they came (a form's boundaries and headers too).
  uint64_t bytes_read() const { return counter_.bytes(); }

 private:
  const httplib::Request& request_;
  const httplib::ContentReader& reader_;
  BodyCounter counter_;
  std::exception_ptr sink_error_;
};

}  // namespace quarn::http
