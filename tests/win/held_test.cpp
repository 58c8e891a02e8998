// state.json held by another program (a backup, sync or indexing tool) that
// shares no reading: the file is whole, only not readable for a while.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "support/test_support.h"

namespace glint {
namespace {

namespace fs = std::filesystem;

struct Sharing {
  const char* what;
  DWORD share;
};
const Sharing HOLDERS[] = {
    {"sharing nothing", 0},
    {"sharing only deletion", FILE_SHARE_DELETE},
};

// Another handle on the file, as the holding program has; let go when destroyed.
class Holder {
 public:
  Holder(const fs::path& path, DWORD share)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Holder() { let_go(); }
  bool holds() const { return h_ != INVALID_HANDLE_VALUE; }
  void let_go() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

TEST(HeldFileRead, SaysTheFileIsHeldAndWhy) {
  test::TempDir dir;
  const fs::path file = dir.path() / "state.json";
  test::spit(file, "{}");
  for (const Sharing& s : HOLDERS) {
    SCOPED_TRACE(s.what);
    Holder holder(file, s.share);
    ASSERT_TRUE(holder.holds());
    const platform::FileRead r = platform::try_read_file(file, 1024);
    EXPECT_FALSE(r.text);
    EXPECT_TRUE(r.held);
    EXPECT_EQ(r.error, "Windows error 32");
  }
  {
    SCOPED_TRACE("missing");
    const platform::FileRead r = platform::try_read_file(dir.path() / "none.json", 1024);
    EXPECT_FALSE(r.text);
    EXPECT_FALSE(r.held);
  }
  EXPECT_EQ(platform::try_read_file(file, 1024).text, "{}");
}

}  // namespace
}  // namespace glint
