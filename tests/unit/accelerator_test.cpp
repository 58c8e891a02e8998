// The Linux backend's accelerator mapping: X keysyms for the shared grammar.
#include <gtest/gtest.h>

#include "platform/gtk/desktop.h"
#include "support/accelerator_cases.h"

namespace glint::gtk {
namespace {

TEST(AcceleratorTest, EveryTextOfTheTableMapsToItsKeysym) {
  for (const auto& c : test::ACCELERATOR_CASES) {
    const auto hk = parse_x11_hotkey(c.text);
    ASSERT_EQ(bool(hk), c.accepted) << c.text;
    if (hk) {
      EXPECT_EQ(*hk, (X11Hotkey{c.modifiers, c.keysym})) << c.text;
    }
  }
}

}  // namespace
}  // namespace glint::gtk
