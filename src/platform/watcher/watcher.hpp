#pragma once
// The file-system watcher seam. A backend reports every change under its subscriptions into
// the change channel it was created with; watch and unwatch are called one at a time.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "watch/change_event.hpp"
#include "watch/ignore_patterns.hpp"

namespace tallowby {

enum class RecursiveMode { Recursive, NonRecursive };

class [[nodiscard]] WatchResult {
 public:
  static WatchResult ok() { return WatchResult(); }
  WatchResult(WatchError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  explicit operator bool() const { return !error_.has_value(); }
  const WatchError& error() const { return *error_; }

 private:
  WatchResult() = default;
  std::optional<WatchError> error_;
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // On success the subscription is already active: every later change under it is reported.
  // Watching a path that already has a subscription replaces it.
  virtual WatchResult watch(const std::filesystem::path& path, RecursiveMode mode) = 0;
  // Stops the subscription of that path if there is one; a path without one is no error.
  virtual WatchResult unwatch(const std::filesystem::path& path) = 0;
  // From now on, what these patterns match below a watched folder is not reported, and no
  // watch is put on an ignored folder where the system allows; running subscriptions follow
  // at once (a folder no longer ignored is watched again). Null ignores nothing. Backends
  // that cannot ignore keep reporting everything.
  virtual void set_ignore_patterns(SharedIgnorePatterns patterns) { (void)patterns; }
  // The paths the running subscriptions are filed under now: a folder followed to a new path is
  // listed there, one whose watch ended (deleted, moved away) is not. Nothing from backends
  // that do not follow their folders: their folders stay where they were watched.
  virtual std::optional<std::vector<std::filesystem::path>> watched_folders() { return std::nullopt; }
};

// The key a subscription is filed under: relative paths joined to the current folder, "."
// components, repeated separators and a trailing one dropped, so "/a/b/" and "/a/./b" are one
// folder. ".." is kept for the system to resolve: after a link it is not the text's parent.
// The empty path stays empty. Fails only when the current folder cannot be read.
std::optional<std::filesystem::path> resolve_watch_path(const std::filesystem::path& path);

}  // namespace tallowby
