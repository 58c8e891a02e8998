// Saves of the data files while another program has one of them open.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "main/state_store.h"
#include "support/test_support.h"

namespace glint {
namespace {

namespace fs = std::filesystem;

// An indexer, a backup or a sync tool that reads state.json keeps it open
// for a while, often letting others delete it meanwhile. The replace fails
// as long as it holds the file: the old document must stay whole, and the
// first save after it lets go must land.
TEST(SaveWhileHeldTest, TheOldDocumentStaysWhileAnotherHandleHoldsItAndTheNextSaveLands) {
  struct Case {
    const char* what;
    DWORD share;
  } cases[] = {
      {"read and delete sharing", FILE_SHARE_READ | FILE_SHARE_DELETE},
      {"read, write and delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path target = dir.path() / "state.json";
    test::spit(target, "old");
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const std::string kept = write_atomic(target, "new") ? "new" : "old";
    EXPECT_EQ(test::slurp(target), kept) << "while held";
    CloseHandle(held);
    EXPECT_EQ(test::slurp(target), kept) << "after the handle closed";

    ASSERT_TRUE(write_atomic(target, "newer"));
    EXPECT_EQ(test::slurp(target), "newer");
    EXPECT_FALSE(fs::exists(dir.path() / "state.tmp"));
  }
}

// Most holders let go within moments: a save that meets one waits for it
// rather than fail.
TEST(SaveWhileHeldTest, ASaveLandsWhenTheHolderLetsGoWhileItWaits) {
  test::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  test::spit(target, "old");
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Let go well inside the save's waiting time of about a second.
  std::thread holder([held] {
    Sleep(50);
    CloseHandle(held);
  });
  const Status saved = write_atomic(target, "new");
  holder.join();
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_EQ(test::slurp(target), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "state.tmp"));
}

}  // namespace
}  // namespace glint
