// The composition root on Windows: the WebView2 shell, the ReadDirectoryChangesW watcher,
// WASAPI for the chime.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "changes/change_thread.hpp"
#include "commands/list_commands.hpp"
#include "commands/session_commands.hpp"
#include "lib/command_line.hpp"
#include "lib/change_feed.hpp"
#include "lib/command_routes.hpp"
#include "lib/context.hpp"
#include "lib/start_host.hpp"
#include "platform/audio/windows_audio.hpp"
#include "platform/desktop/desktop_actions_windows.hpp"
#include "platform/shell/link_opener.hpp"
#include "platform/shell/webview2_shell.hpp"
#include "platform/watcher/read_directory_changes_watcher.hpp"
#include "sound/change_sound.hpp"
#include "watch/app_state.hpp"
#include "watch/change_channel.hpp"
#include "watch/path_text.hpp"

namespace tallowby {
namespace {

// Exit status for failures reported through stop(); a rejected command line uses kExitUsage
// instead.
constexpr int kExitStartupFailed = 101;
constexpr int kExitUsage = 2;

// Writes the message with a newline and flushes standard error before ExitProcess ends the
// process.
[[noreturn]] void stop(const std::string& message) {
  std::cerr << message << std::endl;
  std::fflush(stderr);
  ::ExitProcess(kExitStartupFailed);
}

// A GUI program has no console of its own: text for --help and errors goes to the console of
// whoever started it, or to the handles it was given.
void reach_parent_console() {
  // Handles that already exist, such as output redirected to a file or pipe, are kept as they are.
  // The process attaches to a console only when standard output has no handle.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  // When the starting process has no console either, the streams are left unchanged.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
  ::SetConsoleOutputCP(CP_UTF8);
}

// Splits the process's wide command line by the Windows rules and converts each piece to UTF-8.
// The argv passed to main is not used.
std::vector<std::string> utf8_arguments() {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Returns an empty vector when the command line cannot be split.
  if (args == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    std::wstring_view arg(args[i]);
    // wchar_t is 16 bits on Windows, so the buffer is viewed as char16_t in place.
    out.push_back(utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(arg.data()), arg.size())));
  }
  ::LocalFree(args);
  return out;
}

StartArguments read_command_line() {
  const std::vector<std::string> argv = utf8_arguments();
  // Messages use the first argument as the program name, or the product name when there are no
  // arguments.
  std::string program = argv.empty() ? std::string(app_product_name()) : argv.front();
  // The directories are cut off, so C:\bin\tallowby.exe gives tallowby.exe. With no separator,
  // find_last_of returns npos, npos + 1 wraps to 0, and the whole name is kept.
  program = program.substr(program.find_last_of("\\/") + 1);
  // Holds every argument after the program name, or an empty range when there is only the name or
  // nothing at all.
  std::vector<std::string_view> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  const CommandLine line = parse_command_line(args);
  switch (line.action) {
    case CommandLine::Action::Help:
      reach_parent_console();
      std::cout << usage_text(program) << std::flush;
      // --help and --version print to the console and end with status 0.
      std::exit(0);
    case CommandLine::Action::Version:
      reach_parent_console();
      std::cout << app_product_name() << ' ' << app_version() << std::endl;
      std::exit(0);
    case CommandLine::Action::Error:
      reach_parent_console();
      std::cerr << program << ": " << line.error << "\nTry '" << program << " --help' for more information." << std::endl;
      // A bad command line prints the error and a hint, then ends with status 2.
      std::exit(kExitUsage);
    case CommandLine::Action::Run:
      break;
  }
  StartArguments start;
  start.watch = line.watch;
  // With no folder given, only the watch flag is passed on.
  if (line.folder.empty()) return start;
  std::error_code error;
  // The folder is made absolute against the current directory, then normalised. For example,
  // ..\a\.\b run from C:\x\y becomes C:\x\a\b. If absolute() fails, the text is kept as typed.
  const auto absolute = std::filesystem::absolute(path_from_text(line.folder), error);
  start.folder = path_to_text(error ? path_from_text(line.folder) : absolute.lexically_normal());
  // A missing path or a non-folder is only reported on standard error; the folder is still
  // returned and start-up continues.
  const auto status = std::filesystem::status(path_from_text(start.folder), error);
  if (!std::filesystem::exists(status)) {
    std::cerr << program << ": " << line.folder << ": no such folder" << std::endl;
  } else if (!std::filesystem::is_directory(status)) {
    std::cerr << program << ": " << line.folder << ": not a folder" << std::endl;
  }
  return start;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_big_stack() {
  // This result slot is shared with the worker thread. It starts out holding a string, not a
  // context.
  struct Job {
    std::variant<shell::AppContext, std::string> result = std::string("not built");
  } job;
  // 8u << 20 is 8 MiB. With STACK_SIZE_PARAM_IS_A_RESERVATION, this is the stack's reserved size
  // rather than its initial commit.
  HANDLE thread = ::CreateThread(
      nullptr, 8u << 20,
      [](void* arg) -> DWORD {
        auto* j = static_cast<Job*>(arg);
        j->result = build_app_context();
        if (auto* error = std::get_if<std::string>(&j->result)) {
          // A failed build ends the process from the worker thread, so the caller reaches std::get
          // only after a context was stored.
          stop("the generated application context failed during its creation: " + *error);
        }
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) stop("unable to create thread with 8MiB stack");
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  // The job lives in this stack frame, and the thread has finished, so the context can be moved
  // out here.
  return std::get<shell::AppContext>(std::move(job.result));
}

// Holds the state the callbacks share. start_host allocates it with new and never deletes it; the
// process ends inside run().
struct Host {
  explicit Host(std::unique_ptr<Watcher> watcher)
      : state(std::move(watcher), std::max(2u, std::thread::hardware_concurrency())) {}
  AppState state;
  Session session;
  std::unique_ptr<ChangeSound> sound;
  // Set once the window exists; the save dialog and Explorer belong to it.
  std::atomic<shell::Window*> main_window{nullptr};
};

}  // namespace

// Both parameters are ignored; read_command_line reads the wide command line itself. The order is:
// channel and watcher, then host and commands, then shell config, then the context, then the
// window loop.
void start_host(int, char**) {
  StartArguments start = read_command_line();
  // The sender goes to the watcher. The receiver is held until setup hands it to the change feed.
  auto [sender, receiver] = make_change_channel();
  auto made = make_read_directory_changes_watcher(std::move(sender));
  if (auto* error = std::get_if<WatchError>(&made)) stop(describe(*error));
  auto watched = std::make_shared<WatchedFolders>();
  // The watcher is wrapped so that every folder it watches is recorded in `watched`, which
  // ListCommands also reads.
  auto* host = new Host(record_watched_folders(std::move(std::get<std::unique_ptr<Watcher>>(made)), watched));
  auto* list_commands = new ListCommands(
      watched, desktop::windows_desktop_actions([host] { return host->main_window.load(std::memory_order_acquire); }));
  host->session.start = std::move(start);
  // The default ignore patterns are installed before any folder is watched.
  host->state.with_watcher([](Watcher& watcher) {
    watcher.set_ignore_patterns(std::make_shared<const IgnorePatterns>(IgnorePatterns::defaults()));
  });

  shell::Config config;
  config.managed_state = &host->state;
  config.plugins.push_back(shell::link_opener_plugin(&shell::open_with_default_handler));
  CommandRoutes routes;
  routes.list_tools = [list_commands](std::unique_ptr<CommandCall>& call) { return list_commands->dispatch(call); };
  routes.session = &host->session;
  // The routes are copied into the dispatcher. They point into host and list_commands, which live
  // as long as the process.
  config.dispatch = [routes](std::unique_ptr<CommandCall> call, AppState& state) {
    route_command(std::move(call), state, routes);
  };
  // The receiver is shared so the copyable setup callback can carry it; setup moves it into the
  // change feed.
  auto changes = std::make_shared<ChangeReceiver>(std::move(receiver));
  // Runs once the shell has created its windows. It returns a message when there is no main
  // window, and otherwise the change feed's result.
  config.setup = [host, changes](shell::App& app) -> std::string {
    shell::Window* window = app.get_window("main");
    if (window == nullptr) return "no window labelled \"main\"";
    // This release store pairs with the acquire load in the desktop actions' window getter.
    host->main_window.store(window, std::memory_order_release);
    host->session.pick_folder = [window](FolderChosen done) { shell::pick_folder(*window, std::move(done)); };
    // Audio is opened only here, after the window exists.
    host->sound = std::make_unique<ChangeSound>(audio::make_windows_audio());
    return start_change_feed(std::move(*changes), *window, *host->sound, host->session);
  };

  shell::AppContext context = build_context_on_big_stack();
  auto built = shell::build_webview2_app(std::move(config), std::move(context));
  if (auto* error = std::get_if<std::string>(&built)) stop("error while running tallowby application: " + *error);
  std::get<std::unique_ptr<shell::App>>(built)->run();
  ::ExitProcess(0);  // run() ends the process itself
}

}  // namespace tallowby
