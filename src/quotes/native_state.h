// Native mode's shared state and its start: the watch list, the settings and
// the latest quotes that the quote thread, the window procedure, the painter
// and the add-security window share.
//
// Lock order: NATIVE (`NativeContext::native_mu`) before NATIVE_APP
// (`NativeContext::app_mu`), never the reverse. The quote thread holds NATIVE
// only for its snapshot, for storing parsed quotes and for taking in a
// state.json read late, never during network input and output, file reads,
// notifications or log writes. `save_native_state` runs with
// NATIVE held and takes NATIVE_APP itself; code holding NATIVE_APP never takes
// NATIVE. The AppState text lock is a leaf taken inside both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/app.h"
#include "quotes/market_clock.h"
#include "quotes/quote_parse.h"
#include "util/json_util.h"

namespace glint {

struct NativeState {
  std::vector<Json> watch;                     // watch items, normally objects
  std::optional<std::string> last_quote_time;  // hh:mm:ss of the latest stored quote
  Json cfg = Json::object();                   // whatever the document held under cfg
  std::map<std::string, Quote> quotes;         // latest quote with a price, by secid
  std::map<std::string, bool> alert_armed;     // by alert_key
  int64_t last_update_ms = 0;                  // cycle that last stored a quote; 0 before
  // watch and cfg came from state.json (or there was none to read). Until
  // then they stand in for what could not be read, and nothing is saved.
  bool loaded = false;
  // Counts the times watch was replaced by what state.json holds: a place in
  // a list shown under another count names another item, or none.
  uint64_t generation = 0;
};

// The process-wide values of native mode. The program uses native_context();
// tests build their own.
struct NativeContext {
  std::mutex native_mu;  // NATIVE
  std::optional<NativeState> native;
  std::mutex app_mu;  // NATIVE_APP
  App* app = nullptr;
  // NATIVE_HWND: the native window's handle, 0 before it exists; written once
  // by the window thread, read from any thread.
  std::atomic<std::uintptr_t> hwnd{0};
  // DBL_HIDE: a double click hides the window.
  std::atomic<bool> dbl_hide{true};
  // Clock of the poller, the painter and the status line (ms since the epoch).
  // Set before the threads start.
  std::function<int64_t()> clock = now_ms;
  // post_refresh: asks the window thread for a repaint (WM_APP + 2 to
  // NATIVE_HWND). Set by the window side before the threads start; callable
  // from any thread; never waits for the paint.
  std::function<void()> refresh_hook;
};

NativeContext& native_context();

struct NativeLock {
  std::unique_lock<std::mutex> lock;
  std::optional<NativeState>& state;
};
NativeLock lock_native(NativeContext& ctx);

struct AppHandleLock {
  std::unique_lock<std::mutex> lock;
  App* app;
};
AppHandleLock lock_app_handle(NativeContext& ctx);

void post_refresh(NativeContext& ctx);

// Native mode's strict normalisation of one watch item: JSON numbers only,
// ap migrated to a float apHi, nick trimmed (Unicode White_Space) and cut to
// 32 code points. Non-objects stay as they are.
void norm_watch(Json& item);

// Keeps the handle, loads watch and cfg from state.json, normalises the
// items, sets DBL_HIDE and stores a fresh NativeState. Writes nothing. A
// file that cannot be read leaves an empty stand-in that is not loaded; one
// held by another program is logged.
void native_load_state(NativeContext& ctx, App& app);

// While the state is not loaded and state.json is held by another program,
// reads the file again after each pause, at most tries times. Once it reads,
// its watch list and settings replace the stand-in and a repaint is asked
// for. For the quote thread before its first cycle: the start does not wait.
void retry_native_load(NativeContext& ctx, App& app, int tries, const std::function<void()>& pause);

// A change from the menu or the add window. The state may have just been
// replaced by what state.json holds (its generation tells). Gives whether
// there is anything to save.
using NativeChange = std::function<bool(NativeState& state)>;

// Applies the change under NATIVE and saves the result. A state not loaded
// yet is first read again from state.json, and the change applies to what
// the file holds; while it still cannot be read the change shows but is not
// saved. False, with nothing done, when no state is stored.
bool update_native_state(NativeContext& ctx, const NativeChange& change);

// native_load_state, then the window thread and the quote thread (detached,
// through the shell). Fails when a thread cannot be started, which the
// caller treats as fatal.
Status native_start(NativeContext& ctx, App& app, std::function<void(App&)> window_thread_body,
                    std::function<void(App&)> quote_thread_body);

// Writes watch and cfg into the current state.json, keeping its other
// members (hist among them). Called with NATIVE held; takes NATIVE_APP.
// Does nothing without an application handle, or when the file cannot be
// read (logged once per cause); write errors are dropped.
void save_native_state(NativeContext& ctx, const std::vector<Json>& watch, const Json& cfg);

// Settings as native mode reads them: an integer only when it is a JSON
// integer, a flag only when it is a JSON boolean.
std::optional<int64_t> cfg_int(const Json& cfg, std::string_view key);
bool cfg_flag(const Json& cfg, std::string_view key, bool fallback);

}  // namespace glint
