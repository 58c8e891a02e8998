// The application handle: the shell, the managed states and the process-wide
// flags, shared by the main thread and the few threads the program starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace glint {

// The state document as text, and the accelerators registered last; each
// member behind a lock of its own.
struct AppState {
  std::mutex text_mu;
  std::optional<std::string> state_text;
  // state.json holds a document that this run neither read nor set aside:
  // state_text does not come from it, so no save may replace it until it
  // has been set aside. Taken by the one thread that saves state.json.
  std::atomic<bool> unread_file_in_place{false};
  std::mutex hotkeys_mu;
  std::vector<std::string> registered_hotkeys;
};

// The security the chart window shows.
struct ChartInfo {
  std::mutex mu;
  std::string secid;
  std::string name;
};

// Failed saves (and native mode's failed reads of state.json) that app.log
// already tells of, by file and cause, so that a save failing at every
// refresh gives one line. Native mode saves from its own thread.
struct SaveFailures {
  std::mutex mu;
  std::map<std::filesystem::path, std::set<std::string>> logged;
};

// Outcome of http_get / http_post: the body, or the rejection text.
struct HttpOutcome {
  bool ok = false;
  std::string text;
};

// The backend commands, run on worker threads. Absent in a build without an
// HTTPS client.
class BackendCommands {
 public:
  virtual ~BackendCommands() = default;
  virtual std::string glint_api(const std::string& path, const std::optional<std::string>& body_json) = 0;
  virtual HttpOutcome http_get(const std::string& url, std::optional<uint64_t> timeout_ms) = 0;
  virtual HttpOutcome http_post(const std::string& url, const std::optional<std::string>& body,
                                std::optional<uint64_t> timeout_ms) = 0;
};

struct App {
  explicit App(Shell& s) : shell(s) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  AppState state;
  ChartInfo chart;
  SaveFailures save_failures;
  BackendCommands* backend = nullptr;
  // Native mode's start, in a build that has native mode.
  std::function<void(App&)> native_start;
  // Native mode's hide of its window (ShowWindow SW_HIDE when one exists);
  // empty in a build without native mode. Called from the native window's thread.
  std::function<void()> native_hide;
  // Its counterpart: shows the native window again when one exists; called
  // by reveal_all_windows from any thread.
  std::function<void()> native_show;

  // Boss hide.
  std::atomic<bool> boss_hidden{false};
  std::atomic<bool> rank_was_visible{false};
  std::atomic<bool> news_was_visible{false};

  // Position saves: one throttle for all windows, on the monotonic clock.
  // Never saved yet: far enough back that the first move always saves.
  std::atomic<int64_t> last_pos_save_ms{INT64_MIN / 2};
  // Positions dropped by the throttle, saved once it allows (main thread only).
  std::map<std::string, PhysPos> pending_pos;
  bool pending_pos_timer = false;
};

}  // namespace glint
