// The Linux backend's accelerator parser.
#include <gtest/gtest.h>

#include "platform/gtk/desktop.h"

namespace glint::gtk {
namespace {

using A = Accelerator;

TEST(AcceleratorTest, AcceptsWhatTheSettingsPageWrites) {
  struct Case {
    const char* text;
    unsigned modifiers;
    const char* key;
  } cases[] = {
      {"Ctrl+Shift+S", A::CTRL | A::SHIFT, "S"},
      {"Ctrl+Shift+Alt+Up", A::CTRL | A::SHIFT | A::ALT, "Up"},
      {"Ctrl+Shift+Alt+Right", A::CTRL | A::SHIFT | A::ALT, "Right"},
      {"Super+7", A::SUPER, "7"},
      {"Ctrl+Alt+Super+F12", A::CTRL | A::ALT | A::SUPER, "F12"},
      {"F1", 0, "F1"},
      {"F10", 0, "F10"},
      {"shift+ctrl+a", A::CTRL | A::SHIFT, "A"},
      {"Control+Meta+down", A::CTRL | A::SUPER, "Down"},
      {"Cmd+Z", A::SUPER, "Z"},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.text);
    ASSERT_TRUE(acc) << c.text;
    EXPECT_EQ(*acc, (A{c.modifiers, c.key})) << c.text;
  }
}

TEST(AcceleratorTest, RejectsEverythingElse) {
  for (const char* text : {"", "+", "Ctrl+", "+S", "Ctrl++S", "Ctrl+Shift", "Ctrl+Ctrl+S", "Hyper+S",
                           "Ctrl+F13", "Ctrl+F0", "Ctrl+F01", "Ctrl+Space", "Ctrl+SS", "Ctrl+Ü",
                           "Ctrl+Shift+Alt+Nope", " Ctrl+S", "Ctrl +S", "Ctrl+S "})
    EXPECT_FALSE(parse_accelerator(text)) << text;
}

}  // namespace
}  // namespace glint::gtk
