#pragma once
// A watcher double for the command surface: records each call in order and fails the paths it
// is told to fail. The real backends are tested against the file system elsewhere.

#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/watcher/watcher.hpp"

namespace tallowby::test {

class ScriptedWatcher final : public Watcher {
 public:
  struct Call {
    std::string op;
    std::string path;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* os) { *os << call.op << ' ' << call.path; }
  };

  explicit ScriptedWatcher(std::set<std::string> failing = {}, std::function<void()> on_call = {})
      : failing_(std::move(failing)), on_call_(std::move(on_call)) {}

  WatchResult watch(const std::filesystem::path& path, RecursiveMode) override { return record("watch", path); }
  WatchResult unwatch(const std::filesystem::path& path) override { return record("unwatch", path); }
  // Recorded as "ignore" with the pattern lines joined by "|" ("" for none).
  void set_ignore_patterns(SharedIgnorePatterns patterns) override {
    std::string lines;
    for (const auto& line : patterns ? patterns->lines() : std::vector<std::string>{}) {
      lines += (lines.empty() ? "" : "|") + line;
    }
    [[maybe_unused]] const auto ok = record("ignore", lines);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  WatchResult record(const char* op, const std::filesystem::path& path) {
    if (on_call_) on_call_();
    std::lock_guard lock(mutex_);
    calls_.push_back({op, path.string()});
    if (failing_.count(path.string()) != 0) return WatchError{WatchErrorKind::PathNotFound, "", {path}};
    return WatchResult::ok();
  }

  std::set<std::string> failing_;
  std::function<void()> on_call_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace tallowby::test
