// Start at login through an XDG autostart entry that runs this executable.
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "platform/gtk/desktop.h"
#include "util/json_util.h"

namespace glint::gtk {

namespace fs = std::filesystem;

namespace {

// An entry is a few hundred bytes; anything much larger is not ours.
constexpr size_t ENTRY_MAX_BYTES = size_t{64} << 10;

std::optional<std::string> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.string();
}

// Control characters other than tab, line feed and carriage return have no
// escape in a desktop entry.
bool representable(const std::string& path) {
  if (!is_valid_utf8(path)) return false;
  for (unsigned char c : path)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
  return true;
}

std::string entry_text(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Torvaglint\n"
         "Exec=" +
         desktop_exec_quote(exe) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::string desktop_exec_quote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      // Inside quotes these take a backslash; the backslash itself is then
      // escaped once more as part of a string value.
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':  // field codes
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> autostart_entry_path() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && g_path_is_absolute(config)) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !g_path_is_absolute(home)) home = g_get_home_dir();
    if (!home || !g_path_is_absolute(home)) return std::nullopt;
    base = std::string(home) + "/.config";
  }
  return base + "/autostart/torvaglint.desktop";
}

Status autostart_enable() {
  auto path = autostart_entry_path();
  if (!path) return Status::fail("no configuration folder");
  auto exe = own_executable();
  if (!exe) return Status::fail("cannot find the running executable");
  if (!representable(*exe)) return Status::fail("the executable's path cannot be written in a desktop entry");
  const std::string dir = fs::path(*path).parent_path().string();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Status::fail("cannot create " + dir);
  const std::string text = entry_text(*exe);
  GError* err = nullptr;
  if (!g_file_set_contents(path->c_str(), text.data(), gssize(text.size()), &err)) {
    Status s = Status::fail(err ? err->message : "cannot write the autostart entry");
    g_clear_error(&err);
    return s;
  }
  return {};
}

Status autostart_disable() {
  auto path = autostart_entry_path();
  if (!path) return Status::fail("no configuration folder");
  std::error_code ec;
  fs::remove(*path, ec);  // a missing entry is already the wanted state
  if (ec) return Status::fail(ec.message());
  return {};
}

// On when the entry exists, is not hidden or disabled and runs this executable.
std::optional<bool> autostart_query() {
  auto path = autostart_entry_path();
  if (!path) return std::nullopt;
  // Asked on the UI thread: a FIFO, a folder or a huge file in the entry's
  // place must not stall it, so the bytes are read without waiting and up
  // to a limit. A link is followed to a regular file only.
  const auto text = platform::read_file(*path, ENTRY_MAX_BYTES);
  if (!text) {
    std::error_code ec;
    if (fs::status(*path, ec).type() == fs::file_type::not_found) return false;  // no entry: off
    return std::nullopt;
  }
  GKeyFile* kf = g_key_file_new();
  if (!g_key_file_load_from_data(kf, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(kf);
    return std::nullopt;
  }
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  auto flag = [&](const char* key) {
    GError* e = nullptr;
    const bool v = g_key_file_get_boolean(kf, group, key, &e);
    const bool present = !e;
    g_clear_error(&e);
    return std::pair{present, v};
  };
  gchar* exec = g_key_file_get_value(kf, group, "Exec", nullptr);
  auto exe = own_executable();
  const auto hidden = flag("Hidden");
  const auto enabled = flag("X-GNOME-Autostart-enabled");
  const bool result = exec && exe && desktop_exec_quote(*exe) == exec && !(hidden.first && hidden.second) &&
                      !(enabled.first && !enabled.second);
  g_free(exec);
  g_key_file_free(kf);
  return result;
}

}  // namespace glint::gtk
