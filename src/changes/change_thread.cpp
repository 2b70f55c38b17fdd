/*
 * Turns the watcher's change channel into page events on a thread of its own. Each received item
 * is either a watch error or a change event. A watch error is written to the out stream and, when
 * it carries a folder fate, is also sent to the page as a watched-folder event. A change event is
 * labelled by classify_change, may start the sound, and is then emitted as "data". Both JSON
 * shapes are built by hand, with each string value escaped through nlohmann::json. survive wraps
 * every emit and sound call, so one failure costs a line on err and the loop goes on.
 */
#include "changes/change_thread.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "changes/classify.hpp"
#include "watch/path_text.hpp"

namespace tallowby {

namespace {

// One JSON string, escaped by the library; bad UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string text) {
  // Indent -1 gives compact text and ensure_ascii false keeps non-ASCII bytes as they are. The
  // replace handler swaps invalid UTF-8 for U+FFFD instead of throwing. Taking text by value lets
  // callers move their string in.
  out += nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Written field by field, in the sorted order a json object would give: an object per change
// would cost a map and an array for every event.
std::string to_json(const ChangePayload& payload) {
  std::string out = R"({"change_type":)";
  append_json_string(out, payload.change_type);
  out += R"(,"paths":[)";
  bool first = true;
  for (const auto& path : payload.paths) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, path_to_text(path));
  }
  out += "]}";
  return out;
}

std::string to_json(const WatchError& error) {
  // FolderFate::None leaves reason empty, so such an error would send "reason":"".
  const char* reason = "";
  switch (error.fate) {
    case FolderFate::None: break;
    case FolderFate::Moved: reason = "moved"; break;
    case FolderFate::MovedAway: reason = "moved-away"; break;
    case FolderFate::Deleted: reason = "deleted"; break;
    case FolderFate::Unreadable: reason = "unreadable"; break;
    case FolderFate::Readable: reason = "readable"; break;
  }
  std::string out = R"({"ended":)";
  out += ends_watch(error.fate) ? "true" : "false";
  out += R"(,"new_path":)";
  // new_path is written for every fate, taken from error.now as it stands.
  append_json_string(out, path_to_text(error.now));
  out += R"(,"path":)";
  // An error that carries no paths sends "path":"".
  append_json_string(out, error.paths.empty() ? std::string() : path_to_text(error.paths.front()));
  out += R"(,"reason":)";
  append_json_string(out, reason);
  out += '}';
  return out;
}

namespace {

// One line on the error stream; the loop goes on with the next change.
template <class Step>
void survive(const ChangeLoopIo& io, const char* what, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    // std::endl flushes, so the line is out before the loop moves on.
    io.err << what << ": " << e.what() << std::endl;
  } catch (...) {
    io.err << what << ": unknown exception" << std::endl;
  }
}

}  // namespace

void run_change_loop(ChangeReceiver& changes, const ChangeLoopIo& io) {
  // The loop, and with it the thread, ends when receive yields a false value.
  while (auto item = changes.receive()) {
    if (const auto* error = std::get_if<WatchError>(&*item)) {
      io.out << "watch error: " << describe(*error) << std::endl;
      // A watch error with no fate is only logged to out. One with a fate also goes to err and to
      // the page.
      if (error->fate != FolderFate::None) {
        io.err << "watched folder: " << describe(*error) << std::endl;
        survive(io, "failed to tell the page about the watched folder", [&] {
          if (!io.emitter.emit(kWatchedFolderEvent, to_json(*error))) {
            io.err << "failed to tell the page about the watched folder" << std::endl;
          }
        });
      }
      continue;
    }
    auto& event = std::get<ChangeEvent>(*item);
    const Classification label = classify_change(event);
    if (label.sounds) {
      survive(io, "failed to start the change sound", [&] { io.play_sound(); });
    }
    // The paths are moved out only after classify_change has run, because classification reads
    // them.
    ChangePayload payload{std::string(label.label), std::move(event.paths)};
    survive(io, "failed to emit a change to the page", [&] {
      if (!io.emitter.emit("data", to_json(payload))) io.err << "failed to emit a change to the page" << std::endl;
    });
  }
}

std::thread start_change_thread(ChangeReceiver changes, ChangeLoopIo io) {
  // Both are moved into the lambda. It is mutable so that run_change_loop can take the receiver by
  // non-const reference.
  return std::thread([changes = std::move(changes), io = std::move(io)]() mutable { run_change_loop(changes, io); });
}

}  // namespace tallowby
