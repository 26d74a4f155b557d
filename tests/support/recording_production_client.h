// A production handler's client for tests: records every call as "{call} {argument}"
// ("create m1", "file_status A.fmp12") and answers from a script: each call's next
// scripted outcome (a reply or a failure), the last one repeating; a call with nothing
// scripted answers an empty object, a status read the status 0, a log read "nothing new"
// and a file status "normal".
#pragma once

#include <deque>
#include <exception>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "fms/production_client.h"

namespace quarn::testing {

class RecordingProductionClient final : public fms::ProductionClient {
 public:
  // A reply, our own failure, or any other exception (a fault of the caller's making).
  using Outcome = std::variant<Json, fms::StatusReply, fms::LogPart, std::optional<std::string>,
                               Error, std::exception_ptr>;

  // The next calls named `call` ("create", "upload", "close_source", "move_source", "run",
  // "kill", "status", "log", "rehearse", "rehearsal", "open_file", "close_file",
  // "file_status") answer `outcome`, in the order scripted.
  void script(const std::string& call, Outcome outcome) {
    outcomes_[call].push_back(std::move(outcome));
  }

  const std::vector<std::string>& calls() const { return calls_; }

  Json create(const std::string& id, const Json&) override { return json("create", id); }
  Json close_source(const std::string& id, const Json&) override {
    return json("close_source", id);
  }
  Json move_source(const std::string& id, const Json&) override { return json("move_source", id); }
  void run(const std::string& id, const Json&) override { json("run", id); }
  Json kill(const std::string& id) override { return json("kill", id); }
  Json upload(const std::string& id, const std::string& file_name,
              const std::filesystem::path& folder) override {
    return json("upload", id + " " + (folder / file_name).string());
  }
  fms::StatusReply status(const std::string& id) override {
    return answer<fms::StatusReply>("status", id, fms::StatusReply{0, std::nullopt, std::nullopt});
  }
  fms::LogPart log(const std::string& id, uint64_t from, uint64_t) override {
    return answer<fms::LogPart>("log", id + " " + std::to_string(from),
                                fms::LogPart{fms::LogPart::Kind::kNothingNew, {}});
  }
  Json rehearse(const std::string& id, const Json&) override { return json("rehearse", id); }
  Json rehearsal(const std::string& id) override { return json("rehearsal", id); }
  void open_file(const std::string& file_name, const std::optional<std::string>&) override {
    json("open_file", file_name);
  }
  void close_file(const std::string& file_name) override { json("close_file", file_name); }
  std::optional<std::string> file_status(const std::string& file_name) override {
    return answer<std::optional<std::string>>("file_status", file_name,
                                              std::optional<std::string>("normal"));
  }

 private:
  Json json(const std::string& call, const std::string& argument) {
    return answer<Json>(call, argument, Json::object());
  }

  template <typename Reply>
  Reply answer(const std::string& call, const std::string& argument, Reply unscripted) {
    calls_.push_back(call + " " + argument);
    std::deque<Outcome>& scripted = outcomes_[call];
    if (scripted.empty()) return unscripted;
    const Outcome outcome = scripted.front();
    if (scripted.size() > 1) scripted.pop_front();
    if (const auto* failure = std::get_if<Error>(&outcome)) throw *failure;
    if (const auto* fault = std::get_if<std::exception_ptr>(&outcome)) {
      std::rethrow_exception(*fault);
    }
    return std::get<Reply>(outcome);
  }

  std::map<std::string, std::deque<Outcome>> outcomes_;
  std::vector<std::string> calls_;
};

}  // namespace quarn::testing
