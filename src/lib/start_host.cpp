// The composition root: the one place that names concrete backends.
#include "lib/start_host.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "changes/change_thread.hpp"
#include "commands/dispatch.hpp"
#include "commands/list_commands.hpp"
#include "lib/context.hpp"
#include "platform/audio/sdl_audio.hpp"
#include "platform/desktop/desktop_actions.hpp"
#include "platform/shell/gtk_webkit_shell.hpp"
#include "platform/shell/link_opener.hpp"
#include "platform/watcher/inotify_watcher.hpp"
#include "sound/change_sound.hpp"
#include "watch/app_state.hpp"
#include "watch/change_channel.hpp"

namespace tallowby {
namespace {

constexpr int kExitStartupFailed = 101;
#ifdef TALLOWBY_AUTOMATION
constexpr bool kAutomationBuild = true;
#else
constexpr bool kAutomationBuild = false;
#endif

// Threads already run by then, so the process ends without running destructors under them.
[[noreturn]] void stop(const std::string& message) {
  std::cerr << message << std::endl;
  std::_Exit(kExitStartupFailed);
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_big_stack() {
  struct Job {
    std::variant<shell::AppContext, std::string> result = std::string("not built");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->result = build_app_context();
        if (auto* error = std::get_if<std::string>(&j->result)) {
          std::cerr << "the generated application context failed during its creation: " << *error << std::endl;
          std::fflush(stderr);
          std::_Exit(kExitStartupFailed);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::get<shell::AppContext>(std::move(job.result));
}

// What lives as long as the process: start_host never returns, and the process ends with
// _exit, so none of it is ever torn down under a running thread.
struct Host {
  explicit Host(std::unique_ptr<Watcher> watcher)
      : state(std::move(watcher), std::max(2u, std::thread::hardware_concurrency())) {}
  AppState state;
  std::unique_ptr<ChangeSound> sound;
  shell::Window* main_window = nullptr;
};

// End-to-end builds only: "__bench_emit" {"count": N} sends N changes to the page from a thread
// of its own, as the change thread would, for the event delivery benchmark.
bool bench_command(CommandCall& call, Host& host) {
  if (call.name() != "__bench_emit") return false;
  const auto args = nlohmann::json::parse(call.args(), nullptr, false);
  const auto count = args.is_object() ? args.value("count", 0) : 0;
  if (host.main_window == nullptr || count <= 0) {
    call.refuse("__bench_emit needs a window and a positive count");
    return true;
  }
  // The payloads are made first, so the figures are the delivery's own.
  auto payloads = std::make_shared<std::vector<std::string>>();
  payloads->reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) payloads->push_back(to_json(ChangePayload{"创建文件/文件夹", {"/bench/" + std::to_string(i)}}));
  std::thread([window = host.main_window, payloads] {
    for (auto& payload : *payloads) window->emit("data", std::move(payload));
  }).detach();
  call.answer(R"({"code":0,"data":"","msg":""})");
  return true;
}

}  // namespace

void start_host() {
  auto [sender, receiver] = make_change_channel();
  auto made = make_inotify_watcher(std::move(sender), InotifyOptions{});
  if (auto* error = std::get_if<WatchError>(&made)) stop(describe(*error));

  auto watched = std::make_shared<WatchedFolders>();
  auto* host = new Host(record_watched_folders(std::move(std::get<std::unique_ptr<Watcher>>(made)), watched));
  auto* list_commands = new ListCommands(watched, desktop::gtk_desktop_actions());

  shell::Config config;
  config.managed_state = &host->state;
  config.plugins.push_back(shell::link_opener_plugin(&shell::open_with_default_handler));
  config.dispatch = [host, list_commands](std::unique_ptr<CommandCall> call, AppState& state) {
    if (kAutomationBuild && bench_command(*call, *host)) return;
    if (list_commands->dispatch(call)) return;
    handle_call(std::move(call), state);
  };
  auto changes = std::make_shared<ChangeReceiver>(std::move(receiver));
  config.setup = [host, changes](shell::App& app) -> std::string {
    shell::Window* window = app.get_window("main");
    if (window == nullptr) return "called `Option::unwrap()` on a `None` value: no window labelled \"main\"";
    host->sound = std::make_unique<ChangeSound>(audio::make_sdl_audio());
    ChangeSound* sound = host->sound.get();
    host->main_window = window;
    try {
      std::thread(
          [changes, window, sound] {
            run_change_loop(*changes, ChangeLoopIo{*window, [sound] { sound->play_change_sound(); }, std::cout, std::cerr});
          })
          .detach();
    } catch (const std::system_error& e) {
      return std::string("failed to spawn thread: ") + e.what();
    }
    return {};
  };

  shell::AppContext context = build_context_on_big_stack();
  auto built = shell::build_gtk_webkit_app(std::move(config), std::move(context));
  if (auto* error = std::get_if<std::string>(&built)) stop("error while running tallowby application: " + *error);
  std::get<std::unique_ptr<shell::App>>(built)->run();
  std::_Exit(0);  // run() ends the process itself
}

}  // namespace tallowby
