// Desktop services of the Linux backend: the tray, global hotkeys, context
// menus, notifications and start at login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;

namespace glint::gtk {

class GtkShell;

// The application icon (icons/icon.ico) and its tray PNG, embedded at build time.
extern const unsigned char ICON_ICO[];
extern const size_t ICON_ICO_SIZE;
extern const unsigned char TRAY_PNG[];
extern const size_t TRAY_PNG_SIZE;

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual Status create(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                        std::function<void(const TrayEvent&)> on_event) = 0;
  virtual bool has(const std::string& id) = 0;
  virtual Status set_visible(const std::string& id, bool visible) = 0;
};

class HotkeyHost {
 public:
  virtual ~HotkeyHost() = default;
  virtual Status add(const std::string& accelerator, std::function<void(KeyState)> handler) = 0;
  virtual Status clear() = 0;
};

std::unique_ptr<TrayHost> make_tray_host(GtkShell* shell);
std::unique_ptr<HotkeyHost> make_hotkey_host(GtkShell* shell);

// A right button press over a window: where, relative to the window's
// top-left corner in GTK's logical pixels, and when (the X server's time).
struct MenuAnchor {
  int x = 0;
  int y = 0;
  uint32_t time = 0;
};

// Pops up a menu over the window at the anchor, or without one at the pointer's
// current position; a chosen item's id goes to on_menu. Called from a page
// message, where GTK has no current event to place the menu by.
Status popup_menu(GtkWidget* window, std::optional<MenuAnchor> at, const std::vector<MenuItem>& items,
                  std::function<void(const std::string&)> on_menu);

// Shows a desktop notification without blocking the calling thread.
Status send_notification(const std::string& title, const std::string& body);

// Start at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/torvaglint.desktop)
// that runs this executable without arguments.
Status autostart_enable();
Status autostart_disable();
// On when the entry runs this executable and is not hidden or disabled; off
// when there is none. None when what stands there is not a regular file
// (also through a link) of at most 64 KiB that can be read, or not a key file.
std::optional<bool> autostart_query();
// The entry's path, or none when neither XDG_CONFIG_HOME nor HOME is usable.
std::optional<std::string> autostart_entry_path();
// A path as one argument of a desktop entry's Exec key: quoted, with the
// characters the quoting reserves escaped, then escaped again as a string value.
std::string desktop_exec_quote(const std::string& path);

// An accelerator text read with the shared grammar (platform/accelerator.h):
// its modifier bits (platform::Accelerator::Modifier) and the X keysym of its
// key. None for text outside the grammar.
struct X11Hotkey {
  unsigned modifiers = 0;
  unsigned long keysym = 0;
  bool operator==(const X11Hotkey&) const = default;
};
std::optional<X11Hotkey> parse_x11_hotkey(const std::string& text);

}  // namespace glint::gtk
