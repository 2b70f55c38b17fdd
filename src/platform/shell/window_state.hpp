#pragma once
// The main window's size and maximised state, kept across runs in a small key file in the
// program's data folder; and the keys that close the window.

#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace tallowby::shell {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// A size outside this range is taken as damage, not as a choice.
inline constexpr int kMinWindowSide = 200;
inline constexpr int kMaxWindowSide = 16384;

// The key file's text, or nothing when it is damaged or holds an unlikely size.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string format_window_geometry(const WindowGeometry& geometry);

// $XDG_DATA_HOME/<identifier>/window-<label>.ini
std::string window_state_file(const std::string& identifier, const std::string& label);

// Applies the geometry kept in `file` (if any) to a window not yet shown, follows its changes and
// writes them back when the window closes. Connect before the handler that ends the process.
void keep_window_geometry(GtkWindow* window, std::string file);

// Ctrl+Q and Ctrl+W close the window, whatever the page is doing.
void add_close_keys(GtkWindow* window);

}  // namespace tallowby::shell
