// The Linux start-at-login entry.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/desktop.h"
#include "support/test_support.h"

namespace glint::gtk {
namespace {

namespace fs = std::filesystem;

// Reads one argument of an Exec key back: string-value escapes first, then
// the quoting, then the doubled percent sign.
std::string unquote_exec(const std::string& value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      s += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    } else {
      s += value[i];
    }
  }
  EXPECT_TRUE(s.size() >= 2 && s.front() == '"' && s.back() == '"') << value;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      EXPECT_NE(std::string("\"`$\\").find(s[i]), std::string::npos) << value;
    } else if (s[i] == '%') {
      ++i;
      EXPECT_EQ(s[i], '%') << value;
    }
    out += s[i];
  }
  return out;
}

TEST(AutostartTest, ExecQuotingRoundTrips) {
  for (std::string path : {"/usr/bin/torvaglint", "/opt/my apps/torvaglint", "/a\"b`c$d\\e/f%g", "/x/50%/y",
                           "/tab\there/new\nline", "/路径/程序"}) {
    const std::string q = desktop_exec_quote(path);
    EXPECT_EQ(unquote_exec(q), path) << q;
    EXPECT_EQ(q.find('\n'), std::string::npos);
    // The shell-style reading GLib applies to Exec agrees (it leaves "%%" to launch time).
    if (path.find('%') != std::string::npos) continue;
    gchar* value = g_strcompress(q.c_str());
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(value, nullptr, &argv, nullptr)) << q;
    EXPECT_EQ(g_strv_length(argv), 1u);
    EXPECT_EQ(std::string(argv[0]), path);
    g_strfreev(argv);
    g_free(value);
  }
  EXPECT_EQ(desktop_exec_quote("/a$b"), "\"/a\\\\$b\"");
  EXPECT_EQ(desktop_exec_quote("/a\\b"), "\"/a\\\\\\\\b\"");
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  AutostartEntryTest() {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_ = v;
    setenv("XDG_CONFIG_HOME", tmp.path().string().c_str(), 1);
  }
  ~AutostartEntryTest() override {
    if (saved_)
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  fs::path entry() const { return tmp.path() / "autostart" / "torvaglint.desktop"; }
  // The Exec line of an entry that starts this executable.
  static std::string own_exec() {
    return "Exec=" + desktop_exec_quote(fs::read_symlink("/proc/self/exe").string()) + "\n";
  }

  test::TempDir tmp;
  std::optional<std::string> saved_;
};

TEST_F(AutostartEntryTest, EnableWritesAnEntryThatRunsThisExecutable) {
  EXPECT_EQ(autostart_entry_path(), entry().string());
  EXPECT_EQ(autostart_query(), false);
  ASSERT_TRUE(autostart_enable());
  EXPECT_EQ(autostart_query(), true);

  auto text = test::slurp(entry());
  ASSERT_TRUE(text);
  const auto at = text->find("\nExec=");
  ASSERT_NE(at, std::string::npos);
  const auto end = text->find('\n', at + 1);
  const std::string exec = text->substr(at + 6, end - at - 6);
  // One argument, no launch arguments: the program itself.
  const fs::path target = unquote_exec(exec);
  EXPECT_TRUE(fs::equivalent(target, "/proc/self/exe"));
  // Read as desktop sessions do when they launch it: string escapes, then shell-style words.
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, entry().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* value = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr);
  gchar** argv = nullptr;
  ASSERT_TRUE(value && g_shell_parse_argv(value, nullptr, &argv, nullptr));
  EXPECT_EQ(g_strv_length(argv), 1u);
  EXPECT_TRUE(fs::equivalent(argv[0], "/proc/self/exe"));
  g_strfreev(argv);
  g_free(value);
  g_key_file_free(kf);
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);

  ASSERT_TRUE(autostart_enable());  // again: still one entry, still on
  EXPECT_EQ(autostart_query(), true);
  ASSERT_TRUE(autostart_disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart_query(), false);
  EXPECT_TRUE(autostart_disable());  // nothing to remove is fine
}

TEST_F(AutostartEntryTest, EntriesThatDoNotStartThisProgramReadAsOff) {
  const std::string own = own_exec();
  struct Case {
    std::string text;
    std::optional<bool> on;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\n" + own, true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n" + own, false},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n" + own, false},
      {"[Desktop Entry]\nType=Application\nExec=/somewhere/else\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"not a key file\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    test::spit(entry(), c.text);
    EXPECT_EQ(autostart_query(), c.on) << c.text;
  }
}

// The settings page asks at its start, on the UI thread: whatever stands at
// the entry's path is read without waiting on it and up to a limit, and
// only a regular file (also one that a link names) can read as on. Turning
// start at login on or off replaces or removes the entry, never what a link
// names.
TEST_F(AutostartEntryTest, OnlyARegularEntryIsReadAndNothingIsWaitedOnOrFollowed) {
  constexpr size_t limit = size_t{64} << 10;
  const std::string on = "[Desktop Entry]\nType=Application\n" + own_exec();
  // The entry padded with a comment line to exactly size bytes.
  auto sized = [&](size_t size) { return on + "#" + std::string(size - on.size() - 2, 'x') + "\n"; };
  const fs::path outside = tmp.path() / "dotfiles" / "torvaglint.desktop";
  const fs::path fifo = tmp.path() / "fifo";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<bool> on;  // none: the query fails, which the command answers as false
    bool replaceable = true;
    bool root_reads = false;  // root reads it anyway: skipped as root
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ::mkfifo(entry().c_str(), 0600); }, std::nullopt},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, entry()); }, std::nullopt},
      {"a link to a regular entry", [&] { fs::create_symlink(outside, entry()); }, true},
      {"a link to nothing", [&] { fs::create_symlink(tmp.path() / "gone", entry()); }, false},
      {"a folder with a file in it", [&] { test::spit(entry() / "notes.txt", "mine"); }, std::nullopt, false},
      {"an entry at the limit", [&] { test::spit(entry(), sized(limit)); }, true},
      {"an entry one byte over the limit", [&] { test::spit(entry(), sized(limit + 1)); }, std::nullopt},
      {"an entry without read permission",
       [&] {
         test::spit(entry(), on);
         fs::permissions(entry(), fs::perms::none);
       },
       std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root_reads && ::geteuid() == 0) continue;
    std::error_code ec;
    fs::remove_all(entry().parent_path(), ec);
    fs::remove(fifo, ec);
    fs::create_directories(entry().parent_path());
    test::spit(outside, on);
    ::mkfifo(fifo.c_str(), 0600);
    c.make();
    if (!test::answer_in_time([] { return autostart_query(), true; })) {
      ADD_FAILURE() << "the query did not return";
      continue;
    }
    EXPECT_EQ(autostart_query(), c.on);

    EXPECT_EQ(test::answer_in_time([] { return bool(autostart_enable()); }), c.replaceable);
    if (c.replaceable) {
      EXPECT_EQ(fs::symlink_status(entry()).type(), fs::file_type::regular);
      EXPECT_EQ(autostart_query(), true);
      EXPECT_TRUE(autostart_disable());
      EXPECT_EQ(fs::symlink_status(entry()).type(), fs::file_type::not_found);
    }
    EXPECT_EQ(test::slurp(outside), on);
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  }
}

TEST(AutostartPathTest, FallsBackToHomeConfig) {
  std::optional<std::string> saved;
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved = v;
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    EXPECT_EQ(autostart_entry_path(), std::string(home) + "/.config/autostart/torvaglint.desktop");
  }
  if (saved)
    setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace glint::gtk
