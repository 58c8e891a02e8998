// Global hotkeys: the list from the settings, registration with fallback, presses.
#include <gtest/gtest.h>

#include "main/hotkeys.h"
#include "main/setup.h"
#include "main/state_store.h"
#include "platform/accelerator.h"
#include "support/accelerator_cases.h"
#include "support/test_support.h"
#include "util/json_util.h"

namespace glint {
namespace {

using test::AppTest;

// Builds the expected list from HOTKEY_DEFAULTS in table order. The lists are compared as ordered
// vectors, so a test fails if build_hotkey_list changes that order.
HotkeyList defaults() {
  HotkeyList list;
  for (const auto& row : HOTKEY_DEFAULTS) list.emplace_back(row.action, row.accelerator);
  return list;
}

// Takes the list by value and returns a copy in which only the entry for `action` gets
// `accelerator`. An action not in the list leaves the copy unchanged, and an empty accelerator
// marks the action as having no key.
HotkeyList with(HotkeyList list, const std::string& action, const std::string& accelerator) {
  for (auto& [a, acc] : list)
    if (a == action) acc = accelerator;
  return list;
}

// Each of these parses as valid JSON that is not an object (null, an array, a string, a number),
// and each must yield the whole default list rather than a partial one.
TEST(HotkeyListTest, NotAnObjectGivesEveryDefault) {
  for (const char* text : {"null", "[]", R"(["Ctrl+A"])", "\"Ctrl+A\"", "3"})
    EXPECT_EQ(build_hotkey_list(*parse_json(text)), defaults()) << text;
}

// Only a string member overrides a default, after white space is trimmed from both ends. A string
// that trims to empty disables the action (""). Null, numbers, booleans and objects fall back to
// the default, which for "boss" is Ctrl+Shift+S.
TEST(HotkeyListTest, MembersAreTrimmedAndNonTextsFallBack) {
  struct Case {
    const char* json_member;  // the value of "boss"
    const char* accelerator;
  } cases[] = {
      {R"("  Ctrl+Shift+S  ")", "Ctrl+Shift+S"},
      {"\"\\u3000Ctrl+B\\t\\n\"", "Ctrl+B"},
      {"\"\u3000\u00a0Alt+F4\u2003\u205f\"", "Alt+F4"},
      {R"("Ctrl+Shift+X")", "Ctrl+Shift+X"},
      {R"("")", ""},
      {"\"\u3000 \\t\"", ""},
      {"null", "Ctrl+Shift+S"},
      {"1", "Ctrl+Shift+S"},
      {"true", "Ctrl+Shift+S"},
      {R"({"a":1})", "Ctrl+Shift+S"},
  };
  // The extra "other" member names no action, so the expected list is the defaults with only
  // "boss" changed. This shows that unknown keys are ignored rather than added.
  for (const auto& c : cases) {
    auto doc = parse_json(std::string(R"({"boss":)") + c.json_member + R"(,"other":"Ctrl+O"})");
    // Stops this case if the wrapper text fails to parse, so a JSON error is not misread as a
    // fallback.
    ASSERT_TRUE(doc) << c.json_member;
    EXPECT_EQ(build_hotkey_list(*doc), with(defaults(), "boss", c.accelerator)) << c.json_member;
  }
}

TEST(HotkeyListTest, TrimKeepsInnerSpaceAndNonSpaceCharacters) {
  // Only leading and trailing runs are removed: the inner ASCII space and the inner wide space
  // between "a" and "b" both stay.
  EXPECT_EQ(trim_unicode_space(" \u3000a \u3000b\u3000 "), "a \u3000b");
  EXPECT_EQ(trim_unicode_space("\u200b"), "\u200b");  // zero width space is not white space
  // A byte that is not valid UTF-8 is kept as it is, and only the ASCII space after it is cut.
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff");
  EXPECT_EQ(trim_unicode_space(""), "");
}

// Main starts visible and the other three windows hidden, so the tests can see what a boss-key
// press hides and brings back.
class HotkeysTest : public AppTest {
 protected:
  HotkeysTest() {
    shell.add_window("main", true);
    shell.add_window("settings", false);
    shell.add_window("rank", false);
    shell.add_window("news", false);
  }
  // The accelerators the fake shell holds right now, in the order they were registered.
  std::vector<std::string> registered() {
    std::vector<std::string> out;
    for (const auto& h : shell.hotkeys) out.push_back(h.accelerator);
    return out;
  }
  // The list the app keeps for itself. It is read under hotkeys_mu, the same lock the app writes
  // it under.
  std::vector<std::string> recorded() {
    std::lock_guard lock(app.state.hotkeys_mu);
    return app.state.registered_hotkeys;
  }
  // Drops actions whose accelerator is empty, since a disabled action registers nothing. What is
  // left is what the shell and the app's record should both hold.
  static std::vector<std::string> accelerators(const HotkeyList& list) {
    std::vector<std::string> out;
    for (const auto& [a, acc] : list)
      if (!acc.empty()) out.push_back(acc);
    return out;
  }
};

// The setup hook builds the windows itself.
class HotkeysFromStateTest : public HotkeysTest {
 protected:
  HotkeysFromStateTest() { shell.windows.clear(); }
};

// Disabling one action is a deliberate choice, not an error, so no log line is expected. All other
// actions still get their defaults.
TEST_F(HotkeysTest, EmptyBossDisablesItAndTheRestGetDefaults) {
  apply_hotkeys(app, R"({"boss":""})");
  const auto expected = accelerators(with(defaults(), "boss", ""));
  EXPECT_EQ(registered(), expected);
  EXPECT_EQ(recorded(), expected);
  EXPECT_TRUE(log_messages().empty());
}

// The bad text is logged once with the action name. Because the default then registers, the final
// list equals the full default list.
TEST_F(HotkeysTest, UnparsableTextFallsBackToTheDefaultWithOneLogLine) {
  apply_hotkeys(app, R"({"quit":"Ctrl+Shift+Alt+Nope"})");
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"注册快捷键失败 quit: Ctrl+Shift+Alt+Nope，回退默认值"}));
  EXPECT_EQ(registered(), accelerators(defaults()));
  EXPECT_EQ(recorded(), accelerators(defaults()));
}

// The first action to claim Ctrl+Shift+S keeps it. The second registration is refused, logged, and
// that action falls back to its own default.
TEST_F(HotkeysTest, SameAcceleratorTwiceGoesToTheFirstAction) {
  apply_hotkeys(app, R"({"boss":"Ctrl+Shift+S","stealth":"Ctrl+Shift+S"})");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"注册快捷键失败 stealth: Ctrl+Shift+S，回退默认值"}));
  EXPECT_EQ(registered(), accelerators(defaults()));
}

// With "{}" the quit action already uses its default, so there is nothing to fall back to. The
// single register call shows that the failed default is not retried, and quit ends up with no key.
TEST_F(HotkeysTest, DefaultHeldElsewhereLeavesTheActionWithoutAKey) {
  shell.taken_elsewhere.insert("Ctrl+Shift+Alt+Q");
  apply_hotkeys(app, "{}");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"注册快捷键失败 quit: Ctrl+Shift+Alt+Q，回退默认值"}));
  const auto expected = accelerators(with(defaults(), "quit", ""));
  EXPECT_EQ(registered(), expected);
  EXPECT_EQ(recorded(), expected);
  EXPECT_EQ(shell.calls_matching("register_global_hotkey Ctrl+Shift+Alt+Q").size(), 1u);
}

// First apply: the boss default is taken but Ctrl+B registers, so nothing is logged. Second apply:
// Ctrl+B fails and is logged, then the fallback Ctrl+Shift+S also fails silently. The result is
// one log line in total and boss without a key.
TEST_F(HotkeysTest, FailingFallbackIsNotLoggedTwice) {
  shell.taken_elsewhere.insert("Ctrl+Shift+S");
  apply_hotkeys(app, R"({"boss":"Ctrl+B"})");
  shell.taken_elsewhere.insert("Ctrl+B");
  apply_hotkeys(app, R"({"boss":"Ctrl+B"})");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"注册快捷键失败 boss: Ctrl+B，回退默认值"}));
  EXPECT_EQ(recorded(), accelerators(with(defaults(), "boss", "")));
}

// Each apply clears all registrations first (two applies, two clears). That is why the earlier
// boss default does not linger next to F9.
TEST_F(HotkeysTest, EveryApplyStartsFromNothing) {
  apply_hotkeys(app, "{}");
  apply_hotkeys(app, R"({"boss":"F9"})");
  EXPECT_EQ(registered(), accelerators(with(defaults(), "boss", "F9")));
  EXPECT_EQ(shell.calls_matching("unregister_all_hotkeys").size(), 2u);
  EXPECT_EQ(recorded(), accelerators(with(defaults(), "boss", "F9")));
}

TEST_F(HotkeysTest, TextThatIsNotAMapGivesTheDefaults) {
  // Non-JSON and empty text are treated like JSON that is not an object: defaults, with no log
  // line.
  for (const char* text : {"null", "[]", "not json", ""}) {
    apply_hotkeys(app, text);
    EXPECT_EQ(recorded(), accelerators(defaults())) << text;
  }
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(HotkeysTest, PressesCarryOutTheActions) {
  apply_hotkeys(app, "{}");
  // Rank is made visible so the boss toggle has a list window to hide and later restore along with
  // main.
  shell.window("rank").visible = true;
  ASSERT_TRUE(shell.press("Ctrl+Shift+S"));
  EXPECT_FALSE(shell.window("main").visible);
  EXPECT_FALSE(shell.window("rank").visible);
  ASSERT_TRUE(shell.press("Ctrl+Shift+S"));
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_TRUE(shell.window("rank").visible);

  // Ctrl+Shift+Alt+S opens the settings window.
  ASSERT_TRUE(shell.press("Ctrl+Shift+Alt+S"));
  EXPECT_TRUE(shell.window("settings").visible);

  // Ctrl+Shift+S hides everything, then Ctrl+Shift+Alt+H brings main back and clears boss_hidden.
  ASSERT_TRUE(shell.press("Ctrl+Shift+S"));
  ASSERT_TRUE(shell.press("Ctrl+Shift+Alt+H"));
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_FALSE(app.boss_hidden.load());

  // The arrow keys read the pin flags from state.json on disk. Main (topmost) and news (topNews)
  // are pinned, but rank is not, because topRank is absent.
  put("state.json", R"({"cfg":{"topmost":true,"topNews":true}})");
  shell.window("main").position = {100, 100};
  shell.window("news").position = {0, 0};
  // Each arrow press moves by 32 pixels, e.g. Up takes main from y=100 to 68, and Down brings it
  // back. Up/Down and Left/Right cancel out, so news ends at its start after four moves.
  const struct {
    const char* accelerator;
    PhysPos main;
  } moves[] = {{"Ctrl+Shift+Alt+Up", {100, 68}},
               {"Ctrl+Shift+Alt+Down", {100, 100}},
               {"Ctrl+Shift+Alt+Left", {68, 100}},
               {"Ctrl+Shift+Alt+Right", {100, 100}}};
  for (const auto& m : moves) {
    ASSERT_TRUE(shell.press(m.accelerator));
    EXPECT_EQ(shell.window("main").position, m.main) << m.accelerator;
  }
  EXPECT_EQ(shell.window("news").position, (PhysPos{0, 0}));
  EXPECT_EQ(shell.calls_matching("move_window rank").size(), 0u);
  EXPECT_EQ(shell.calls_matching("move_window news").size(), 4u);

  // Quit logs first, then ends the process. The fake shell reports the exit by throwing
  // ExitCalled.
  EXPECT_THROW(shell.press("Ctrl+Shift+Alt+Q"), fake::ExitCalled);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"快捷键: quit"}));
}

TEST_F(HotkeysTest, ReleasesAndUnknownActionsDoNothing) {
  // Released events are ignored, and action names match exactly, so "Boss" and "" match nothing.
  // None of these calls should reach the shell.
  handle_hotkey("quit", app, KeyState::Released);
  handle_hotkey("boss", app, KeyState::Released);
  handle_hotkey("Boss", app, KeyState::Pressed);
  handle_hotkey("", app, KeyState::Pressed);
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_FALSE(app.boss_hidden.load());
}

// A hand edit left half a character in one accelerator. The settings page
// sends the map back as JSON.stringify writes it, with a lone surrogate
// escape: every save must register what the start registered.
TEST_F(HotkeysFromStateTest, ALoneSurrogateGivesTheSameHotkeysAtStartAndAfterEverySave) {
  // The boss value holds a JSON lone-surrogate escape, and settings is F9. Both at startup and
  // after each save, boss must end up with its default while settings gets F9.
  const std::string hotkeys = R"({"boss":"Ctrl+\ud800","settings":"F9"})";
  put("state.json", R"({"watch":[{"secid":"sh600519"}],"cfg":{"hotkeys":)" + hotkeys + "}}");
  ASSERT_TRUE(setup(app));
  const auto expected = accelerators(with(defaults(), "settings", "F9"));
  EXPECT_EQ(recorded(), expected);
  // Applying the same text twice checks that repeated saves keep giving the startup result.
  for (int save = 0; save < 2; ++save) {
    apply_hotkeys(app, hotkeys);
    EXPECT_EQ(registered(), expected);
    EXPECT_EQ(recorded(), expected);
  }
}

TEST(AcceleratorGrammarTest, TheSharedParserAndTheFakeShellAnswerEveryTextAlike) {
  // For every case, the shared parser and the fake shell must accept exactly the same texts. An
  // accepted text must also produce the listed modifiers.
  for (const auto& c : test::ACCELERATOR_CASES) {
    const auto parsed = platform::parse_accelerator(c.text);
    EXPECT_EQ(bool(parsed), c.accepted) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    }
    // A new shell per case keeps an earlier registration from blocking a later case that spells
    // the same combination.
    fake::FakeShell shell;
    EXPECT_EQ(bool(shell.register_global_hotkey(c.text, [](KeyState) {})), c.accepted) << c.text;
  }
}

TEST(AcceleratorGrammarTest, OneCombinationIsTakenHoweverItIsWritten) {
  fake::FakeShell shell;
  shell.taken_elsewhere.insert("Ctrl+Shift+B");
  // "shift+ctrl+b" is the same combination as the taken "Ctrl+Shift+B": case and modifier order
  // are ignored.
  EXPECT_FALSE(shell.register_global_hotkey("shift+ctrl+b", [](KeyState) {}));
  ASSERT_TRUE(shell.register_global_hotkey("Ctrl+Alt+F5", [](KeyState) {}));
  // A second spelling of a combination this shell already holds is also refused.
  EXPECT_FALSE(shell.register_global_hotkey("alt+ctrl+f5", [](KeyState) {}));
}

}  // namespace
}  // namespace glint
