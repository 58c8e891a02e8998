// Global hotkeys on X11: passive key grabs on the root window, made on a
// connection of our own and read through a GLib source on its socket.
#include <glib.h>

#include <utility>
#include <vector>

#include "platform/accelerator.h"
#include "platform/gtk/desktop.h"

// Last: Xlib's macros would shadow our own names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#undef Status
#undef Bool
#undef None
#undef True
#undef False
// clang-format on

namespace glint::gtk {

namespace {

KeySym keysym_of(const platform::Accelerator& a) {
  using Key = platform::Accelerator::Key;
  switch (a.key) {
    case Key::Letter:
      return XK_a + a.index;
    case Key::Digit:
      return XK_0 + a.index;
    case Key::Function:
      return XK_F1 + (a.index - 1);
    case Key::Up:
      return XK_Up;
    case Key::Down:
      return XK_Down;
    case Key::Left:
      return XK_Left;
    case Key::Right:
      return XK_Right;
  }
  return 0;
}

}  // namespace

std::optional<X11Hotkey> parse_x11_hotkey(const std::string& text) {
  const auto parsed = platform::parse_accelerator(text);
  if (!parsed) return std::nullopt;
  return X11Hotkey{parsed->modifiers, keysym_of(*parsed)};
}

namespace {

constexpr int X_FALSE = 0;
constexpr int X_TRUE = 1;

int trapped_error = 0;

int trap_error(Display*, XErrorEvent* e) {
  if (!trapped_error) trapped_error = e->error_code;
  return 0;
}

// Runs fn with X errors caught instead of reported; the first error's code, or 0.
template <class F>
int with_error_trap(Display* d, F fn) {
  XSync(d, X_FALSE);
  trapped_error = 0;
  XErrorHandler previous = XSetErrorHandler(trap_error);
  fn();
  XSync(d, X_FALSE);
  XSetErrorHandler(previous);
  return trapped_error;
}

class X11Hotkeys;

struct XSource {
  GSource base;
  GPollFD fd;
  X11Hotkeys* host;
  Display* dpy;
};

// Before the poll only the events that Xlib has already read count: XPending
// would read the socket on every turn of the main loop, and the poll tells
// when there is more.
gboolean events_read(GSource* s, gint* timeout) {
  *timeout = -1;
  return XEventsQueued(reinterpret_cast<XSource*>(s)->dpy, QueuedAlready) > 0;
}

gboolean events_waiting(GSource* s) {
  auto* x = reinterpret_cast<XSource*>(s);
  return (x->fd.revents & G_IO_IN) || XEventsQueued(x->dpy, QueuedAlready) > 0;
}

struct Grab {
  unsigned keycode = 0;
  unsigned mods = 0;
  std::function<void(KeyState)> handler;
  bool down = false;
};

class X11Hotkeys : public HotkeyHost {
 public:
  Status add(const std::string& accelerator, std::function<void(KeyState)> handler) override {
    const auto hk = parse_x11_hotkey(accelerator);
    if (!hk) return Status::fail("cannot parse accelerator");
    if (!open()) return Status::fail("no X display for global hotkeys");
    const unsigned code = XKeysymToKeycode(dpy_, hk->keysym);
    if (!code) return Status::fail("the key is not on this keyboard");
    using A = platform::Accelerator;
    unsigned mods = 0;
    if (hk->modifiers & A::CTRL) mods |= ControlMask;
    if (hk->modifiers & A::SHIFT) mods |= ShiftMask;
    if (hk->modifiers & A::ALT) mods |= alt_mask_;
    if (hk->modifiers & A::SUPER) mods |= super_mask_;
    for (const auto& g : grabs_)
      if (g.keycode == code && g.mods == mods) return Status::fail("hotkey already registered");
    const int err = with_error_trap(dpy_, [&] { grab(code, mods, true); });
    if (err) {
      // Some lock variants may have been granted before the refusal.
      (void)with_error_trap(dpy_, [&] { grab(code, mods, false); });
      return Status::fail(err == BadAccess ? "hotkey already registered by another program"
                                           : "cannot grab the key");
    }
    grabs_.push_back({code, mods, std::move(handler), false});
    return {};
  }

  Status clear() override {
    if (dpy_) {
      (void)with_error_trap(dpy_, [&] {
        for (const auto& g : grabs_) grab(g.keycode, g.mods, false);
      });
    }
    grabs_.clear();
    return {};
  }

  void dispatch() {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == KeyPress)
        on_press(ev.xkey);
      else if (ev.type == KeyRelease)
        on_release(ev.xkey);
    }
  }

 private:
  bool open() {
    if (dpy_) return true;
    if (tried_) return false;
    tried_ = true;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    root_ = DefaultRootWindow(dpy_);
    // One press per physical press: a held key repeats presses without releases.
    int supported = X_FALSE;
    XkbSetDetectableAutoRepeat(dpy_, X_TRUE, &supported);
    detectable_repeat_ = supported != X_FALSE;
    read_modifier_masks();

    static GSourceFuncs funcs = {&events_read,
                                 &events_waiting,
                                 [](GSource* s, GSourceFunc, gpointer) -> gboolean {
                                   reinterpret_cast<XSource*>(s)->host->dispatch();
                                   return G_SOURCE_CONTINUE;
                                 },
                                 nullptr,
                                 nullptr,
                                 nullptr};
    GSource* source = g_source_new(&funcs, sizeof(XSource));
    auto* xs = reinterpret_cast<XSource*>(source);
    xs->host = this;
    xs->dpy = dpy_;
    xs->fd.fd = ConnectionNumber(dpy_);
    xs->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    xs->fd.revents = 0;
    g_source_add_poll(source, &xs->fd);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
  }

  // The modifier bits of Alt and Super, and the lock bits (Caps, Num and
  // Scroll Lock) that must not keep a hotkey from firing.
  void read_modifier_masks() {
    XModifierKeymap* map = XGetModifierMapping(dpy_);
    auto mask_of = [&](KeySym a, KeySym b) -> unsigned {
      const KeyCode ca = XKeysymToKeycode(dpy_, a), cb = b ? XKeysymToKeycode(dpy_, b) : 0;
      for (int mod = 0; map && mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k) {
          const KeyCode c = map->modifiermap[mod * map->max_keypermod + k];
          if (c && (c == ca || c == cb)) return 1u << mod;
        }
      return 0;
    };
    alt_mask_ = mask_of(XK_Alt_L, XK_Alt_R);
    if (!alt_mask_) alt_mask_ = Mod1Mask;
    super_mask_ = mask_of(XK_Super_L, XK_Super_R);
    if (!super_mask_) super_mask_ = Mod4Mask;
    unsigned num = mask_of(XK_Num_Lock, 0);
    if (!num) num = Mod2Mask;
    const unsigned scroll = mask_of(XK_Scroll_Lock, 0);
    if (map) XFreeModifiermap(map);

    std::vector<unsigned> locks = {LockMask, num};
    if (scroll && scroll != num && scroll != alt_mask_ && scroll != super_mask_) locks.push_back(scroll);
    lock_variants_ = {0};
    for (unsigned lock : locks) {
      const size_t n = lock_variants_.size();
      for (size_t i = 0; i < n; ++i) lock_variants_.push_back(lock_variants_[i] | lock);
    }
    relevant_ = ControlMask | ShiftMask | alt_mask_ | super_mask_;
  }

  // Every lock-key variant of the combination, so that Caps or Num Lock
  // being on does not disable it.
  void grab(unsigned code, unsigned mods, bool on) {
    for (unsigned v : lock_variants_) {
      if (on)
        XGrabKey(dpy_, static_cast<int>(code), mods | v, root_, X_FALSE, GrabModeAsync, GrabModeAsync);
      else
        XUngrabKey(dpy_, static_cast<int>(code), mods | v, root_);
    }
  }

  void on_press(const XKeyEvent& key) {
    const unsigned mods = key.state & relevant_;
    for (auto& g : grabs_) {
      if (g.keycode != key.keycode || g.mods != mods) continue;
      if (g.down) return;  // auto-repeat
      g.down = true;
      auto handler = g.handler;  // the handler may replace the grabs
      if (handler) handler(KeyState::Pressed);
      return;
    }
  }

  void on_release(const XKeyEvent& key) {
    if (!detectable_repeat_ && XEventsQueued(dpy_, QueuedAfterReading) > 0) {
      // Without detectable auto-repeat a repeat is a release and a press at the same time.
      XEvent next;
      XPeekEvent(dpy_, &next);
      if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
        XNextEvent(dpy_, &next);
        return;
      }
    }
    for (auto& g : grabs_) {
      if (g.keycode != key.keycode || !g.down) continue;
      g.down = false;
      auto handler = g.handler;
      if (handler) handler(KeyState::Released);
      return;
    }
  }

  Display* dpy_ = nullptr;
  bool tried_ = false;
  Window root_ = 0;
  bool detectable_repeat_ = false;
  unsigned alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask, relevant_ = 0;
  std::vector<unsigned> lock_variants_{0};
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<HotkeyHost> make_hotkey_host(GtkShell*) { return std::make_unique<X11Hotkeys>(); }

}  // namespace glint::gtk
