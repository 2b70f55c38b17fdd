// The composition root: the one place that names concrete backends.
#include "lib/start_host.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "changes/change_thread.hpp"
#include "commands/arguments.hpp"
#include "commands/dispatch.hpp"
#include "lib/change_feed.hpp"
#include "lib/command_routes.hpp"
#include "commands/list_commands.hpp"
#include "commands/session_commands.hpp"
#include "lib/command_line.hpp"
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
  Session session;
  std::unique_ptr<ChangeSound> sound;
  shell::Window* main_window = nullptr;
};

// End-to-end builds only: "__bench_emit" {"count": N} sends N changes to the page from a thread
// of its own, as the change thread would, for the event delivery benchmark.
constexpr std::int64_t kMaxBenchEmit = 1'000'000;

bool bench_command(CommandCall& call, Host& host) {
  if (call.name() != "__bench_emit") return false;
  auto value = read_json_arg(call, "__bench_emit", "count");
  if (auto* refused = std::get_if<ArgRefusal>(&value)) {
    deliver(call, true, std::move(refused->text));
    return true;
  }
  const auto& count_json = std::get<nlohmann::json>(value);
  const std::int64_t count = count_json.is_number_integer() ? count_json.get<std::int64_t>() : 0;
  if (host.main_window == nullptr || count <= 0 || count > kMaxBenchEmit) {
    deliver(call, true, "__bench_emit needs a window and a whole count from 1 to " + std::to_string(kMaxBenchEmit));
    return true;
  }
  // The payloads are made first, so the figures are the delivery's own.
  auto payloads = std::make_shared<std::vector<std::string>>();
  payloads->reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    payloads->push_back(to_json(ChangePayload{"创建文件/文件夹", {"/bench/" + std::to_string(i)}}));
  }
  std::thread([window = host.main_window, payloads] {
    for (auto& payload : *payloads) window->emit("data", std::move(payload));
  }).detach();
  deliver(call, false, R"({"code":0,"data":"","msg":""})");
  return true;
}

constexpr int kExitUsage = 2;

// --help and --version end here, before any window; FOLDER is made absolute, and one that is
// no folder is said on standard error (the page then shows its usual tip for it).
StartArguments read_command_line(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] != nullptr ? std::string(argv[0]) : "";
  program = program.empty() ? app_product_name() : program.substr(program.rfind('/') + 1);
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const CommandLine line = parse_command_line(args);
  switch (line.action) {
    case CommandLine::Action::Help:
      std::cout << usage_text(program) << std::flush;
      std::exit(0);
    case CommandLine::Action::Version:
      std::cout << app_product_name() << ' ' << app_version() << std::endl;
      std::exit(0);
    case CommandLine::Action::Error:
      std::cerr << program << ": " << line.error << "\nTry '" << program << " --help' for more information." << std::endl;
      std::exit(kExitUsage);
    case CommandLine::Action::Run:
      break;
  }
  StartArguments start;
  start.watch = line.watch;
  if (line.folder.empty()) return start;
  std::string cwd = "/";
  if (char* here = ::getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  }
  start.folder = absolute_folder(line.folder, cwd);
  struct stat meta {};
  if (::stat(start.folder.c_str(), &meta) != 0) {
    std::cerr << program << ": " << line.folder << ": " << std::strerror(errno) << std::endl;
  } else if (!S_ISDIR(meta.st_mode)) {
    std::cerr << program << ": " << line.folder << ": not a folder" << std::endl;
  }
  return start;
}

}  // namespace

void start_host(int argc, char** argv) {
  StartArguments start = read_command_line(argc, argv);
  auto [sender, receiver] = make_change_channel();
  auto made = make_inotify_watcher(std::move(sender), InotifyOptions{});
  if (auto* error = std::get_if<WatchError>(&made)) stop(describe(*error));

  auto watched = std::make_shared<WatchedFolders>();
  auto* host = new Host(record_watched_folders(std::move(std::get<std::unique_ptr<Watcher>>(made)), watched));
  auto* list_commands = new ListCommands(watched, desktop::gtk_desktop_actions());
  host->session.start = std::move(start);
  // The page sets its own patterns once it loads; until then the defaults hold.
  host->state.with_watcher([](Watcher& watcher) {
    watcher.set_ignore_patterns(std::make_shared<const IgnorePatterns>(IgnorePatterns::defaults()));
  });

  shell::Config config;
  config.managed_state = &host->state;
  config.plugins.push_back(shell::link_opener_plugin(&shell::open_with_default_handler));
  CommandRoutes routes;
  if (kAutomationBuild) routes.bench = [host](CommandCall& call) { return bench_command(call, *host); };
  routes.list_tools = [list_commands](std::unique_ptr<CommandCall>& call) { return list_commands->dispatch(call); };
  routes.session = &host->session;
  config.dispatch = [routes = std::move(routes)](std::unique_ptr<CommandCall> call, AppState& state) {
    route_command(std::move(call), state, routes);
  };
  auto changes = std::make_shared<ChangeReceiver>(std::move(receiver));
  config.setup = [host, changes](shell::App& app) -> std::string {
    shell::Window* window = app.get_window("main");
    if (window == nullptr) return "called `Option::unwrap()` on a `None` value: no window labelled \"main\"";
    host->sound = std::make_unique<ChangeSound>(audio::make_sdl_audio());
    host->main_window = window;
    host->session.pick_folder = [window](FolderChosen done) { shell::pick_folder(*window, std::move(done)); };
    return start_change_feed(std::move(*changes), *window, *host->sound, host->session);
  };

  shell::AppContext context = build_context_on_big_stack();
  auto built = shell::build_gtk_webkit_app(std::move(config), std::move(context));
  if (auto* error = std::get_if<std::string>(&built)) stop("error while running tallowby application: " + *error);
  std::get<std::unique_ptr<shell::App>>(built)->run();
  std::_Exit(0);  // run() ends the process itself
}

}  // namespace tallowby
