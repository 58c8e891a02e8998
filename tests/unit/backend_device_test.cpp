// The device identity store: minting, reuse, repair and the file's mode.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "backend/device.h"
#include "support/test_support.h"
#include "util/json_util.h"

namespace glint {
namespace {

class DeviceTest : public test::AppTest {
 protected:
  static bool is_fresh_id(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{32}")); }
  mode_t mode_of(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat((data() / name).c_str(), &st), 0);
    return st.st_mode & 0777;
  }
};

TEST_F(DeviceTest, FirstLoadMintsAnIdAndLaterLoadsReturnItWithoutWriting) {
  const DeviceRecord first = load_device(app);
  EXPECT_TRUE(is_fresh_id(first.device_id)) << first.device_id;
  EXPECT_FALSE(first.user_token);
  EXPECT_EQ(file("device.json"), "{\"device_id\":\"" + first.device_id + "\"}");

  // Extra members and blanks stay as they are: nothing is rewritten.
  const std::string kept = "{ \"device_id\": \"" + first.device_id + "\", \"other\": 1 }";
  put("device.json", kept);
  const DeviceRecord second = load_device(app);
  EXPECT_EQ(second.device_id, first.device_id);
  EXPECT_EQ(file("device.json"), kept);
}

TEST_F(DeviceTest, UnusableStoredIdIsReplacedAndTheTokenKept) {
  struct Case {
    const char* stored;
    std::optional<std::string> kept_id;  // returned unchanged when set
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {R"({"device_id":"","user_token":"tok-1"})", std::nullopt, "tok-1"},
      {R"({"device_id":42,"user_token":"tok-2"})", std::nullopt, "tok-2"},
      {R"({"user_token":"tok-3","extra":true})", std::nullopt, "tok-3"},
      {R"([1,2])", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {"{\"device_id\":\"\xff\xfe\"}", std::nullopt, std::nullopt},  // not UTF-8: unreadable
      {R"({"device_id":"ABC","user_token":7})", "ABC", std::nullopt},
      {R"({"device_id":"x1","user_token":"t"})", "x1", "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    put("device.json", c.stored);
    const DeviceRecord r = load_device(app);
    EXPECT_EQ(r.user_token, c.token);
    if (c.kept_id) {
      EXPECT_EQ(r.device_id, *c.kept_id);
      EXPECT_EQ(file("device.json"), c.stored);
      continue;
    }
    ASSERT_TRUE(is_fresh_id(r.device_id)) << r.device_id;
    Json expected = {{"device_id", r.device_id}};
    if (c.token) expected["user_token"] = *c.token;
    EXPECT_EQ(file("device.json"), json_to_text(expected));
  }
}

TEST_F(DeviceTest, FileAndItsTemporaryAreOwnerOnly) {
  const mode_t old = ::umask(0);
  put("device.json", R"({"device_id":"","user_token":"secret"})");
  ::chmod((data() / "device.json").c_str(), 0644);
  load_device(app);
  ::umask(old);
  EXPECT_EQ(mode_of("device.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(data() / "device.tmp"));

  // A leftover temporary file from a crash is tightened as well before use.
  const mode_t old2 = ::umask(0);
  put("device.tmp", "");
  ::chmod((data() / "device.tmp").c_str(), 0644);
  save_device(app, DeviceRecord{"abc", std::string("secret")});
  ::umask(old2);
  EXPECT_EQ(mode_of("device.json"), 0600u);
}

// Where the modes are changed: the kernel need not have fchmodat2, nor /proc
// be mounted (a container, a chroot). Hiding /proc needs root.
const struct {
  const char* what;
  test::System system;
} SYSTEMS[] = {
    {"as it is", test::System::AsItIs},
    {"without fchmodat2", test::System::OldKernel},
    {"without /proc", test::System::NoProc},
    {"without /proc or fchmodat2", test::System::NoProcOldKernel},
};
bool can_set_up(test::System s) {
  return s == test::System::AsItIs || s == test::System::OldKernel || ::geteuid() == 0;
}

TEST_F(DeviceTest, ADamagedFileIsKeptWithItsTokenBeforeANewIdIsWritten) {
  // The copy is the owner's alone, whatever the file allowed: it may hold
  // the token.
  // A file its owner cannot read is run as a plain user: root reads it anyway.
  struct Case {
    const char* what;
    std::string stored;
    mode_t mode = 0644;
    mode_t kept_mode = 0600;
    // Without /proc or fchmodat2 the copy is opened to be changed, which a
    // file its owner may neither read nor write does not allow: it keeps
    // its mode, and the log tells.
    std::optional<mode_t> kept_mode_without_both = std::nullopt;
  } cases[] = {
      {"a trailing comma", R"({"device_id":"abc","user_token":"tok-1",})"},
      {"a GBK byte in another member",
       "{\"device_id\":\"abc\",\"note\":\"\xb9\xf3\",\"user_token\":\"tok-2\"}"},
      {"no read permission", R"({"device_id":"abc","user_token":"tok-3"})", 0, 0},
      {"readable by all but its owner", R"({"device_id":"abc","user_token":"tok-4"})", 0044, 0, 0044},
      {"writable by its owner, readable by others", R"({"device_id":"abc","user_token":"tok-5"})", 0244,
       0200},
  };
  // 2023-11-14 22:13:20 UTC, the fake shell's clock.
  const std::string copy = "device.json.bad-20231114-221320";
  for (const auto& sys : SYSTEMS) {
    if (!can_set_up(sys.system)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(sys.what) + ": " + c.what);
      std::filesystem::remove_all(data());
      put("device.json", c.stored);
      ::chmod((data() / "device.json").c_str(), c.mode);
      const auto minted = [&] { return is_fresh_id(load_device(app).device_id); };
      const bool plain_user = !(c.mode & 0400);
      ASSERT_EQ(
          test::answer_on(
              sys.system,
              [&] { return plain_user ? test::answer_as_plain_user(tmp.path(), minted) == true : minted(); }),
          std::optional<bool>(true));
      // After a load elsewhere, this one reads the id it wrote.
      const DeviceRecord r = load_device(app);
      EXPECT_TRUE(is_fresh_id(r.device_id)) << r.device_id;
      EXPECT_EQ(file("device.json"), "{\"device_id\":\"" + r.device_id + "\"}");
      const bool without_both = sys.system == test::System::NoProcOldKernel;
      const mode_t kept_mode = without_both ? c.kept_mode_without_both.value_or(c.kept_mode) : c.kept_mode;
      EXPECT_EQ(mode_of(copy), kept_mode);
      ::chmod((data() / copy).c_str(), 0600);
      EXPECT_EQ(file(copy), c.stored);
      const auto log = log_messages();
      EXPECT_NE(std::find(log.begin(), log.end(), "device: 设备文件不可用，已另存为 " + copy), log.end());
      const std::string untightened = "device: 设备文件权限无法收紧 " + copy + ": Permission denied";
      EXPECT_EQ(std::count(log.begin(), log.end(), untightened), kept_mode == c.kept_mode ? 0 : 1);
    }
  }
}

TEST_F(DeviceTest, AFileThatCannotBeKeptIsLeftAndTheRunUsesOneId) {
  // As a plain user: root renames in a read-only folder. Once the folder can
  // be written, a later load sets the file aside before it writes an id.
  const std::string stored = R"({"device_id":"abc","user_token":"tok",})";
  put("device.json", stored);
  put("app.log", "");
  namespace fs = std::filesystem;
  const auto run = [&] {
    fs::permissions(data(), fs::perms::owner_read | fs::perms::owner_exec);
    const DeviceRecord first = load_device(app);
    const DeviceRecord second = load_device(app);
    const bool left = test::slurp(data() / "device.json") == stored;
    fs::permissions(data(), fs::perms::owner_all);
    return is_fresh_id(first.device_id) && second.device_id == first.device_id && left &&
           is_fresh_id(load_device(app).device_id);
  };
  ASSERT_EQ(test::answer_as_plain_user(tmp.path(), run), std::optional<bool>(true));
  // 2023-11-14 22:13:20 UTC, the fake shell's clock.
  EXPECT_EQ(file("device.json.bad-20231114-221320"), stored);
  const auto log = log_messages();
  EXPECT_EQ(std::count(log.begin(), log.end(), "device: 设备文件不可用且无法另存，未覆盖"), 1);
}

TEST_F(DeviceTest, AStoredTokenIsMadeOwnerOnlyWhenLoaded) {
  // A link in device.json's place is read as the file it names, which lies
  // outside the data folder and keeps its mode.
  const std::filesystem::path outside = tmp.path() / "outside.json";
  struct Case {
    const char* stored;
    mode_t before, after;
    bool linked = false;
  } cases[] = {
      {R"({"device_id":"abc","user_token":"tok"})", 0644, 0600},
      {R"({"device_id":"abc","user_token":"tok"})", 0660, 0600},
      {R"({"device_id":"abc","user_token":"tok"})", 0400, 0400},
      {R"({"device_id":"abc"})", 0644, 0644},
      {R"({"device_id":"abc","user_token":"tok"})", 0644, 0644, true},
  };
  for (const auto& sys : SYSTEMS) {
    if (!can_set_up(sys.system)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(sys.what) + ": " + c.stored + " " + std::to_string(c.before) +
                   (c.linked ? " linked" : ""));
      std::filesystem::remove(data() / "device.json");
      const std::filesystem::path at = c.linked ? outside : data() / "device.json";
      test::spit(at, c.stored);
      if (c.linked) std::filesystem::create_symlink(outside, data() / "device.json");
      ::chmod(at.c_str(), c.before);
      EXPECT_EQ(test::answer_on(sys.system, [&] { return load_device(app).device_id == "abc"; }),
                std::optional<bool>(true));
      EXPECT_EQ(mode_of("device.json"), c.after);
      ::chmod(at.c_str(), 0600);
      EXPECT_EQ(file("device.json"), c.stored);
    }
  }
}

TEST_F(DeviceTest, AStoredTokenWhoseModeCannotBeTightenedIsToldOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  // device.json stays root's; the folder and the log are nobody's, who reads
  // the token but may not change the file's mode.
  put("device.json", R"({"device_id":"abc","user_token":"tok"})");
  ::chmod((data() / "device.json").c_str(), 0644);
  put("app.log", "");
  EXPECT_EQ(test::answer_in_time([&] {
              for (const char* name : {"", "app.log"})
                if (::lchown((data() / name).c_str(), test::NOBODY, test::NOBODY) != 0) return false;
              return test::become_nobody() && load_device(app).device_id == "abc" &&
                     load_device(app).device_id == "abc";
            }),
            std::optional<bool>(true));
  EXPECT_EQ(mode_of("device.json"), 0644u);
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"device: 设备文件权限无法收紧 device.json: Operation not permitted"});
}

TEST_F(DeviceTest, ConcurrentFirstLoadsAgreeOnOneId) {
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(data() / "device.json");
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
      threads.emplace_back([&, i] { ids[i] = load_device(app).device_id; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << "round " << round;
    EXPECT_EQ(file("device.json"), "{\"device_id\":\"" + ids[0] + "\"}");
  }
}

TEST_F(DeviceTest, WithoutDataDirectoryEveryLoadMintsAFreshId) {
  shell.fail.insert("resolve_data_dir");
  EXPECT_FALSE(device_json_path(app));
  const std::string a = load_device(app).device_id;
  const std::string b = load_device(app).device_id;
  EXPECT_TRUE(is_fresh_id(a));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace glint
