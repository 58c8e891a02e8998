// The Windows shell's own services: the message loop, tasks and timers, the
// data folder, the Run key, hotkeys, the tray and the accelerator texts.
#include <gtest/gtest.h>
#include <windows.h>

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

AppIdentity test_identity() {
  return {"Torvaglint", "0.0.0", "com.torvaglint.glint"};
}

// Windows need a display under wine; without one the shell cannot run.
bool can_make_windows() {
  HWND h = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!h) return false;
  DestroyWindow(h);
  return true;
}

TEST(AcceleratorTest, EveryTextOfTheTableMapsToItsVirtualKey) {
  for (const auto& c : test::ACCELERATOR_CASES) {
    const auto a = parse_accelerator(c.text);
    ASSERT_EQ(bool(a), c.accepted) << c.text;
    if (!a) continue;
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
  EXPECT_EQ(shell.resolve_data_dir(), std::filesystem::path(L"C:\\glint-a\\com.torvaglint.glint"));
  SetEnvironmentVariableW(L"APPDATA", L"C:\\glint-b");
  EXPECT_EQ(shell.resolve_data_dir(), std::filesystem::path(L"C:\\glint-b\\com.torvaglint.glint"));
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
  EXPECT_EQ(shell.get_env("GLINT_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(shell.get_env("GLINT_TEST_TEXT"), std::optional<std::string>("贵州"));
  EXPECT_EQ(shell.get_env("GLINT_TEST_MISSING"), std::nullopt);
  auto build = shell.os_build_number();
  ASSERT_TRUE(build);
  EXPECT_GT(*build, 0u);
  EXPECT_FALSE(shell.has_webview());
  EXPECT_FALSE(shell.find_window("main"));
  EXPECT_EQ(shell.show_window("main").error(), "window not found");
}

TEST(Win32ShellTest, StartWithWindowsUsesTheRunKey) {
  Win32Shell shell(test_identity());
  ASSERT_TRUE(shell.disable_autostart());
  EXPECT_EQ(shell.is_autostart_enabled(), std::optional<bool>(false));
  ASSERT_TRUE(shell.enable_autostart());
  EXPECT_EQ(shell.is_autostart_enabled(), std::optional<bool>(true));

  wchar_t value[1024] = {};
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         L"Torvaglint", RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_EQ(std::wstring(value), L"\"" + std::wstring(exe) + L"\"");  // quoted, no arguments

  ASSERT_TRUE(shell.disable_autostart());
  EXPECT_EQ(shell.is_autostart_enabled(), std::optional<bool>(false));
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
    shell.post_to_ui_thread([&] { order.push_back("posted here runs at once"); });
    shell.spawn_task([&] {
      task_ran = GetCurrentThreadId() != main_thread;
      shell.post_to_ui_thread([&] {
        order.push_back(GetCurrentThreadId() == main_thread ? "from task on main" : "from task elsewhere");
      });
    });
    shell.run_after(150, [&] { order.push_back("timer"); });
    return {};
  };
  // Ends the loop once the task's closure and the timer have both run.
  std::function<void()> check = [&] {
    if (order.size() >= 3)
      PostQuitMessage(7);
    else
      shell.run_after(20, check);
  };
  shell.run_after(20, check);
  EXPECT_EQ(shell.run(h), 7);
  EXPECT_TRUE(task_ran);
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
  EXPECT_EQ(shell.run(h), 1);
}

TEST(Win32ShellTest, HotkeysAreHeldOnceAndReleasedTogether) {
  if (!can_make_windows()) GTEST_SKIP() << "no display";
  Win32Shell shell(test_identity());
  auto none = [](KeyState) {};
  ASSERT_TRUE(shell.register_global_hotkey("Ctrl+Shift+Alt+F11", none));
  // The same combination, however written, is taken by this program already.
  EXPECT_FALSE(shell.register_global_hotkey("ctrl+alt+shift+f11", none));
  EXPECT_FALSE(shell.register_global_hotkey("Ctrl+Nope", none));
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
    PostMessageW(w, WM_APP + 41, 1, WM_LBUTTONDOWN);
    PostMessageW(w, WM_APP + 41, 1, WM_LBUTTONUP);
    PostMessageW(w, WM_HOTKEY, 1, 0);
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
  EXPECT_FALSE(shell.find_tray_icon("main-tray"));
  EXPECT_FALSE(shell.set_tray_visible("main-tray", true));
  ASSERT_TRUE(shell.create_tray_icon(spec));
  EXPECT_TRUE(shell.find_tray_icon("main-tray"));
  EXPECT_FALSE(shell.find_tray_icon("other"));
  EXPECT_FALSE(shell.create_tray_icon(spec));
  EXPECT_TRUE(shell.set_tray_visible("main-tray", false));
  // Stealth hides the icon; notifications still go out.
  EXPECT_TRUE(shell.show_notification("Torvaglint", "贵州茅台 涨 3.20%"));
}

}  // namespace
}  // namespace glint::win32
