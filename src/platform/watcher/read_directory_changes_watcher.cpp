#include "platform/watcher/read_directory_changes_watcher.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/watcher/notify_records.hpp"
#include "platform/win32/win32_handle.hpp"
#include "platform/win32/win32_path.hpp"

namespace tallowby {
namespace {

namespace fs = std::filesystem;
using win32::Handle;

constexpr DWORD kBufferBytes = 16384;
constexpr DWORD kChangeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                                FILE_NOTIFY_CHANGE_SECURITY;
static_assert(kChangeFilter == 0x15F);
// Our walker reads the system's record layout by offset.
static_assert(offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset) == kNotifyNextOffset);
static_assert(offsetof(FILE_NOTIFY_INFORMATION, Action) == kNotifyActionOffset);
static_assert(offsetof(FILE_NOTIFY_INFORMATION, FileNameLength) == kNotifyNameLengthOffset);
static_assert(offsetof(FILE_NOTIFY_INFORMATION, FileName) == kNotifyNameOffset);

// What a packet on the completion port is.
constexpr ULONG_PTR kReadKey = 1;
constexpr ULONG_PTR kRequestKey = 2;
constexpr ULONG_PTR kStopKey = 3;

// How long shutdown waits for the system to hand back cancelled reads before it gives up on
// them (their buffers are then left allocated rather than freed under the system's feet).
constexpr auto kAbortWait = std::chrono::seconds(5);

struct Subscription;

// The OVERLAPPED first, so a completion's OVERLAPPED* leads back to its subscription.
struct PendingRead {
  OVERLAPPED overlapped{};
  Subscription* owner = nullptr;
};
static_assert(std::is_standard_layout_v<PendingRead>);

struct Subscription {
  fs::path key;                // the resolved path it is filed under
  fs::path folder;             // the folder the records are relative to
  std::optional<fs::path> file;  // a single-file subscription: the one path that counts
  bool subtree = false;
  Handle handle;
  PendingRead read;
  // The next read fills one buffer while the completed one is walked.
  std::array<std::array<DWORD, kBufferBytes / sizeof(DWORD)>, 2> buffers{};
  int filling = 0;
  bool pending = false;  // a read is outstanding
  bool stopped = false;
};

struct Request {
  enum class Kind { Watch, Unwatch } kind;
  fs::path path;
  RecursiveMode mode = RecursiveMode::Recursive;
  std::promise<WatchResult> done;
};

bool same_path(const fs::path& a, const fs::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

WatchError io_error(DWORD error, const fs::path& path) {
  return WatchError{WatchErrorKind::Io, win32::error_text(error), {path}};
}

// Whether `path` names a folder, following links and junctions; nothing when nothing is there.
std::optional<bool> is_folder(const fs::path& path) {
  Handle probe(::CreateFileW(win32::extended_length_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(probe.get(), &info)) return std::nullopt;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class ReadDirectoryChangesWatcher final : public Watcher {
 public:
  ReadDirectoryChangesWatcher(Handle port, ChangeSender sink, ReadDirectoryChangesOptions options)
      : port_(std::move(port)), sink_(std::move(sink)), options_(std::move(options)) {
    thread_ = std::thread([this] { run(); });
  }

  ~ReadDirectoryChangesWatcher() override {
    if (running_ && ::PostQueuedCompletionStatus(port_.get(), 0, kStopKey, nullptr)) {
      thread_.join();
    } else {
      thread_.join();  // it has already left its loop
    }
  }

  WatchResult watch(const fs::path& path, RecursiveMode mode) override {
    return ask(Request{Request::Kind::Watch, path, mode, {}});
  }

  WatchResult unwatch(const fs::path& path) override { return ask(Request{Request::Kind::Unwatch, path, {}, {}}); }

  // One handle watches the whole subtree, so ignored folders cannot go unwatched here: their
  // changes are dropped before they are reported.
  void set_ignore_patterns(SharedIgnorePatterns patterns) override {
    std::lock_guard lock(ignore_mutex_);
    ignore_ = patterns && !patterns->empty() ? std::move(patterns) : nullptr;
  }

 private:
  // Every subscription is made, read and stopped on the watcher's own thread, so reads are
  // never tied to a caller's thread and the registry needs no lock.
  WatchResult ask(Request request) {
    auto answer = request.done.get_future();
    if (!running_ ||
        !::PostQueuedCompletionStatus(port_.get(), 0, kRequestKey, reinterpret_cast<OVERLAPPED*>(&request))) {
      return WatchError{WatchErrorKind::Generic, "the watcher can no longer take requests", {request.path}};
    }
    return answer.get();
  }

  void run() {
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, INFINITE);
      const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
      if (overlapped == nullptr && key != kStopKey) {
        // The port itself failed; nothing more can arrive.
        running_ = false;
        fail_queued_requests();
        return;
      }
      switch (key) {
        case kStopKey:
          running_ = false;
          shut_down();
          fail_queued_requests();
          return;
        case kRequestKey: serve(*reinterpret_cast<Request*>(overlapped)); break;
        default: completed(reinterpret_cast<PendingRead*>(overlapped)->owner, ok != 0, bytes, error); break;
      }
    }
  }

  void serve(Request& request) {
    WatchResult result = request.kind == Request::Kind::Watch ? add(request.path, request.mode) : remove(request.path);
    request.done.set_value(std::move(result));
  }

  WatchResult add(const fs::path& path, RecursiveMode mode) {
    // A NUL would cut the path short at the system call and watch some other folder.
    if (path.native().find(L'\0') != std::wstring::npos) return WatchError{WatchErrorKind::PathNotFound, "", {path}};
    const auto resolved = resolve_watch_path(path);
    if (!resolved) return WatchError{WatchErrorKind::Io, "the current folder cannot be read", {path}};
    if (resolved->empty()) return WatchError{WatchErrorKind::PathNotFound, "", {path}};
    const auto folder_kind = is_folder(*resolved);
    if (!folder_kind) return WatchError{WatchErrorKind::PathNotFound, "", {path}};

    auto sub = std::make_unique<Subscription>();
    sub->key = *resolved;
    if (*folder_kind) {
      sub->folder = *resolved;
      sub->subtree = mode == RecursiveMode::Recursive;
    } else {
      sub->folder = resolved->parent_path();
      sub->file = *resolved;
    }
    sub->read.owner = sub.get();
    sub->handle = Handle(::CreateFileW(win32::extended_length_path(sub->folder).c_str(), FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!sub->handle) return io_error(::GetLastError(), path);
    if (::CreateIoCompletionPort(sub->handle.get(), port_.get(), kReadKey, 0) == nullptr) {
      return io_error(::GetLastError(), path);
    }

    // The earlier subscription of this path stops before the new one reads, so no change is
    // reported by both.
    if (const auto old = subs_.find(sub->key.native()); old != subs_.end()) {
      stop(std::move(old->second));
      subs_.erase(old);
    }
    if (const DWORD error = start_read(*sub); error != ERROR_SUCCESS) return io_error(error, path);
    subs_.emplace(sub->key.native(), std::move(sub));
    return WatchResult::ok();
  }

  WatchResult remove(const fs::path& path) {
    if (path.native().find(L'\0') != std::wstring::npos) return WatchResult::ok();  // nothing is filed under it
    const auto resolved = resolve_watch_path(path);
    if (!resolved) return WatchError{WatchErrorKind::Io, "the current folder cannot be read", {path}};
    if (const auto found = subs_.find(resolved->native()); found != subs_.end()) {
      stop(std::move(found->second));
      subs_.erase(found);
    }
    return WatchResult::ok();
  }

  DWORD start_read(Subscription& sub) {
    sub.read.overlapped = OVERLAPPED{};
    auto& buffer = sub.buffers[static_cast<std::size_t>(sub.filling)];
    if (!::ReadDirectoryChangesW(sub.handle.get(), buffer.data(), kBufferBytes, sub.subtree ? TRUE : FALSE,
                                 kChangeFilter, nullptr, &sub.read.overlapped, nullptr)) {
      return ::GetLastError();
    }
    sub.pending = true;
    return ERROR_SUCCESS;
  }

  // Cancels the outstanding read and closes the folder at once; the buffer lives on until the
  // system hands the aborted read back.
  void stop(std::unique_ptr<Subscription> sub) {
    sub->stopped = true;
    if (!sub->pending) return;
    ::CancelIoEx(sub->handle.get(), &sub->read.overlapped);
    sub->handle.reset();
    Subscription* raw = sub.get();
    stopping_.emplace(raw, std::move(sub));
  }

  void completed(Subscription* sub, bool ok, DWORD bytes, DWORD error) {
    sub->pending = false;
    std::unique_ptr<Subscription> ending;
    if (const auto found = stopping_.find(sub); found != stopping_.end()) {
      ending = std::move(found->second);
      stopping_.erase(found);
    }
    if (!ok && error == ERROR_OPERATION_ABORTED) return;  // stopped: nothing to report

    std::vector<ChangeItem> out;
    const bool overflowed = (ok && bytes == 0) || (!ok && error == ERROR_NOTIFY_ENUM_DIR);
    if (!ok && !overflowed) {
      // The folder can no longer be read (deleted, say): say so once instead of going quiet.
      if (!sub->stopped) out.emplace_back(io_error(error, sub->key));
      sink_.send_all(std::move(out));
      return;
    }

    const int done = sub->filling;
    std::optional<WatchError> restart_failed;
    if (!sub->stopped) {
      if (options_.before_next_read) options_.before_next_read();
      sub->filling = 1 - done;
      if (const DWORD restart = start_read(*sub); restart != ERROR_SUCCESS) restart_failed = io_error(restart, sub->key);
    }
    if (overflowed) {
      out.emplace_back(WatchError{WatchErrorKind::Generic,
                                  "the system's change buffer overflowed; some changes were not reported", {sub->key}});
    } else {
      const auto& buffer = sub->buffers[static_cast<std::size_t>(done)];
      const std::span<const std::byte> bytes_read(reinterpret_cast<const std::byte*>(buffer.data()),
                                                  std::min<std::size_t>(bytes, kBufferBytes));
      SharedIgnorePatterns ignore;
      {
        std::lock_guard lock(ignore_mutex_);
        ignore = ignore_;
      }
      report(*sub, walk_notify_records(bytes_read), ignore.get(), out);
    }
    if (restart_failed) out.emplace_back(std::move(*restart_failed));
    sink_.send_all(std::move(out));
  }

  // Whether the patterns keep a record's entry out: they match its path below the watched
  // folder, as a folder when it is one (an entry already gone counts as a file).
  static bool hidden(const IgnorePatterns* ignore, const NotifyRecord& record, const fs::path& full) {
    if (ignore == nullptr) return false;
    const std::u8string text = fs::path(std::wstring(record.name.begin(), record.name.end())).generic_u8string();
    const std::string relative(text.begin(), text.end());
    if (ignore->ignored(relative, false)) return true;
    return ignore->ignored(relative, true) && is_folder(full).value_or(false);
  }

  static void report(const Subscription& sub, const std::vector<NotifyRecord>& records, const IgnorePatterns* ignore,
                     std::vector<ChangeItem>& out) {
    for (const NotifyRecord& record : records) {
      const auto kind = kind_for_action(record.action);
      if (!kind) continue;
      fs::path full = sub.folder / fs::path(std::wstring(record.name.begin(), record.name.end()));
      if (sub.file && !same_path(full, *sub.file)) continue;
      // A single file the user named is never ignored.
      if (!sub.file && hidden(ignore, record, full)) continue;
      out.emplace_back(ChangeEvent{*kind, {std::move(full)}});
    }
  }

  void shut_down() {
    for (auto& [key, sub] : subs_) stop(std::move(sub));
    subs_.clear();
    const auto deadline = std::chrono::steady_clock::now() + kAbortWait;
    while (!stopping_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok =
          ::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, static_cast<DWORD>(left.count()));
      if (overlapped == nullptr) {
        if (ok || ::GetLastError() != WAIT_TIMEOUT) continue;
        break;
      }
      if (key == kRequestKey) {
        reinterpret_cast<Request*>(overlapped)->done.set_value(
            WatchError{WatchErrorKind::Generic, "the watcher can no longer take requests", {}});
        continue;
      }
      if (key == kReadKey) {
        const auto found = stopping_.find(reinterpret_cast<PendingRead*>(overlapped)->owner);
        if (found != stopping_.end()) stopping_.erase(found);
      }
    }
    // Reads the system never handed back keep their buffers: freeing them could let it write
    // into freed memory.
    for (auto& [raw, sub] : stopping_) static_cast<void>(sub.release());
    stopping_.clear();
  }

  void fail_queued_requests() {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    while (::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, 0) || overlapped != nullptr) {
      if (key == kRequestKey && overlapped != nullptr) {
        reinterpret_cast<Request*>(overlapped)->done.set_value(
            WatchError{WatchErrorKind::Generic, "the watcher can no longer take requests", {}});
      }
      overlapped = nullptr;
    }
  }

  Handle port_;
  ChangeSender sink_;
  std::mutex ignore_mutex_;
  SharedIgnorePatterns ignore_;
  ReadDirectoryChangesOptions options_;
  std::atomic<bool> running_{true};

  // Only the watcher's thread touches these.
  std::map<std::wstring, std::unique_ptr<Subscription>> subs_;
  std::unordered_map<Subscription*, std::unique_ptr<Subscription>> stopping_;

  std::thread thread_;
};

}  // namespace

std::variant<std::unique_ptr<Watcher>, WatchError> make_read_directory_changes_watcher(
    ChangeSender sink, ReadDirectoryChangesOptions options) {
  Handle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!port) return WatchError{WatchErrorKind::Io, win32::error_text(::GetLastError()), {}};
  try {
    return std::make_unique<ReadDirectoryChangesWatcher>(std::move(port), std::move(sink), std::move(options));
  } catch (const std::system_error& e) {
    return WatchError{WatchErrorKind::Io, e.what(), {}};
  }
}

}  // namespace tallowby
