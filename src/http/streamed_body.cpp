#include "http/streamed_body.h"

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

}  // namespace

StreamedBody::StreamedBody(const httplib::Request& request, const httplib::ContentReader& reader,
                           BodyCounter counter)
    : request_(request), reader_(reader), counter_(counter) {}

bool StreamedBody::take(PartSink& sink, const char* data, size_t length) {
  if (counter_.take(length)) return false;
  return keeping_failure(sink_error_, [&] { sink.write(std::string_view(data, length)); });
}

void StreamedBody::read(PartSink& sink) {
  const httplib::ContentReceiver receive = [this, &sink](const char* data, size_t length) {
    return take(sink, data, length);
  };
  bool whole = false;
  if (request_.is_multipart_form_data()) {
    whole = reader_(
        [this, &sink](const httplib::MultipartFormData& part) {
          return keeping_failure(sink_error_, [&] {
            sink.begin_part({part.name, part.filename, part.content_type});
          });
        },
        receive);
  } else {
    sink.begin_part({"", "", request_.get_header_value("Content-Type")});
    whole = reader_(receive);
  }
  if (sink_error_) std::rethrow_exception(sink_error_);
  if (const auto refusal = counter_.refusal()) throw BodyRefused(*refusal);
  if (!whole) throw BodyRefused(400);
}

}  // namespace quarn::http
