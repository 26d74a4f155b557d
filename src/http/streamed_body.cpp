#include "http/streamed_body.h"

#include <optional>

#include "http/multipart_parser.h"

namespace quarn::http {
namespace {

// Runs one step of the sink. Its exception is kept until the library has stopped reading,
// so that none has to pass through the library's code.
template <typename Step>
bool keeping_failure(std::exception_ptr& failure, Step&& step) {
  try {
    step();
    return true;
  } catch (...) {
    failure = std::current_exception();
    return false;
  }
}

// The body arrives in the library's small reads (4 KiB); the sink gets its content
// gathered into writes of kBatchBytes (a larger piece as it came), so that a file is
// written in a few large writes. What is gathered of a refused body is dropped.
constexpr size_t kBatchBytes = size_t{256} * 1024;

class BatchingSink final : public PartSink {
 public:
  explicit BatchingSink(PartSink& sink) : sink_(sink) { batch_.reserve(kBatchBytes); }

  void begin_part(const PartHeader& header) override {
    flush();
    sink_.begin_part(header);
  }
  void write(std::string_view chunk) override {
    if (batch_.size() + chunk.size() > kBatchBytes) flush();
    if (chunk.size() >= kBatchBytes) {
      sink_.write(chunk);
    } else {
      batch_.append(chunk);
    }
  }
  void flush() {
    if (batch_.empty()) return;
    sink_.write(batch_);
    batch_.clear();
  }

 private:
  PartSink& sink_;
  std::string batch_;
};

}  // namespace

StreamedBody::StreamedBody(const httplib::Request& request, const httplib::ContentReader& reader,
                           BodyCounter counter)
    : request_(request), reader_(reader), counter_(counter) {}

void StreamedBody::read(PartSink& sink) {
  BatchingSink batched(sink);
  std::optional<MultipartParser> form;
  if (request_.is_multipart_form_data()) {
    const auto boundary = multipart_boundary(request_.get_header_value("Content-Type"));
    if (!boundary) throw BodyRefused(400);
    form.emplace(*boundary);
  } else {
    batched.begin_part({"", "", request_.get_header_value("Content-Type")});
  }
  const bool whole = reader_([&](const char* data, size_t length) {
    if (counter_.take(length)) return false;
    return keeping_failure(sink_error_, [&] {
      const std::string_view piece(data, length);
      if (form) {
        form->feed(piece, batched);
      } else {
        batched.write(piece);
      }
    });
  });
  if (sink_error_) std::rethrow_exception(sink_error_);
  if (const auto refusal = counter_.refusal()) throw BodyRefused(*refusal);
  if (!whole) throw BodyRefused(400);
  if (form) form->finish();
  batched.flush();
}

}  // namespace quarn::http
