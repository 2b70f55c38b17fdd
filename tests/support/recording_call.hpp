#pragma once
// A command call that records how it was answered, for driving the dispatch as the shell does.

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_call.hpp"

namespace tallowby::test {

struct CallOutcome {
  bool refused = false;
  std::string text;
  bool operator==(const CallOutcome&) const = default;
};

inline void PrintTo(const CallOutcome& outcome, std::ostream* os) {
  *os << (outcome.refused ? "refused: " : "answered: ") << outcome.text;
}

inline CallOutcome answered(std::string text) { return {false, std::move(text)}; }
inline CallOutcome refused(std::string text) { return {true, std::move(text)}; }

class RecordingCall final : public CommandCall {
 public:
  RecordingCall(std::string name, std::string args, std::promise<CallOutcome> done,
                std::vector<DetachedArg> detached = {})
      : name_(std::move(name)), args_(std::move(args)), detached_(std::move(detached)), done_(std::move(done)) {}

  const std::string& name() const override { return name_; }
  const std::string& args() const override { return args_; }
  std::vector<DetachedArg> take_detached_args() override { return std::exchange(detached_, {}); }
  // A second answer would throw here (promise already satisfied), which fails the test.
  void answer(std::string text) override { done_.set_value(answered(std::move(text))); }
  void refuse(std::string text) override { done_.set_value(refused(std::move(text))); }

 private:
  std::string name_;
  std::string args_;
  std::vector<DetachedArg> detached_;
  std::promise<CallOutcome> done_;
};

struct PendingCall {
  std::unique_ptr<CommandCall> call;
  std::future<CallOutcome> outcome;
};

inline PendingCall make_call(std::string name, std::string args, std::vector<DetachedArg> detached = {}) {
  std::promise<CallOutcome> done;
  auto outcome = done.get_future();
  return {std::make_unique<RecordingCall>(std::move(name), std::move(args), std::move(done), std::move(detached)),
          std::move(outcome)};
}

// Waits with a deadline, so a lost answer fails the test instead of hanging it.
inline CallOutcome wait_outcome(std::future<CallOutcome>& outcome,
                                std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  if (outcome.wait_for(deadline) != std::future_status::ready) return refused("<no answer before the deadline>");
  return outcome.get();
}

}  // namespace tallowby::test
