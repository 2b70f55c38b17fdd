#pragma once
// The web-view shell seam: what start-up relies on from the desktop window and its web view.
// One backend per platform implements `build_app`; core code sees only this header.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "changes/change_thread.hpp"
#include "commands/command_call.hpp"
#include "lib/asset_table.hpp"

namespace tallowby {
class AppState;
}

namespace tallowby::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folder that holds the web view's data
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;  // path on the page's own origin, "/" for the root
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool file_drop = true;  // drags onto the window are reported to the page
};

// The compiled-in application context.
struct AppContext {
  Identity identity;
  std::vector<WindowSpec> windows;
  std::span<const Asset> assets;
  bool developer_tools = false;
  bool automation = false;  // WebDriver may drive the window (end-to-end builds only)
  // Host events handed to the page in one script run at most; 1 is the naive one-run-per-event
  // delivery, kept for the benchmark to compare against.
  std::size_t max_event_batch = 1024;
};

// A window the page lives in. emit() may be called from any thread; events reach the page's
// listeners in the order emitted.
class Window : public ChangeEmitter {
 public:
  virtual const std::string& label() const = 0;
};

class App {
 public:
  virtual ~App() = default;
  virtual Window* get_window(std::string_view label) = 0;
  // Runs the event loop until the last window closes; the process ends there.
  [[noreturn]] virtual void run() = 0;
};

// A shell plug-in: a script added to every page of the window, and the operations that the
// script may call.
struct PluginReply {
  bool ok = false;
  std::string text;  // the result, or the refusal
};
struct Plugin {
  std::string name;
  std::string page_script;
  std::function<PluginReply(std::string_view operation, std::string_view argument)> call;
  // False for one that acts only on what the user did: the shell calls it, page script cannot.
  bool page_callable = true;
};

using CommandHandler = std::function<void(std::unique_ptr<CommandCall>, AppState&)>;
// Called once on the event loop's thread after the windows exist; answers an error text or "".
using SetupHook = std::function<std::string(App&)>;

struct Config {
  AppState* managed_state = nullptr;
  std::vector<Plugin> plugins;
  CommandHandler dispatch;
  SetupHook setup;
};

// The application, or the reason it could not be built.
using BuildResult = std::variant<std::unique_ptr<App>, std::string>;

}  // namespace tallowby::shell
