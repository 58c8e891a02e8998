// The Windows shell's own services: the message loop, tasks and timers, the
// data folder, the Run key, hotkeys, the tray and the accelerator texts.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/accelerator.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/wtext.h"
#include "support/accelerator_cases.h"

namespace glint::win32 {
namespace {

// The first field is the value name that StartWithWindowsUsesTheRunKey reads back from the Run
// key. The third is the folder name that resolve_data_dir appends to APPDATA, as
// DataFolderFollowsAppDataAtEachCall expects.
AppIdentity test_identity() {
  return {"Torvaglint", "0.0.0", "com.torvaglint.glint"};
}

// Windows need a display under wine; without one the shell cannot run.
bool can_make_windows() {
  // A message-only window of the built-in STATIC class needs no registered class. Creation fails
  // where wine has no display. The window is destroyed at once, so the probe leaves nothing
  // behind.
  HWND h = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!h) return false;
  DestroyWindow(h);
  return true;
}

// Each table case is either rejected outright or parsed into a modifier mask plus a virtual key.
// Both outcomes are checked against the case's accepted flag.
TEST(AcceleratorTest, EveryTextOfTheTableMapsToItsVirtualKey) {
  for (const auto& c : test::ACCELERATOR_CASES) {
    const auto a = parse_accelerator(c.text);
    ASSERT_EQ(bool(a), c.accepted) << c.text;
    if (!a) continue;
    // The table's own flags are translated into the shell's ACCEL_MOD bits, so the comparison
    // holds even if the two sets use different bit values.
    uint32_t mods = 0;
    if (c.modifiers & test::accel::C) mods |= ACCEL_MOD_CONTROL;
    if (c.modifiers & test::accel::S) mods |= ACCEL_MOD_SHIFT;
    if (c.modifiers & test::accel::A) mods |= ACCEL_MOD_ALT;
    if (c.modifiers & test::accel::W) mods |= ACCEL_MOD_WIN;
    EXPECT_EQ(*a, (Accelerator{mods, c.vk})) << c.text;
  }
}

TEST(Win32ShellTest, DataFolderFollowsAppDataAtEachCall) {
  Win32Shell shell(test_identity());
  SetEnvironmentVariableW(L"APPDATA", L"C:\\glint-a");
  // APPDATA is read at each call rather than cached. That is why switching from glint-a to glint-b
  // between calls changes the result.
  EXPECT_EQ(shell.resolve_data_dir(), std::filesystem::path(L"C:\\glint-a\\com.torvaglint.glint"));
  SetEnvironmentVariableW(L"APPDATA", L"C:\\glint-b");
  EXPECT_EQ(shell.resolve_data_dir(), std::filesystem::path(L"C:\\glint-b\\com.torvaglint.glint"));
  // With APPDATA unset, the path falls back to the known folder, whose location varies by machine.
  // So only absoluteness and the last component are checked.
  SetEnvironmentVariableW(L"APPDATA", nullptr);
  auto known = shell.resolve_data_dir();  // the known folder
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->is_absolute());
  EXPECT_EQ(known->filename(), std::filesystem::path(L"com.torvaglint.glint"));
}

TEST(Win32ShellTest, EnvironmentAndSystemFacts) {
  Win32Shell shell(test_identity());
  SetEnvironmentVariableW(L"GLINT_TEST_EMPTY", L"");
  SetEnvironmentVariableW(L"GLINT_TEST_TEXT", L"\u8d35\u5dde");
  SetEnvironmentVariableW(L"GLINT_TEST_MISSING", nullptr);
  // An empty variable still exists and yields an empty string, not nullopt; only the missing one
  // gives nullopt.
  EXPECT_EQ(shell.get_env("GLINT_TEST_EMPTY"), std::optional<std::string>(""));
  // The wide value is returned as UTF-8, so the escaped wide text compares equal to the UTF-8
  // literal of the same two characters.
  EXPECT_EQ(shell.get_env("GLINT_TEST_TEXT"), std::optional<std::string>("贵州"));
  EXPECT_EQ(shell.get_env("GLINT_TEST_MISSING"), std::nullopt);
  auto build = shell.os_build_number();
  ASSERT_TRUE(build);
  EXPECT_GT(*build, 0u);
  EXPECT_FALSE(shell.has_webview());
  // No window named main was ever created, so lookup fails and show_window reports its error text.
  EXPECT_FALSE(shell.find_window("main"));
  EXPECT_EQ(shell.show_window("main").error(), "window not found");
}

TEST(Win32ShellTest, StartWithWindowsUsesTheRunKey) {
  Win32Shell shell(test_identity());
  // Disabling first makes the test independent of whatever autostart state the machine had before.
  ASSERT_TRUE(shell.disable_autostart());
  EXPECT_EQ(shell.is_autostart_enabled(), std::optional<bool>(false));
  ASSERT_TRUE(shell.enable_autostart());
  EXPECT_EQ(shell.is_autostart_enabled(), std::optional<bool>(true));

  wchar_t value[1024] = {};
  // RegGetValueW takes the buffer size in bytes, so this is sizeof the array and not its element
  // count. RRF_RT_REG_SZ rejects values of any other type.
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         L"Torvaglint", RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The path is quoted so that spaces in it cannot split the command line.
  EXPECT_EQ(std::wstring(value), L"\"" + std::wstring(exe) + L"\"");  // quoted, no arguments

  ASSERT_TRUE(shell.disable_autostart());
  EXPECT_EQ(shell.is_autostart_enabled(), std::optional<bool>(false));
  // Disabling when the value is already absent still reports success.
  EXPECT_TRUE(shell.disable_autostart());  // already off
}

TEST(Win32ShellTest, LoopRunsPostedWorkTimersAndTasksOnTheMainThread) {
  if (!can_make_windows()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  const DWORD main_thread = GetCurrentThreadId();
  std::vector<std::string> order;
  std::atomic<bool> task_ran{false};
  AppHandlers h;
  h.setup = [&]() -> Status {
    // Posted from the main thread during setup, this closure runs immediately, which is why it
    // must be order[0].
    shell.post_to_ui_thread([&] { order.push_back("posted here runs at once"); });
    shell.spawn_task([&] {
      task_ran = GetCurrentThreadId() != main_thread;
      shell.post_to_ui_thread([&] {
        order.push_back(GetCurrentThreadId() == main_thread ? "from task on main" : "from task elsewhere");
      });
    });
    // The timer fires after 150 ms, while the task's closure may land before or after it. So only
    // membership is checked for those two entries.
    shell.run_after(150, [&] { order.push_back("timer"); });
    return {};
  };
  // Ends the loop once the task's closure and the timer have both run.
  std::function<void()> check = [&] {
    // Polls every 20 ms until all three entries exist. PostQuitMessage(7) then shows that run
    // returns the quit code it received.
    if (order.size() >= 3)
      PostQuitMessage(7);
    else
      shell.run_after(20, check);
  };
  // Scheduled before run starts, and fires once the loop is pumping.
  shell.run_after(20, check);
  EXPECT_EQ(shell.run(h), 7);
  EXPECT_TRUE(task_ran);
  // Exactly three entries, so no closure ran twice.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "posted here runs at once");
  EXPECT_NE(std::find(order.begin(), order.end(), "from task on main"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "timer"), order.end());
}

TEST(Win32ShellTest, FailedSetupEndsTheLoop) {
  if (!can_make_windows()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  AppHandlers h;
  h.setup = [] { return Status::fail("broken"); };
  // A failing setup makes run return 1 without any quit message being posted.
  EXPECT_EQ(shell.run(h), 1);
}

TEST(Win32ShellTest, HotkeysAreHeldOnceAndReleasedTogether) {
  if (!can_make_windows()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  auto none = [](KeyState) {};
  ASSERT_TRUE(shell.register_global_hotkey("Ctrl+Shift+Alt+F11", none));
  // The same combination, however written, is taken by this program already.
  EXPECT_FALSE(shell.register_global_hotkey("ctrl+alt+shift+f11", none));
  // An unknown key name fails in parsing, before any registration is attempted.
  EXPECT_FALSE(shell.register_global_hotkey("Ctrl+Nope", none));
  // After releasing all hotkeys, the same combination can be taken again, which proves it was
  // really released.
  ASSERT_TRUE(shell.unregister_all_hotkeys());
  EXPECT_TRUE(shell.register_global_hotkey("Ctrl+Shift+Alt+F11", none));
  EXPECT_TRUE(shell.unregister_all_hotkeys());
}

TEST(Win32ShellTest, TrayClicksAndHotkeyPressesReachTheirHandlers) {
  if (!can_make_windows()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  std::vector<std::string> seen;
  AppHandlers h;
  h.tray_event = [&](const TrayEvent& e) {
    seen.push_back(std::string(e.kind == TrayEvent::Kind::Click ? "click " : "other ") +
                   (e.state == ButtonState::Up ? "up" : "down"));
  };
  h.setup = [&]() -> Status {
    // Each setup step returns its failure, so run reports it instead of the test waiting on events
    // that never come.
    if (Status s = shell.create_tray_icon({"main-tray", "Torvaglint", {}}); !s) return s;
    if (Status s = shell.register_global_hotkey("Ctrl+Shift+Alt+F10",
                                                [&](KeyState k) {
                                                  seen.push_back(k == KeyState::Pressed ? "hotkey pressed"
                                                                                        : "hotkey released");
                                                });
        !s)
      return s;
    // What the notification area and the system send to the shell's message window.
    HWND w = FindWindowExW(HWND_MESSAGE, nullptr, L"GlintShellMessages", nullptr);
    if (!w) return Status::fail("no message window");
    // The three posts are delivered in order, giving down, up and then the hotkey press in seen.
    // The press reports only Pressed here.
    PostMessageW(w, WM_APP + 41, 1, WM_LBUTTONDOWN);
    PostMessageW(w, WM_APP + 41, 1, WM_LBUTTONUP);
    PostMessageW(w, WM_HOTKEY, 1, 0);
    // The 100 ms delay gives the loop time to deliver all three posted messages before it quits.
    shell.run_after(100, [] { PostQuitMessage(0); });
    return {};
  };
  ASSERT_EQ(shell.run(h), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"click down", "click up", "hotkey pressed"}));
}

TEST(Win32ShellTest, TrayIconIsFoundShownAndHidden) {
  if (!can_make_windows()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  TraySpec spec{"main-tray", "Torvaglint", {{"show", "显示窗口"}, {"quit", "退出"}}};
  // Before creation, both lookup and visibility change fail for the id.
  EXPECT_FALSE(shell.find_tray_icon("main-tray"));
  EXPECT_FALSE(shell.set_tray_visible("main-tray", true));
  ASSERT_TRUE(shell.create_tray_icon(spec));
  EXPECT_TRUE(shell.find_tray_icon("main-tray"));
  EXPECT_FALSE(shell.find_tray_icon("other"));
  // Creating a second icon with the same id is refused.
  EXPECT_FALSE(shell.create_tray_icon(spec));
  EXPECT_TRUE(shell.set_tray_visible("main-tray", false));
  // Stealth hides the icon; notifications still go out.
  EXPECT_TRUE(shell.show_notification("Torvaglint", "贵州茅台 涨 3.20%"));
}

// Unlike the earlier handler, this also records which button was used.
std::string describe(const TrayEvent& e) {
  std::string out = e.kind == TrayEvent::Kind::Click ? "click " : "other ";
  out += e.button == MouseButton::Left ? "left " : e.button == MouseButton::Right ? "right " : "middle ";
  return out + (e.state == ButtonState::Up ? "up" : "down");
}

// Whether a popup menu can be shown at all: wine without a display cannot.
bool can_show_menus() {
  // Static because the timer callback is a captureless lambda converted to a TIMERPROC and cannot
  // capture locals. It is reset at each call.
  static bool shown;
  shown = false;
  HWND owner = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, L"probe");
  // A thread timer still fires inside TrackPopupMenu's modal loop. It looks for a visible window
  // of the system popup-menu class, then calls EndMenu so TrackPopupMenu returns.
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND m = FindWindowW(L"#32768", nullptr);
    shown = m && IsWindowVisible(m);
    EndMenu();
  });
  // TPM_RETURNCMD with TPM_NONOTIFY sends nothing to the owner, and the call blocks until EndMenu.
  TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, owner, nullptr);
  KillTimer(nullptr, timer);
  DestroyMenu(menu);
  DestroyWindow(owner);
  return shown;
}

TEST(Win32ShellTest, TrayMenuOpensWhenEitherButtonIsReleasedOverTheIcon) {
  if (!can_make_windows() || !can_show_menus()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  std::vector<std::string> seen;
  HWND w = nullptr;
  // Once the menu is up, chooses its n-th item with the keyboard as a user would.
  auto choose_when_open = [&](int n) {
    // The 300 ms wait lets the menu open. Down pressed n times then Enter picks the n-th item: 1
    // picks show, 2 picks quit. seen and n are captured so they outlive the call.
    shell.run_after(300, [&seen, n] {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (!menu || !IsWindowVisible(menu)) {
        // Records the failure so that it shows up in the final comparison rather than as a hang.
        seen.push_back("no menu");
        EndMenu();
        return;
      }
      for (int i = 0; i < n; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    });
  };
  AppHandlers h;
  h.tray_event = [&](const TrayEvent& e) { seen.push_back(describe(e)); };
  h.menu_event = [&](const std::string& id) {
    seen.push_back("menu " + id);
    // Choosing show starts a second round with the right button. Choosing quit ends the loop with
    // code 0.
    if (id == "show") {
      choose_when_open(2);
      PostMessageW(w, WM_APP + 41, 1, WM_RBUTTONDOWN);
      PostMessageW(w, WM_APP + 41, 1, WM_RBUTTONUP);
    } else {
      PostQuitMessage(0);
    }
  };
  h.setup = [&]() -> Status {
    if (Status s =
            shell.create_tray_icon({"main-tray", "Torvaglint", {{"show", "显示窗口"}, {"quit", "退出"}}});
        !s)
      return s;
    w = FindWindowExW(HWND_MESSAGE, nullptr, L"GlintShellMessages", nullptr);
    if (!w) return Status::fail("no message window");
    choose_when_open(1);
    PostMessageW(w, WM_APP + 41, 1, WM_LBUTTONDOWN);
    PostMessageW(w, WM_APP + 41, 1, WM_LBUTTONUP);
    // If a menu never closes, run returns 1 and the expectation of 0 fails.
    shell.run_after(10000, [] { PostQuitMessage(1); });  // a menu that never closed
    return {};
  };
  EXPECT_EQ(shell.run(h), 0);
  // The left release is handled (the boss toggle) before its menu opens.
  EXPECT_EQ(seen, (std::vector<std::string>{"click left down", "click left up", "menu show",
                                            "click right down", "click right up", "menu quit"}));
}

TEST(Win32ShellTest, TrayIconComesBackWhenTheTaskbarIsCreatedAgain) {
  if (!can_make_windows()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  ASSERT_TRUE(shell.create_tray_icon({"main-tray", "Torvaglint", {{"quit", "退出"}}}));
  HWND w = FindWindowExW(HWND_MESSAGE, nullptr, L"GlintShellMessages", nullptr);
  ASSERT_TRUE(w);
  // The notification area answers a change only for an icon it holds.
  auto icon_shown = [w] {
    // NIM_MODIFY works as a probe because it succeeds only for an icon the notification area
    // holds.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = 1;
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"Torvaglint");
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
  };
  auto forget_icon = [w] {
    // Deletes the icon behind the shell's back, as happens when Explorer ends.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &nid);
  };
  // What a new Explorer sends to every top-level window.
  auto taskbar_created = [] {
    DWORD_PTR result = 0;
    // The message id is registered by name, so it matches the shell's. SMTO_ABORTIFHUNG with 2000
    // ms keeps a hung window from stalling the broadcast.
    SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG,
                        2000, &result);
  };
  // If even the freshly created icon fails the probe, there is no notification area to test
  // against.
  if (!icon_shown()) GTEST_SKIP() << "no notification area";

  forget_icon();  // Explorer ended
  ASSERT_FALSE(icon_shown());
  taskbar_created();
  EXPECT_TRUE(icon_shown());

  // Also while the icon is still there; it can be hidden afterwards.
  taskbar_created();
  EXPECT_TRUE(icon_shown());
  ASSERT_TRUE(shell.set_tray_visible("main-tray", false));
  // Hiding through the shell removes the icon from the notification area, as the probe shows.
  EXPECT_FALSE(icon_shown());

  // A hidden icon stays hidden.
  taskbar_created();
  // The shell remembers the hidden state and does not re-add the icon on TaskbarCreated.
  EXPECT_FALSE(icon_shown());
  ASSERT_TRUE(shell.set_tray_visible("main-tray", true));
  EXPECT_TRUE(icon_shown());
}

}  // namespace
}  // namespace glint::win32
